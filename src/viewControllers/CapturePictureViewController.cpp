#include "viewControllers/CapturePictureViewController.h"

#include "models/ChallengeObject.h"
#include "models/FaceReconConfiguration_p.h"
#include "models/FaceReconResponse_p.h"
#include "models/JsonCoding.h"
#include "models/ResponseBodies.h"
#include "platform/Log.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSession.h"
#include "platform/capture/CameraAuthorization.h"
#include "platform/capture/CapturePreview.h"
#include "platform/device/Accessibility.h"
#include "platform/device/ApplicationSettings.h"
#include "platform/device/Orientation.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/DevicePixels.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/StackView.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextView.h"
#include "utils/FaceRecognitionApiConnector.h"
#include "utils/Utils.h"
#include "viewControllers/DisplayPictureViewController.h"
#include "viewControllers/ErrorViewController.h"
#include "viewControllers/ScreenFlow.h"
#include "viewControllers/ScreenStyling.h"
#include "viewControllers/SuccessViewController.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace vorq {

namespace {

const QString manualOneFaceText = QStringLiteral("Ok, tire a foto!");
const QString manualNoFaceText = QStringLiteral("Posicione seu rosto dentro das marcas");
const QString deniedText = QStringLiteral(
    "Para o envio das fotos dos documentos e rosto, ative o acesso à sua câmera nas configurações do aparelho.");
const QString settingsButtonTitle = QStringLiteral("IR PARA AS CONFIGURAÇÕES");

constexpr double verdictDelaySeconds = 3.0;
constexpr qint64 finalStep = 4;
constexpr qint64 challengePhotoKiB = 300;
constexpr double challengePhotoMargin = 0.2;
// The status the error screen reads as "an unexpected problem".
constexpr qint64 unexpectedProblemStatus = 500;
constexpr int instructionBottomInset = 30;
// Height of the pinned instruction's box, in which the text is centred (in the
// form's layout the box takes the room below the oval instead); less where
// the room below the oval is shorter.
constexpr int instructionHeight = 90;
// The oval's insets: a tenth of the image view's width at the sides, a fifth
// of its height at top and bottom.
constexpr double maskSideFraction = 0.1;
constexpr double maskTopFraction = 0.2;
constexpr double ovalLineWidth = 5;
// Room left between the arrow's box and the outer edge of the oval's line.
constexpr int arrowClearance = 4;
constexpr int pressAnimationMs = 150;
constexpr double pressedScale = 0.92;

// Hands the manual photo to the review screen, which shows and sends it;
// holds the review screen until the photo has arrived.
class ReviewPhotoDelivery : public PhotoCaptureDelegate {
public:
    explicit ReviewPhotoDelivery(std::shared_ptr<DisplayPictureViewController> review)
        : m_review(std::move(review))
    {
    }

    void photoOutput(PhotoOutput&, const CapturePhoto& photo, const std::optional<CaptureError>& error) override
    {
        m_review->photoOutput(photo.fileDataRepresentation(),
                              error ? std::optional<QString>(error->localizedDescription()) : std::nullopt);
    }

private:
    std::shared_ptr<DisplayPictureViewController> m_review;
};

// Main queue only.
CapturePictureViewController::FrameAnswerObserver& frameAnswerObserver()
{
    // Never destroyed: an answer may still arrive while the process exits.
    static auto* const observer = new CapturePictureViewController::FrameAnswerObserver;
    return *observer;
}

// Runs `onResize` after every resize of the watched widget.
class ResizeWatcher : public QObject {
public:
    ResizeWatcher(QObject* parent, std::function<void()> onResize)
        : QObject(parent)
        , m_onResize(std::move(onResize))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            m_onResize();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onResize;
};

// Where the arrow's square box goes in its parent. `formPlace` is where the
// form puts it (centred across, below the top bar); it stays there unless its
// bottom would pass `lowestBottom` (the line it must keep above the oval's
// outline). Then it rises, up to `highestTop`, and where even that is not
// enough it shrinks, so that its bottom is on that line.
QRect arrowPlace(const QRect& formPlace, int highestTop, int lowestBottom)
{
    if (formPlace.top() + formPlace.height() <= lowestBottom)
        return formPlace;
    const int size = std::max(0, std::min(formPlace.height(), lowestBottom - highestTop));
    const int top = std::max(highestTop, lowestBottom - size);
    return QRect(formPlace.left() + (formPlace.width() - size) / 2, top, size, size);
}

// The photo as the user saw the scene: the stored pixels of a camera held
// upright, turned a quarter clockwise.
QImage turnedUpright(const QImage& stored)
{
    return stored.transformed(QTransform().rotate(90));
}

// The shutter's press: both buttons shrink to 92 % around their centres and
// spring back.
void pressAnimation(const QList<QPointer<Button>>& buttons)
{
    for (const QPointer<Button>& button : buttons) {
        if (!button)
            continue;
        // A press during a press restarts from the resting size.
        const QVariant resting = button->property("vorqRestingGeometry");
        if (auto* running = button->findChild<QSequentialAnimationGroup*>(QStringLiteral("pressAnimation"))) {
            running->stop();
            delete running;
        }
        const QRect rest = resting.isValid() ? resting.toRect() : button->geometry();
        button->setGeometry(rest);
        button->setProperty("vorqRestingGeometry", rest);
        QRect pressed(QPoint(0, 0), (QSizeF(rest.size()) * pressedScale).toSize());
        pressed.moveCenter(rest.center());

        auto* group = new QSequentialAnimationGroup(button);
        group->setObjectName(QStringLiteral("pressAnimation"));
        auto* shrink = new QPropertyAnimation(button, "geometry", group);
        shrink->setDuration(pressAnimationMs);
        shrink->setStartValue(rest);
        shrink->setEndValue(pressed);
        shrink->setEasingCurve(QEasingCurve::InQuad);
        auto* release = new QPropertyAnimation(button, "geometry", group);
        release->setDuration(pressAnimationMs);
        release->setStartValue(pressed);
        release->setEndValue(rest);
        release->setEasingCurve(QEasingCurve::OutBack);
        group->addAnimation(shrink);
        group->addAnimation(release);
        QPointer<Button> target = button.data();
        QObject::connect(group, &QAbstractAnimation::finished, group, [target] {
            if (target)
                target->setProperty("vorqRestingGeometry", QVariant());
        });
        group->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

} // namespace


// Paints, over the camera image view and in order, the preview and shape
// layers that each camera start adds: the picture of the camera, the dimmed
// surround with its oval window and the oval outline.
//
// Every camera frame repaints the view, while the shapes change only with the
// outline's colour or the view's size. So each run of shape layers that lie
// next to each other is drawn once into a picture of the whole view, drawn
// again only when one of its shapes changes, the layers change or the view's
// size does, and otherwise laid over the camera picture 1:1. Layers beneath
// a camera picture that covers the whole view opaquely (those of earlier
// camera starts) are not painted at all.
class CameraLayersView : public QWidget {
public:
    explicit CameraLayersView(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setGeometry(parent->rect());
        parent->installEventFilter(this);
    }

    void addShapeLayer(const std::shared_ptr<ShapeLayer>& layer)
    {
        m_layers.removeIf([&](const Sublayer& sublayer) { return sublayer.shape == layer; });
        QPointer<CameraLayersView> self(this);
        layer->setChangeHandler([self] {
            if (self)
                self->shapesChanged();
        });
        m_layers.append(Sublayer{layer, nullptr, {}});
        shapesChanged();
    }

    void addPreviewLayer(const std::shared_ptr<CapturePreview>& layer)
    {
        connect(layer.get(), &CapturePreview::frameChanged, this, qOverload<>(&QWidget::update));
        m_layers.append(Sublayer{nullptr, layer, {}});
        shapesChanged();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setClipRect(rect());
        qsizetype first = 0;
        for (qsizetype i = m_layers.size() - 1; i > 0; --i) {
            if (m_layers[i].preview && m_layers[i].preview->coversOpaquely(rect())) {
                first = i;
                break;
            }
        }
        for (qsizetype i = first; i < m_layers.size();) {
            if (m_layers[i].preview) {
                m_layers[i].preview->paint(painter);
                ++i;
                continue;
            }
            qsizetype end = i + 1;
            while (end < m_layers.size() && m_layers[end].shape)
                ++end;
            paintShapes(painter, i, end);
            i = end;
        }
    }

private:
    // The shapes' picture, kept with the first shape of each run.
    struct ShapesPicture {
        QImage image;
        quint64 generation = 0;
    };
    struct Sublayer {
        std::shared_ptr<ShapeLayer> shape;
        std::shared_ptr<CapturePreview> preview;
        ShapesPicture picture;
    };

    void shapesChanged()
    {
        ++m_generation;
        update();
    }

    // The shape layers [begin, end), from their picture when the painter
    // maps the view onto whole device pixels without turning it.
    void paintShapes(QPainter& painter, qsizetype begin, qsizetype end)
    {
        const std::optional<DevicePixels> device = wholeDevicePixels(painter, QRectF(rect()));
        if (!device) {
            for (qsizetype i = begin; i < end; ++i)
                m_layers[i].shape->paint(painter);
            return;
        }
        const QSize pixels = device->rect.size().toSize();
        ShapesPicture& picture = m_layers[begin].picture;
        if (picture.generation != m_generation || picture.image.size() != pixels
            || picture.image.devicePixelRatio() != device->scale) {
            picture.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            picture.image.setDevicePixelRatio(device->scale);
            picture.image.fill(Qt::transparent);
            QPainter shapes(&picture.image);
            shapes.setClipRect(rect());
            for (qsizetype i = begin; i < end; ++i)
                m_layers[i].shape->paint(shapes);
            picture.generation = m_generation;
        }
        painter.drawImage(QPointF(0, 0), picture.image);
    }

    QList<Sublayer> m_layers;
    // Counts the changes of any shape or of the layers; a picture drawn
    // before the latest change is drawn again.
    quint64 m_generation = 1;
};


std::shared_ptr<CapturePictureViewController> CapturePictureViewController::create(
    QString nibName, std::shared_ptr<Bundle> bundle,
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
    VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
    ErrorFunction onErrorFunction, CancelFunction onCancelFunction)
{
    if (!faceReconConfiguration)
        throw std::invalid_argument("CapturePictureViewController needs the run's configuration; got none");
    auto screen = std::make_shared<CapturePictureViewController>(
        PrivateTag{}, std::move(nibName), std::move(bundle), std::move(faceReconConfiguration),
        std::move(faceReconResponse), std::move(onSuccessFunction), std::move(onErrorFunction),
        std::move(onCancelFunction));
    // The first challenge serves the first appearance; ask for it at once.
    if (screen->livenessMode)
        screen->generateNewFaceLivenessChallenge();
    return screen;
}

CapturePictureViewController::CapturePictureViewController(
    PrivateTag, QString nibName, std::shared_ptr<Bundle> bundle,
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
    VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
    ErrorFunction onErrorFunction, CancelFunction onCancelFunction)
    : FlowScreen(nibName, QStringLiteral("CapturePictureViewController"), std::move(bundle),
                 std::move(faceReconConfiguration), std::move(faceReconResponse), std::move(onSuccessFunction),
                 std::move(onErrorFunction))
    , onCancel(std::move(onCancelFunction))
    , OverlayLayer(std::make_shared<ShapeLayer>())
    , cameraOutput(std::make_shared<VideoDataOutput>())
    , audioPlayer(std::make_shared<AudioPlayer>())
    , faceReconApiConnector(std::make_unique<FaceRecognitionApiConnector>())
    , livenessMode(fields(*this->faceReconConfiguration).activeFaceLiveness)
{
    // The detector's model takes a good second to load; it loads while the
    // screen asks for access and starts its camera.
    ImageAnalysis::prepareFaceDetector();
}

CapturePictureViewController::~CapturePictureViewController()
{
    // Frames still queued find no screen; the frame queue drains on its own.
    if (captureSession)
        captureSession->stopRunning();
}

std::shared_ptr<CapturePictureViewController> CapturePictureViewController::self()
{
    return std::static_pointer_cast<CapturePictureViewController>(shared_from_this());
}

void CapturePictureViewController::printLine(const QString& line) const
{
    Log::print(logLevel(), LogLevel::error, line);
}

void CapturePictureViewController::logLine(const QString& line) const
{
    Log::system(logLevel(), LogLevel::error, line);
}

std::shared_ptr<HttpHelper> CapturePictureViewController::helperFor(
    void (CapturePictureViewController::*onSuccessHandler)(const std::optional<QByteArray>&),
    void (CapturePictureViewController::*onErrorHandler)(const std::optional<QByteArray>&, std::optional<qint64>))
{
    // The helper holds the screen until the answer has been handled; the
    // answer arrives on the HTTP session's queue and is handled on the main one.
    auto self = this->self();
    const quint64 run = runNumber;
    return std::make_shared<HttpHelper>(
        [self, run, onSuccessHandler](std::optional<QByteArray> responseData) {
            DispatchQueue::main()->async([self, run, onSuccessHandler, responseData = std::move(responseData)] {
                if (self->isCurrentRun(run, QStringLiteral("An answer")))
                    ((*self).*onSuccessHandler)(responseData);
            });
        },
        [self, run, onErrorHandler](std::optional<QByteArray> responseData, std::optional<qint64> statusCode) {
            DispatchQueue::main()->async([self, run, onErrorHandler, responseData = std::move(responseData), statusCode] {
                if (self->isCurrentRun(run, QStringLiteral("A failed request")))
                    ((*self).*onErrorHandler)(responseData, statusCode);
            });
        });
}

bool CapturePictureViewController::isCurrentRun(quint64 run, const QString& what) const
{
    if (run == runNumber)
        return true;
    Log::system(logLevel(), LogLevel::info, what + QStringLiteral(" of a liveness run that has already ended is dropped."));
    return false;
}

// ---------------------------------------------------------------- lifecycle

void CapturePictureViewController::viewDidLoad()
{
    loadOutlets();
    textConfiguration();
    visualConfiguration();
    audioConfiguration();
    permissionsOverlay->show();
    // The loading state belongs to the final liveness photo only.
    leaveLoadingState();
}

void CapturePictureViewController::viewWillAppear(bool)
{
    viewSettingsExecutedFlag = false;
    if (livenessMode) {
        if (isFirstTimeExecutingChallenges)
            isFirstTimeExecutingChallenges = false;
        else
            generateNewFaceLivenessChallenge();
        takePictureButton->hide();
        outerRingButton->hide();
        placeInstructionAtBottom();
    } else {
        takePictureButton->show();
        outerRingButton->show();
    }
    cameraUIImageView->show();
    backButton->show();
    arrow->show();
    OverlayLabel->show();
}

void CapturePictureViewController::viewDidLayoutSubviews()
{
    centerVerticalText(*OverlayLabel);
    if (!viewSettingsExecutedFlag) {
        if (authorizationStatus(MediaType::video) == AuthorizationStatus::authorized)
            startCamera();
        viewSettingsExecutedFlag = true;
    }
}

void CapturePictureViewController::viewDidAppear(bool)
{
    // A failure that came in before the screen was on display is shown now.
    if (pendingErrorScreen) {
        const auto [value, statusCode] = *std::exchange(pendingErrorScreen, std::nullopt);
        showErrorScreen(value, statusCode);
    }
}

void CapturePictureViewController::viewWillDisappear(bool)
{
    if (captureSession)
        captureSession->stopRunning();
    // A start that waits for a challenge waits for the next appearance: a
    // screen that is no longer shown must not turn the camera on.
    isCameraStartPending = false;
}

// ------------------------------------------------------------- permissions

void CapturePictureViewController::onPermissionsClick()
{
    if (wasCameraPermissionDenied)
        openSettings();
    else
        verifyPermissions();
}

void CapturePictureViewController::verifyPermissions()
{
    switch (authorizationStatus(MediaType::video)) {
    case AuthorizationStatus::restricted:
    case AuthorizationStatus::denied:
        handlePermissionDenied();
        return;
    case AuthorizationStatus::authorized:
        startCamera();
        return;
    case AuthorizationStatus::notDetermined:
        break;
    }
    requestCameraPermission();
}

void CapturePictureViewController::requestCameraPermission()
{
    permissionsOverlay->show();
    std::weak_ptr<CapturePictureViewController> weakSelf = self();
    requestAccess(MediaType::video, [weakSelf](bool granted) {
        if (granted) {
            // Neither the platform's queue nor this task keeps the screen: a
            // screen that is gone starts nothing.
            DispatchQueue::main()->sync([weakSelf] {
                if (auto self = weakSelf.lock())
                    self->startCamera();
            });
        } else {
            DispatchQueue::main()->async([weakSelf] {
                if (auto self = weakSelf.lock())
                    self->handlePermissionDenied();
            });
        }
    });
}

void CapturePictureViewController::handlePermissionDenied()
{
    permissionsOverlay->show();
    permissionsText->setText(deniedText);
    permissionsButton->setText(settingsButtonTitle);
    wasCameraPermissionDenied = true;
}

void CapturePictureViewController::openSettings()
{
    const QUrl settings(openSettingsURLString());
    if (settings.isValid() && canOpenURL(settings))
        openURL(settings);
    else
        printLine(QStringLiteral("Not able to open App privacy settings"));
}

// ------------------------------------------------------------------- audio

void CapturePictureViewController::audioConfiguration()
{
    if (!livenessMode)
        return;
    ConfigurationFields& settings = mutableFields(*faceReconConfiguration);
    if (settings.audioConfiguration == AudioConfiguration::Accessibility
        && (isBoldTextEnabled() || isReduceMotionEnabled() || darkerSystemColorsEnabled()
            || isReduceTransparencyEnabled()))
        settings.audioConfiguration = AudioConfiguration::Enable;
    if (settings.audioConfiguration != AudioConfiguration::Enable)
        return;
    const std::shared_ptr<AudioSession> session = AudioSession::sharedInstance();
    try {
        session->setCategory(AudioSessionCategory::playback);
        session->setCategory(AudioSessionCategory::playback, AudioSessionCategoryOptions::mixWithOthers);
        session->setActive(true, AudioSessionSetActiveOptions::none);
    } catch (const AudioSessionError& error) {
        printLine(error.description());
    }
}

// ------------------------------------------------------------------ camera

std::shared_ptr<ImageAnalysis> CapturePictureViewController::makeAnalysis(std::shared_ptr<ChallengeObject> forChallenge)
{
    return ImageAnalysis::create(OverlayLayer, audioPlayer, OverlayLabel, arrow, faceReconConfiguration,
                                 std::move(forChallenge));
}

void CapturePictureViewController::startCamera()
{
    permissionsOverlay->hide();
    if (livenessMode) {
        if (!challenge) {
            isCameraStartPending = true;
            return;
        }
        isCameraStartPending = false;
        std::atomic_store(&imageAnalysis, makeAnalysis(challenge));
    } else {
        std::atomic_store(&imageAnalysis,
                          makeAnalysis(ChallengeObject::make(QString(), {QString(), QString(), QString()})));
    }

    // A session of an earlier start is released; it must not keep the
    // camera.
    if (captureSession)
        captureSession->stopRunning();
    captureSession = CaptureSession::create();
    captureSession->setSessionPreset(SessionPreset::high);

    std::shared_ptr<CaptureDevice> camera = CaptureDeviceRegistry::defaultDevice(
        DeviceType::builtInWideAngleCamera, MediaType::video, DevicePosition::front);
    if (!camera) {
        printLine(QStringLiteral("Unable to access the front camera: no front camera was found."));
        return;
    }
    std::shared_ptr<CaptureDeviceInput> input;
    try {
        input = CaptureDeviceInput::create(camera);
    } catch (const CaptureError& error) {
        printLine(QStringLiteral("Unable to open the front camera: ") + error.localizedDescription());
        return;
    }
    stillImageOutput = std::make_shared<PhotoOutput>();
    if (captureSession->canAddInput(input) && captureSession->canAddOutput(stillImageOutput)) {
        captureSession->addInput(input);
        captureSession->addOutput(stillImageOutput);
        addCameraOutput();
        setupLivePreview();
        setupMask(maskSideFraction, maskTopFraction);
    }
}

void CapturePictureViewController::addCameraOutput()
{
    cameraOutput->setVideoSettings(VideoDataOutput::PixelFormat::bgra32);
    cameraOutput->setAlwaysDiscardsLateVideoFrames(true);
    // A new frame queue per start; the previous one drains and ends on its own.
    cameraOutput->setSampleBufferDelegate(self(), DispatchQueue::serial(QStringLiteral("camera.frame.processing.queue")));
    // An output still attached to an earlier, stopped session moves here.
    captureSession->addOutput(cameraOutput);
}

void CapturePictureViewController::setupLivePreview()
{
    videoPreviewLayer = std::make_shared<CapturePreview>(captureSession);
    videoPreviewLayer->setVideoGravity(CapturePreview::VideoGravity::resizeAspectFill);
    if (videoPreviewLayer->hasConnection())
        videoPreviewLayer->setVideoOrientation(CapturePreview::VideoOrientation::portrait);
    layersView->addPreviewLayer(videoPreviewLayer);

    std::weak_ptr<CapturePictureViewController> weakSelf = self();
    std::shared_ptr<CaptureSession> session = captureSession;
    std::shared_ptr<CapturePreview> preview = videoPreviewLayer;
    DispatchQueue::global()->async([weakSelf, session, preview] {
        session->startRunning();
        DispatchQueue::main()->async([weakSelf, preview] {
            auto screen = weakSelf.lock();
            if (screen && screen->cameraUIImageView)
                preview->setFrame(QRectF(screen->cameraUIImageView->rect()));
        });
    });
}

void CapturePictureViewController::setupMask(double sidePercentage, double topPercentage)
{
    dimmingLayer = std::make_shared<ShapeLayer>();
    dimmingLayer->setFillColor(QColor::fromRgbF(0, 0, 0, 0.3));
    dimmingLayer->setFillRule(Qt::OddEvenFill);
    layersView->addShapeLayer(dimmingLayer);

    OverlayLayer->setLineWidth(ovalLineWidth);
    OverlayLayer->setStrokeColor(QColor(Qt::black));
    OverlayLayer->setFillColor(QColor(Qt::transparent));
    layersView->addShapeLayer(OverlayLayer);

    maskInsets = std::make_pair(sidePercentage, topPercentage);
    layoutMask();
}

QRectF CapturePictureViewController::ovalRect() const
{
    const auto [sidePercentage, topPercentage] = maskInsets.value_or(std::make_pair(maskSideFraction, maskTopFraction));
    const QRectF bounds(cameraUIImageView->rect());
    const double side = bounds.width() * sidePercentage;
    const double top = bounds.height() * topPercentage;
    return bounds.adjusted(side, top, -side, -top);
}

void CapturePictureViewController::layoutMask()
{
    if (!dimmingLayer)
        return;
    QPainterPath oval;
    oval.addEllipse(ovalRect());
    QPainterPath dimmed;
    dimmed.addRect(QRectF(cameraUIImageView->rect()));
    dimmed.addPath(oval);
    dimmed.closeSubpath();
    dimmingLayer->setPath(dimmed);
    OverlayLayer->setPath(oval);
}

void CapturePictureViewController::layoutOverCamera()
{
    if (!cameraUIImageView)
        return;
    // The session keeps running: only what is drawn over it follows the
    // size. The mask's picture is drawn again once, at the next paint.
    if (videoPreviewLayer)
        videoPreviewLayer->setFrame(QRectF(cameraUIImageView->rect()));
    layoutMask();
    placeArrowClearOfOval();
}

void CapturePictureViewController::placeArrowClearOfOval()
{
    if (!arrow || !backButton)
        return;
    QWidget* parent = arrow->parentWidget();
    int spacing = 0;
    if (QLayout* layout = parent->layout()) {
        spacing = layout->spacing();
        // From now on the arrow's place is set here, at every size; the
        // form's size is its largest.
        if (layout->indexOf(arrow) >= 0) {
            layout->removeWidget(arrow);
            arrow->setMinimumSize(0, 0);
        }
    }
    const QRect back(backButton->mapTo(parent, QPoint(0, 0)), backButton->size());
    const int size = arrow->maximumHeight();
    const QRect formPlace((parent->width() - size) / 2, back.bottom() + 1 + spacing, size, size);
    // Beside the back button, if it leaves the room across.
    const bool besideBack = formPlace.left() >= back.right() + 1 + spacing;
    QWidget* root = view();
    const QRectF oval = ovalRect().translated(parent->mapFrom(root, cameraUIImageView->mapTo(root, QPoint(0, 0))));
    const int lowestBottom = int(std::floor(oval.top() - ovalLineWidth / 2)) - arrowClearance;
    arrow->setGeometry(arrowPlace(formPlace, besideBack ? back.top() : formPlace.top(), lowestBottom));
}

void CapturePictureViewController::stopCamera()
{
    if (!captureSession)
        return;
    captureSession->removeOutput(cameraOutput);
    captureSession->stopRunning();
}

DeviceOrientation CapturePictureViewController::currentUIOrientation()
{
    DeviceOrientation orientation = DeviceOrientation::portrait;
    // The interface orientation belongs to the main queue.
    DispatchQueue::main()->sync([&orientation] {
        switch (interfaceOrientation()) {
        case InterfaceOrientation::unknown:
        case InterfaceOrientation::portrait: orientation = DeviceOrientation::portrait; break;
        case InterfaceOrientation::portraitUpsideDown: orientation = DeviceOrientation::portraitUpsideDown; break;
        case InterfaceOrientation::landscapeRight: orientation = DeviceOrientation::landscapeLeft; break;
        case InterfaceOrientation::landscapeLeft: orientation = DeviceOrientation::landscapeRight; break;
        }
    });
    return orientation;
}

vision::ImageOrientation CapturePictureViewController::imageOrientation(DevicePosition position)
{
    DeviceOrientation orientation = deviceOrientation();
    if (orientation == DeviceOrientation::unknown || orientation == DeviceOrientation::faceUp
        || orientation == DeviceOrientation::faceDown)
        orientation = currentUIOrientation();
    const bool front = position == DevicePosition::front;
    using vision::ImageOrientation;
    switch (orientation) {
    case DeviceOrientation::portraitUpsideDown:
        return front ? ImageOrientation::rightMirrored : ImageOrientation::left;
    case DeviceOrientation::landscapeLeft:
        return front ? ImageOrientation::downMirrored : ImageOrientation::up;
    case DeviceOrientation::landscapeRight:
        return front ? ImageOrientation::upMirrored : ImageOrientation::down;
    case DeviceOrientation::portrait:
    case DeviceOrientation::unknown:
    case DeviceOrientation::faceUp:
    case DeviceOrientation::faceDown:
        break;
    }
    return front ? ImageOrientation::leftMirrored : ImageOrientation::right;
}

// The frame loop, on the frame queue. The output holds the screen for the
// call and releases it on the main queue; the answer's task holds it and the
// analysis until it has run there.
void CapturePictureViewController::captureOutput(VideoDataOutput&, const SampleBuffer& sampleBuffer)
{
    std::shared_ptr<ImageAnalysis> analysis = std::atomic_load(&imageAnalysis);
    if (!analysis)
        return;
    const vision::VisionImage image = sampleBuffer.visionImage(imageOrientation(DevicePosition::front));
    const ImageAnalysis::Result answer = analysis->execute(image, livenessMode);
    DispatchQueue::main()->async([screen = self(), analysis = std::move(analysis), answer,
                                  captureTimeNs = sampleBuffer.captureTimeNs] {
        if (screen->livenessMode)
            screen->livenessAnswer(answer);
        else
            screen->manualAnswer(answer);
        if (frameAnswerObserver())
            frameAnswerObserver()(captureTimeNs);
    });
}

void CapturePictureViewController::setFrameAnswerObserver(FrameAnswerObserver observer)
{
    frameAnswerObserver() = std::move(observer);
}

void CapturePictureViewController::livenessAnswer(const ImageAnalysis::Result& answer)
{
    // The detector failed on this frame: nothing was judged, the screen keeps
    // what it has.
    if (!answer.step && !answer.challenge && !answer.shouldGenerateNewChallenge)
        return;
    challenge = answer.challenge;
    step = answer.step.value_or(step);
    if (answer.captureImage) {
        takePicture();
        return;
    }
    if (answer.shouldGenerateNewChallenge.value_or(false)) {
        challenge.reset();
        generateNewFaceLivenessChallenge();
    }
}

void CapturePictureViewController::manualAnswer(const ImageAnalysis::Result& answer)
{
    const bool oneFace = answer.captureImage;
    OverlayLayer->setStrokeColor(oneFace ? QColor(Qt::green) : QColor(Qt::black));
    if (OverlayLabel) {
        OverlayLabel->setText(oneFace ? manualOneFaceText : manualNoFaceText);
        centerVerticalText(*OverlayLabel);
    }
    if (takePictureButton)
        takePictureButton->setEnabled(oneFace);
}

// --------------------------------------------------------------- challenge

void CapturePictureViewController::generateNewFaceLivenessChallenge()
{
    try {
        faceReconApiConnector->generateNewChallenge(
            faceReconConfiguration, helperFor(&CapturePictureViewController::onChallengeRequestSuccess,
                                              &CapturePictureViewController::onChallengeRequestError));
    } catch (const EncodingError&) {
        setActivityIndicatorAnimating(false);
    }
}

void CapturePictureViewController::onChallengeRequestSuccess(const std::optional<QByteArray>& responseData)
{
    wasChallengeEvaluated = false;
    std::shared_ptr<ChallengeObject> received;
    try {
        received = ImageAnalysis::challengeFromAnswer(responseData);
    } catch (const DecodingError& error) {
        logLine(QStringLiteral("JSON parsing failed: ") + error.description());
        return;
    }
    challenge = received;
    if (!isViewLoaded()) {
        // The analysis works on the form's text and arrow; the camera start
        // builds it from this challenge once the form is there.
        logLine(QStringLiteral("Challenge received before the camera screen was loaded; its analysis starts with the camera."));
        return;
    }
    std::atomic_store(&imageAnalysis, makeAnalysis(challenge));
    if (isCameraStartPending) {
        isCameraStartPending = false;
        startCamera();
    }
}

void CapturePictureViewController::onChallengeRequestError(const std::optional<QByteArray>&,
                                                           std::optional<qint64> statusCode)
{
    wasChallengeEvaluated = false;
    setActivityIndicatorAnimating(false);
    presentErrorScreen(faceReconResponse, statusCode.value_or(unexpectedProblemStatus));
}

// ------------------------------------------------------------------ photos

void CapturePictureViewController::takePicture()
{
    if (!stillImageOutput || !captureSession) {
        printLine(QStringLiteral("A photo is due but the camera has no photo output; the photo is skipped."));
        if (step == finalStep)
            failFinalStep(QStringLiteral("the final photo could not be taken"));
        return;
    }
    PhotoSettings settings;
    settings.codec = PhotoCodec::jpeg;
    settings.highResolutionPhotoEnabled = false;
    stillImageOutput->capturePhoto(settings, self());
    if (step == finalStep)
        stopCamera();
}

void CapturePictureViewController::photoOutput(PhotoOutput&, const CapturePhoto& photo,
                                               const std::optional<CaptureError>& error)
{
    const std::optional<QByteArray> fileData = photo.fileDataRepresentation();
    if (!fileData || fileData->isEmpty()) {
        printLine(QStringLiteral("The camera delivered a photo without data; it is dropped")
                  + (error ? QStringLiteral(" (") + error->localizedDescription() + QStringLiteral(").")
                           : QStringLiteral(".")));
        return;
    }
    const QImage decoded = QImage::fromData(*fileData);
    if (decoded.isNull()) {
        printLine(QStringLiteral("The camera delivered a photo that cannot be decoded; it is dropped."));
        if (step == finalStep)
            failFinalStep(QStringLiteral("the final photo cannot be decoded"));
        return;
    }
    // The photo is stored as the sensor sees it; "right" turns it upright.
    const QImage upright = turnedUpright(decoded);
    QImage toSend = upright;
    if (step != finalStep) {
        const QByteArray compressed = compress(upright, challengePhotoKiB, challengePhotoMargin);
        toSend = QImage::fromData(compressed);
        if (toSend.isNull()) {
            printLine(QStringLiteral("A challenge photo could not be compressed; it is not sent."));
            return;
        }
    }
    const std::shared_ptr<HttpHelper> helper = helperFor(&CapturePictureViewController::onChallengeImageRequestSuccess,
                                                         &CapturePictureViewController::onChallengeImageRequestError);
    if (step == finalStep)
        enterLoadingState();
    if (!challenge) {
        printLine(QStringLiteral("A challenge photo arrived while a new challenge is being asked for; it is not sent."));
        if (step == finalStep)
            failFinalStep(QStringLiteral("no challenge for the final photo"));
        return;
    }
    try {
        faceReconApiConnector->sendChallengeImage(toSend, faceReconConfiguration, helper, challenge->challengeKey, step);
    } catch (const EncodingError&) {
        setActivityIndicatorAnimating(false);
        if (step == finalStep)
            failFinalStep(QStringLiteral("the final photo cannot be encoded"));
        return;
    }
    ++photoUploadsOutstanding;
    if (step == finalStep)
        wasFinalPhotoSent = true;
}

void CapturePictureViewController::onChallengeImageRequestSuccess(const std::optional<QByteArray>& responseData)
{
    --photoUploadsOutstanding;
    ChallengeImageResponseBody body;
    try {
        body = ChallengeImageResponseBody::decode(responseData.value_or(QByteArray()));
    } catch (const DecodingError& error) {
        logLine(QStringLiteral("JSON parsing failed: ") + error.description());
        endRunIfNoAnswerCanStartTheVerdict();
        return;
    }
    if (step == finalStep && !wasChallengeEvaluated) {
        wasChallengeEvaluated = true;
        faceReconResponse.FaceRecognitionKey = body.image_key;
        startVerdictTimer();
    }
}

void CapturePictureViewController::endRunIfNoAnswerCanStartTheVerdict()
{
    // An earlier photo's answer may still arrive after the final photo's and
    // start the verdict timer itself (a readable one, or a failed upload);
    // only when none is left would the user wait on the spinner for good.
    if (step == finalStep && wasFinalPhotoSent && !wasChallengeEvaluated && photoUploadsOutstanding == 0)
        failFinalStep(QStringLiteral("no answer to the challenge photos can be read"));
}

void CapturePictureViewController::onChallengeImageRequestError(const std::optional<QByteArray>&,
                                                                std::optional<qint64> statusCode)
{
    --photoUploadsOutstanding;
    if (step == finalStep && !wasChallengeEvaluated) {
        wasChallengeEvaluated = true;
        startVerdictTimer();
    }
    printLine(statusCode ? QStringLiteral("Challenge photo upload failed with status %1.").arg(*statusCode)
                         : QStringLiteral("Challenge photo upload failed without an answer."));
}

void CapturePictureViewController::startVerdictTimer()
{
    DispatchQueue::main()->asyncAfter(verdictDelaySeconds, [screen = self(), run = runNumber] {
        if (screen->isCurrentRun(run, QStringLiteral("The verdict timer")))
            screen->verifyChallengeStatus();
    });
}

// ----------------------------------------------------------------- verdict

void CapturePictureViewController::verifyChallengeStatus()
{
    if (!challenge) {
        failFinalStep(QStringLiteral("no challenge to ask the verdict for"));
        return;
    }
    faceReconApiConnector->verifyChallengeStatus(
        faceReconConfiguration,
        helperFor(&CapturePictureViewController::onChallengePutRequestSuccess,
                  &CapturePictureViewController::onChallengePutRequestError),
        challenge->challengeKey);
}

void CapturePictureViewController::onChallengePutRequestSuccess(const std::optional<QByteArray>& responseData)
{
    ChallengePutResponseBody body;
    try {
        body = ChallengePutResponseBody::decode(responseData.value_or(QByteArray()));
    } catch (const DecodingError& error) {
        logLine(QStringLiteral("onChallengePutRequestSuccess JSON parsing failed: ") + error.description());
        wasChallengeEvaluated = false;
        failFinalStep(QStringLiteral("the verdict cannot be read"));
        return;
    }
    faceReconResponse.FaceRecognitionKey = body.image_key;
    faceReconResponse.ImageStatus = body.image_status;
    if (body.status == QStringLiteral("success")) {
        wasChallengeEvaluated = false;
        leaveLoadingState();
        presentSuccessScreen();
    } else {
        leaveLoadingState();
        presentErrorScreen(faceReconResponse, 200);
    }
}

void CapturePictureViewController::onChallengePutRequestError(const std::optional<QByteArray>& responseData,
                                                              std::optional<qint64> statusCode)
{
    const FailureOutcome outcome =
        failureOutcome(faceReconResponse, responseData, statusCode, logLevel());
    wasChallengeEvaluated = false;
    leaveLoadingState();
    presentErrorScreen(outcome.response, outcome.statusCode);
}

void CapturePictureViewController::failFinalStep(const QString& reason)
{
    logLine(QStringLiteral("The challenge cannot be completed: ") + reason + QLatin1Char('.'));
    leaveLoadingState();
    presentErrorScreen(faceReconResponse, unexpectedProblemStatus);
}

// ----------------------------------------------------------- screen states

void CapturePictureViewController::enterLoadingState()
{
    setActivityIndicatorAnimating(true);
    OverlayLabel->hide();
    outerRingButton->hide();
    takePictureButton->hide();
    cameraUIImageView->hide();
    backButton->hide();
    arrow->hide();
    permissionsOverlay->hide();
    loadingTextLabel->show();
}

void CapturePictureViewController::leaveLoadingState()
{
    setActivityIndicatorAnimating(false);
    if (loadingTextLabel)
        loadingTextLabel->hide();
}

void CapturePictureViewController::endRun()
{
    ++runNumber;
    photoUploadsOutstanding = 0;
    wasFinalPhotoSent = false;
}

void CapturePictureViewController::presentSuccessScreen()
{
    endRun();
    auto screen = SuccessViewController::create(QStringLiteral("SuccessViewController"), nullptr,
                                                faceReconConfiguration, faceReconResponse, onSuccess, onError);
    openScreen(*this, screen, logLevel());
}

void CapturePictureViewController::presentErrorScreen(const VorqIosFaceRecognitionControllerResponse& value,
                                                      qint64 statusCode)
{
    endRun();
    showErrorScreen(value, statusCode);
}

void CapturePictureViewController::showErrorScreen(const VorqIosFaceRecognitionControllerResponse& value,
                                                   qint64 statusCode)
{
    // Nothing to present from before the host shows this screen (a liveness
    // camera screen asks for its challenge as soon as it exists).
    if (!presentationHost()) {
        pendingErrorScreen = std::make_pair(value, statusCode);
        return;
    }
    auto screen = ErrorViewController::create(QStringLiteral("ErrorViewController"), nullptr, faceReconConfiguration,
                                              value, onSuccess, onError, statusCode);
    openScreen(*this, screen, logLevel());
}

// ----------------------------------------------------------------- buttons

void CapturePictureViewController::pressBackButton()
{
    stopCamera();
    if (!fields(*faceReconConfiguration).showIntroductionScreens && onCancel)
        onCancel();
    leave(true);
}

void CapturePictureViewController::pressTakePictureButton()
{
    animateView(takePictureButton);
    auto review = DisplayPictureViewController::create(QStringLiteral("DisplayPictureViewController"), nullptr,
                                                       faceReconConfiguration, faceReconResponse, onSuccess, onError);
    if (stillImageOutput && captureSession) {
        PhotoSettings settings;
        settings.codec = PhotoCodec::jpeg;
        settings.highResolutionPhotoEnabled = false;
        stillImageOutput->capturePhoto(settings, std::make_shared<ReviewPhotoDelivery>(review));
    } else {
        printLine(QStringLiteral("The shutter was pressed without a running camera; the review screen gets no photo."));
    }
    stopCamera();
    openScreen(*this, review, logLevel());
}

void CapturePictureViewController::animateView(QWidget*)
{
    // Whatever was pressed, the shutter and its ring move together.
    pressAnimation({takePictureButton, outerRingButton});
}

// ------------------------------------------------------------------- form

void CapturePictureViewController::loadOutlets()
{
    OverlayLabel = outlet<TextView>(QStringLiteral("OverlayLabel"));
    outerRingButton = outlet<Button>(QStringLiteral("outerRingButton"));
    takePictureButton = outlet<Button>(QStringLiteral("takePictureButton"));
    cameraUIImageView = outlet<ImageView>(QStringLiteral("cameraUIImageView"));
    backButton = outlet<Button>(QStringLiteral("backButton"));
    activityIndicator = outlet<ActivityIndicatorView>(QStringLiteral("activityIndicator"));
    arrow = outlet<ImageView>(QStringLiteral("arrow"));
    permissionsOverlay = outlet<StackView>(QStringLiteral("permissionsOverlay"));
    permissionsText = outlet<QLabel>(QStringLiteral("permissionsText"));
    permissionsButton = outlet<Button>(QStringLiteral("permissionsButton"));
    permissionsTitle = outlet<QLabel>(QStringLiteral("permissionsTitle"));
    loadingTextLabel = outlet<QLabel>(QStringLiteral("loadingTextLabel"));
    layersView = new CameraLayersView(cameraUIImageView);
    // What lies over the camera picture follows the image view's size, and
    // the arrow also its own container's, which is laid out after the view.
    std::weak_ptr<CapturePictureViewController> weakSelf = self();
    cameraUIImageView->installEventFilter(new ResizeWatcher(cameraUIImageView, [weakSelf] {
        if (auto screen = weakSelf.lock())
            screen->layoutOverCamera();
    }));
    arrow->parentWidget()->installEventFilter(new ResizeWatcher(arrow->parentWidget(), [weakSelf] {
        if (auto screen = weakSelf.lock())
            screen->placeArrowClearOfOval();
    }));
}

void CapturePictureViewController::setActivityIndicatorAnimating(bool animating)
{
    if (!activityIndicator)
        return;
    if (animating)
        activityIndicator->startAnimating();
    else
        activityIndicator->stopAnimating();
}

void CapturePictureViewController::placeInstructionAtBottom()
{
    // The text leaves the form's layout and keeps its bottom edge 30 points
    // above the screen's bottom edge, across the width the layout gave it,
    // also when the screen is resized later.
    if (instructionPinned)
        return;
    instructionPinned = true;
    QWidget* root = view();
    QPointer<TextView> label = OverlayLabel;
    QWidget* container = label->parentWidget();
    QMargins margins;
    if (QLayout* layout = container->layout()) {
        margins = layout->contentsMargins();
        layout->removeWidget(label);
    }
    auto place = [root, label, margins] {
        if (!label)
            return;
        QWidget* parent = label->parentWidget();
        const int bottom = parent->mapFrom(root, QPoint(0, root->height() - instructionBottomInset)).y();
        // On a short screen the box gives up height rather than leave its
        // container (whose top margin keeps it off the oval's outline):
        // outside it the text would be cut off.
        const int top = std::max(bottom - instructionHeight, margins.top());
        label->setGeometry(margins.left(), top, parent->width() - margins.left() - margins.right(), bottom - top);
        centerVerticalText(*label);
    };
    place();
    // The container is laid out after the screen; follow both.
    root->installEventFilter(new ResizeWatcher(root, place));
    if (container != root)
        container->installEventFilter(new ResizeWatcher(container, place));
}

// ---------------------------------------------------------------- styling

styling::CameraOutlets CapturePictureViewController::styledOutlets()
{
    styling::CameraOutlets outlets;
    outlets.view = view();
    outlets.permissionsOverlay = permissionsOverlay;
    outlets.permissionsButton = permissionsButton;
    outlets.cameraUIImageView = cameraUIImageView;
    outlets.loadingTextLabel = loadingTextLabel;
    outlets.OverlayLabel = OverlayLabel;
    outlets.permissionsText = permissionsText;
    return outlets;
}

void CapturePictureViewController::textConfiguration()
{
    styling::cameraTextConfiguration(*faceReconConfiguration, styledOutlets());
}

void CapturePictureViewController::visualConfiguration()
{
    styling::cameraVisualConfiguration(*faceReconConfiguration, styledOutlets());
}

} // namespace vorq
