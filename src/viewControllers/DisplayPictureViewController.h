#pragma once
// The review screen of manual mode: shows the photo that the camera screen's
// shutter took and sends it to the face-recognition service with the
// picture request. A decoded answer leads to the success screen, a failed
// one to the error screen (by the failure rule of ScreenFlow.h); back returns
// to the camera screen.
//
// States: reviewing (photo, text and both buttons shown, indicator stopped),
// sending (indicator and loading text only), answered (the success or error
// screen is up; indicator stopped, loading text hidden). The screen never
// leaves the user without a way on: a send that cannot start (no picture, a
// body that cannot be encoded) and a success answer that cannot be decoded
// return to reviewing, and so does a return to this screen from the error
// screen's back button.
//
// Thread safety: photoOutput() may be called on any thread; it hands the
// picture to the main queue. Everything else: main queue only. While a
// request runs, its helper holds the screen.

#include "viewControllers/FlowScreen.h"

#include <QByteArray>
#include <QImage>

#include <memory>
#include <optional>

class QLabel;

namespace vorq {

class ActivityIndicatorView;
class Button;
class ImageView;

class DisplayPictureViewController : public FlowScreen {
    Q_OBJECT
    struct PrivateTag {};

public:
    // `nibName` empty means "DisplayPictureViewController"; a null bundle
    // means the library's own bundle.
    static std::shared_ptr<DisplayPictureViewController> create(
        QString nibName, std::shared_ptr<Bundle> bundle,
        std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
        VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
        ErrorFunction onErrorFunction);

    DisplayPictureViewController(PrivateTag, QString nibName, std::shared_ptr<Bundle> bundle,
                                 std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
                                 VorqIosFaceRecognitionControllerResponse faceReconResponse,
                                 SuccessFunction onSuccessFunction, ErrorFunction onErrorFunction);
    ~DisplayPictureViewController() override;

    // The photo capture's result: the photo's file data (JPEG), when there is
    // any. The picture is shown left-mirrored (its pixels transposed, as the
    // front camera's sensor delivers them sideways), whatever orientation the
    // data carries; no data, or data that is not an image, leaves the
    // picture as it is. The error is not looked at.
    void photoOutput(const std::optional<QByteArray>& fileDataRepresentation,
                     const std::optional<QString>& error = std::nullopt);

    // The picture the screen shows and would send (null before a photo).
    QImage picture() const { return m_picture; }

    virtual void visualConfiguration();
    virtual void textConfiguration();

    // The picture request's closures; they may be called on any thread.
    void onRequestSuccess(std::optional<QByteArray> responseData);
    void onRequestError(std::optional<QByteArray> responseData, std::optional<qint64> statusCode);

public slots:
    // Sends the picture.
    void pressNextButton();
    // Leaves: popped by a navigation controller, otherwise dismissed.
    void pressBackButton();

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    enum class State { Reviewing, Sending, Answered };

    void showPicture(const QImage& picture);
    void enter(State state);
    void handleAnswer(const QByteArray& responseData);
    void handleFailure(const std::optional<QByteArray>& responseData, std::optional<qint64> statusCode);

    ImageView* pictureUIImageView = nullptr;
    ActivityIndicatorView* activityScreen = nullptr;
    QLabel* fullTextLabel = nullptr;
    Button* backButton = nullptr;
    Button* nextButton = nullptr;
    QLabel* loadingTextLabel = nullptr;

    QImage m_picture;
    State m_state = State::Reviewing;
};

} // namespace vorq
