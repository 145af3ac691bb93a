#pragma once
// The camera screen: live front-camera picture behind a dimmed surround with
// an oval window, the camera permission panel, the frame loop that feeds every
// frame to ImageAnalysis, the manual shutter and the liveness challenge with
// its photos and service requests.
//
// Made with create(): in liveness mode creating the screen already sends the
// first challenge request, which needs the screen's own shared reference.
//
// Ways out of the loading state of the final liveness photo: besides the
// verdict, photo answers none of which can be read (once nothing else is
// outstanding), a verdict that cannot be read, a final photo that cannot be
// sent and a verdict that cannot be asked for (no challenge at that moment)
// all lead to the error screen with status 500, so the user is never left on
// a spinner.
//
// One outcome per run: the success or error screen that this screen opens
// ends the run. Whatever of that run arrives later (an answer, the verdict
// timer, a verdict) is logged and dropped, so the host never hears of an
// outcome the user does not see, and never of two.
//
// Thread safety: a GUI object; every operation and field belong to the main
// queue, except the frame loop, which runs on the serial frame queue
// ("camera.frame.processing.queue", a new one per camera start) and only
// reads the current analysis through an atomic hand-over. The frame queue
// enters the main queue synchronously (orientation fallback, liveness step);
// the main queue never waits for it: stopping the camera stops the source
// and releases the frame queue without joining it. No locks.

#include "platform/capture/CaptureSession.h"
#include "platform/device/Orientation.h"
#include "viewControllers/FlowClosures.h"
#include "viewControllers/FlowScreen.h"
#include "viewControllers/ImageAnalysis.h"
#include "viewControllers/ScreenStyling.h"

#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QRectF>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QWidget;

namespace vorq {

class ActivityIndicatorView;
class AudioPlayer;
class Button;
class ChallengeObject;
class FaceRecognitionApiConnector;
class HttpHelper;
class ImageView;
class StackView;
class ShapeLayer;
class TextView;

class CameraLayersView;
class CapturePreview;

class CapturePictureViewController : public FlowScreen,
                                     public VideoDataOutputSampleBufferDelegate,
                                     public PhotoCaptureDelegate {
    Q_OBJECT
    struct PrivateTag {};

public:
    // `nibName` empty means "CapturePictureViewController"; a null bundle
    // means the library's own bundle.
    static std::shared_ptr<CapturePictureViewController> create(
        QString nibName, std::shared_ptr<Bundle> bundle,
        std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
        VorqIosFaceRecognitionControllerResponse faceReconResponse,
        SuccessFunction onSuccessFunction, ErrorFunction onErrorFunction,
        CancelFunction onCancelFunction);

    CapturePictureViewController(PrivateTag, QString nibName, std::shared_ptr<Bundle> bundle,
                                 std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
                                 VorqIosFaceRecognitionControllerResponse faceReconResponse,
                                 SuccessFunction onSuccessFunction, ErrorFunction onErrorFunction,
                                 CancelFunction onCancelFunction);
    ~CapturePictureViewController() override;

    // The camera start: analysis, capture session, preview and oval mask.
    // In liveness mode without a challenge it only marks the start pending.
    void startCamera();

    // The orientation that turns a frame of the camera at `position` upright,
    // from the device orientation, or the interface orientation while the
    // device lies flat or reports none. Any queue.
    static vision::ImageOrientation imageOrientation(DevicePosition position);
    // The interface orientation as a device orientation; any queue (it is
    // read on the main queue).
    static DeviceOrientation currentUIOrientation();

    // Diagnostics for benchmarks and tests: called on the main queue after
    // each frame's answer has been acted on, with the frame's capture time
    // (nanoseconds of std::chrono::steady_clock). Set it on the main queue;
    // an empty function removes it.
    using FrameAnswerObserver = std::function<void(qint64 captureTimeNs)>;
    static void setFrameAnswerObserver(FrameAnswerObserver observer);

    // What the screen holds of a liveness run (main queue): for hosts'
    // diagnostics and tests.
    std::shared_ptr<ChallengeObject> currentChallenge() const { return challenge; }
    qint64 currentStep() const { return step; }
    bool cameraStartPending() const { return isCameraStartPending; }
    const VorqIosFaceRecognitionControllerResponse& result() const { return faceReconResponse; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

public slots:
    // The actions of the form's buttons.
    void onPermissionsClick();
    void pressBackButton();
    void pressTakePictureButton();

public:
    // Every frame of the running camera, on the frame queue.
    void captureOutput(VideoDataOutput& output, const SampleBuffer& sampleBuffer) override;
    // A liveness photo, on the main queue.
    void photoOutput(PhotoOutput& output, const CapturePhoto& photo,
                     const std::optional<CaptureError>& error) override;

private:
    std::shared_ptr<CapturePictureViewController> self();

    void loadOutlets();
    styling::CameraOutlets styledOutlets();
    void visualConfiguration();
    void textConfiguration();
    void audioConfiguration();

    // Permission panel.
    void verifyPermissions();
    void requestCameraPermission();
    void handlePermissionDenied();
    void openSettings();

    // Camera.
    void addCameraOutput();
    void setupLivePreview();
    void setupMask(double sidePercentage, double topPercentage);
    // The oval's rectangle in the camera image view's coordinates, from the
    // mask's insets and the view's current size.
    QRectF ovalRect() const;
    // Lays the preview, the mask and the arrow out for the camera image
    // view's current size, as a camera start at that size would.
    void layoutOverCamera();
    void layoutMask();
    void placeArrowClearOfOval();
    void stopCamera();
    // Frame queue.
    void livenessAnswer(const ImageAnalysis::Result& answer);
    void manualAnswer(const ImageAnalysis::Result& answer);

    // Service.
    void generateNewFaceLivenessChallenge();
    void onChallengeRequestSuccess(const std::optional<QByteArray>& responseData);
    void onChallengeRequestError(const std::optional<QByteArray>& responseData, std::optional<qint64> statusCode);
    void takePicture();
    void onChallengeImageRequestSuccess(const std::optional<QByteArray>& responseData);
    void onChallengeImageRequestError(const std::optional<QByteArray>& responseData, std::optional<qint64> statusCode);
    // After an unreadable photo answer: ends the run when the final photo was
    // sent, nothing started the verdict timer and no upload is outstanding
    // whose answer still could.
    void endRunIfNoAnswerCanStartTheVerdict();
    void verifyChallengeStatus();
    void startVerdictTimer();
    void onChallengePutRequestSuccess(const std::optional<QByteArray>& responseData);
    void onChallengePutRequestError(const std::optional<QByteArray>& responseData, std::optional<qint64> statusCode);
    void enterLoadingState();
    void leaveLoadingState();
    void presentSuccessScreen();
    // Ends the run on the error screen.
    void presentErrorScreen(const VorqIosFaceRecognitionControllerResponse& value, qint64 statusCode);
    // Opens it, or keeps it for the screen's appearance when not on display yet.
    void showErrorScreen(const VorqIosFaceRecognitionControllerResponse& value, qint64 statusCode);
    // The way out of a loading state that no answer will end.
    void failFinalStep(const QString& reason);
    // The run's outcome screen is being opened: later events of the run are
    // dropped.
    void endRun();

    void animateView(QWidget* view);

    std::shared_ptr<ImageAnalysis> makeAnalysis(std::shared_ptr<ChallengeObject> forChallenge);
    // A request of the current run: its answer is handled on the main queue,
    // unless the run has ended by then.
    std::shared_ptr<HttpHelper> helperFor(void (CapturePictureViewController::*onSuccess)(const std::optional<QByteArray>&),
                                          void (CapturePictureViewController::*onError)(const std::optional<QByteArray>&,
                                                                                       std::optional<qint64>));
    // Whether `run` is still the current run; logs `what` as dropped if not.
    bool isCurrentRun(quint64 run, const QString& what) const;
    void setActivityIndicatorAnimating(bool animating);
    void placeInstructionAtBottom();
    void printLine(const QString& line) const;
    void logLine(const QString& line) const;

    // Outlets (owned by the form).
    QPointer<TextView> OverlayLabel;
    QPointer<Button> outerRingButton;
    QPointer<Button> takePictureButton;
    QPointer<ImageView> cameraUIImageView;
    QPointer<Button> backButton;
    QPointer<ActivityIndicatorView> activityIndicator;
    QPointer<ImageView> arrow;
    QPointer<StackView> permissionsOverlay;
    QPointer<QLabel> permissionsText;
    QPointer<Button> permissionsButton;
    QPointer<QLabel> permissionsTitle;
    QPointer<QLabel> loadingTextLabel;

    CancelFunction onCancel;
    bool wasChallengeEvaluated = false;
    bool isFirstTimeExecutingChallenges = true;
    std::shared_ptr<ShapeLayer> OverlayLayer;
    // The dimmed surround of the latest camera start, and the oval's insets
    // as fractions of the image view's width (sides) and height (top and
    // bottom); the mask is laid out again from them at every size.
    std::shared_ptr<ShapeLayer> dimmingLayer;
    std::optional<std::pair<double, double>> maskInsets;
    std::shared_ptr<CaptureSession> captureSession;
    std::shared_ptr<PhotoOutput> stillImageOutput;
    std::shared_ptr<VideoDataOutput> cameraOutput;
    std::shared_ptr<CapturePreview> videoPreviewLayer;
    std::shared_ptr<AudioPlayer> audioPlayer;
    // Written on the main queue, read by the frame queue; only through
    // std::atomic_load/std::atomic_store. (libstdc++ 12's
    // std::atomic<std::shared_ptr> ends its load with a relaxed unlock, so the
    // pointer it read is not ordered before the next store's write.)
    std::shared_ptr<ImageAnalysis> imageAnalysis;
    bool wasCameraPermissionDenied = false;
    bool viewSettingsExecutedFlag = false;
    std::shared_ptr<ChallengeObject> challenge;
    qint64 step = 0;
    std::unique_ptr<FaceRecognitionApiConnector> faceReconApiConnector;
    bool isCameraStartPending = false;
    // The current run; advanced when its outcome screen opens.
    quint64 runNumber = 0;
    // Photo uploads of the current run that have not been answered yet, and
    // whether the final photo is among those sent.
    int photoUploadsOutstanding = 0;
    bool wasFinalPhotoSent = false;
    // An error screen due before the screen was on display.
    std::optional<std::pair<VorqIosFaceRecognitionControllerResponse, qint64>> pendingErrorScreen;
    // The instruction text follows the bottom edge from the first liveness
    // appearance on.
    bool instructionPinned = false;

    // The widget over cameraUIImageView that paints the preview, the dimming
    // layers and the outline in order.
    QPointer<CameraLayersView> layersView;
    // The mode is read once at creation: nothing changes it during a run.
    const bool livenessMode;
};

} // namespace vorq
