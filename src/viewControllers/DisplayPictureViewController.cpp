/*
 * Runs the review screen of manual mode. photoOutput decodes a captured photo on any thread, turns
 * it left-mirrored and hands it to showPicture on the main queue. pressNextButton sends the shown
 * picture through the API connector; the request's closures go back to the main queue, to
 * handleAnswer on success or handleFailure on error, and each opens the next screen. A private
 * State drives enter(), which switches between the activity indicator with its loading text and
 * the review widgets. Every path that cannot go on sets the state back to Reviewing.
 */
#include "viewControllers/DisplayPictureViewController.h"

#include "models/FaceReconConfiguration_p.h"
#include "models/JsonCoding.h"
#include "models/ResponseBodies.h"
#include "platform/Log.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "utils/FaceRecognitionApiConnector.h"
#include "viewControllers/ErrorViewController.h"
#include "viewControllers/ScreenFlow.h"
#include "viewControllers/ScreenStyling.h"
#include "viewControllers/SuccessViewController.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QTransform>

namespace vorq {

// The constructor takes a PrivateTag that only the class can name, so this is the way to build the
// screen. The screen is always held by a shared_ptr, which weak_from_this and shared_from_this in
// the callbacks rely on.
std::shared_ptr<DisplayPictureViewController> DisplayPictureViewController::create(
    QString nibName, std::shared_ptr<Bundle> bundle,
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
    VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
    ErrorFunction onErrorFunction)
{
    return std::make_shared<DisplayPictureViewController>(
        PrivateTag{}, std::move(nibName), std::move(bundle), std::move(faceReconConfiguration),
        std::move(faceReconResponse), std::move(onSuccessFunction), std::move(onErrorFunction));
}

// The class name is passed so that an empty nibName falls back to it in FlowScreen.
DisplayPictureViewController::DisplayPictureViewController(
    PrivateTag, QString nibName, std::shared_ptr<Bundle> bundle,
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
    VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
    ErrorFunction onErrorFunction)
    : FlowScreen(nibName, QStringLiteral("DisplayPictureViewController"), std::move(bundle),
                 std::move(faceReconConfiguration), std::move(faceReconResponse), std::move(onSuccessFunction),
                 std::move(onErrorFunction))
{
}

DisplayPictureViewController::~DisplayPictureViewController() = default;

void DisplayPictureViewController::viewDidLoad()
{
    // The outlets are looked up by name in the loaded nib. Until this point they are all null, and
    // enter() and showPicture() check for that.
    pictureUIImageView = outlet<ImageView>(QStringLiteral("pictureUIImageView"));
    activityScreen = outlet<ActivityIndicatorView>(QStringLiteral("activityScreen"));
    fullTextLabel = outlet<QLabel>(QStringLiteral("fullTextLabel"));
    backButton = outlet<Button>(QStringLiteral("backButton"));
    nextButton = outlet<Button>(QStringLiteral("nextButton"));
    loadingTextLabel = outlet<QLabel>(QStringLiteral("loadingTextLabel"));

    visualConfiguration();
    textConfiguration();
    // A photo that arrived before the view loaded was only stored in m_picture, so it is put on
    // the image view here.
    if (!m_picture.isNull())
        pictureUIImageView->setImage(m_picture);
    // enter() may already have run before the outlets existed and only kept the state. Entering
    // Reviewing now makes the widgets match the state.
    enter(State::Reviewing);
}

void DisplayPictureViewController::viewWillAppear(bool)
{
    // Back from the error screen: offer the photo again rather than an empty
    // screen with no way on.
    if (m_state == State::Answered)
        enter(State::Reviewing);
}

void DisplayPictureViewController::visualConfiguration()
{
    styling::reviewVisualConfiguration(*faceReconConfiguration,
                                       {view(), backButton, nextButton, fullTextLabel, loadingTextLabel});
}

void DisplayPictureViewController::textConfiguration()
{
    styling::setFonts(*faceReconConfiguration, {{fullTextLabel, 18}, {loadingTextLabel, 18}, {nextButton, 16}});
}

// The state is always recorded. Widget visibility is applied only once viewDidLoad has set the
// outlets, and viewDidLoad calls enter() again.
void DisplayPictureViewController::enter(State state)
{
    m_state = state;
    if (!pictureUIImageView)
        return;
    const bool sending = state == State::Sending;
    if (sending) {
        activityScreen->startAnimating();
        loadingTextLabel->show();
    } else {
        activityScreen->stopAnimating();
        loadingTextLabel->hide();
    }
    // Reviewing shows the photo, text and buttons. Sending and Answered hide them, so in Answered
    // the indicator, the loading text and the review widgets are all hidden.
    const bool reviewing = state == State::Reviewing;
    for (QWidget* widget : {static_cast<QWidget*>(pictureUIImageView), static_cast<QWidget*>(fullTextLabel),
                            static_cast<QWidget*>(backButton), static_cast<QWidget*>(nextButton)})
        widget->setVisible(reviewing);
}

void DisplayPictureViewController::photoOutput(const std::optional<QByteArray>& fileDataRepresentation,
                                               const std::optional<QString>&)
{
    // With no data, or empty data, nothing changes and m_picture keeps any earlier photo.
    if (!fileDataRepresentation || fileDataRepresentation->isEmpty())
        return;
    // QBuffer needs a non-const array to point at. The local copy lives until read() has finished.
    QByteArray data = *fileDataRepresentation;
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    // The stored orientation is ignored: the picture is always shown
    // left-mirrored.
    reader.setAutoTransform(false);
    const QImage decoded = reader.read();
    if (decoded.isNull()) {
        Log::system(logLevel(), LogLevel::error,
                    QStringLiteral("The photo cannot be decoded: ") + reader.errorString());
        return;
    }
    // Left-mirrored: rotated a quarter turn clockwise and mirrored, which
    // transposes the pixels.
    const QImage picture = decoded.transformed(QTransform().rotate(90)).mirrored(true, false);
    // A weak pointer keeps the queued task from holding the screen alive. If the screen is gone by
    // the time the task runs, the picture is dropped.
    std::weak_ptr<ViewController> weak = weak_from_this();
    DispatchQueue::main()->async([weak, picture] {
        if (auto self = std::static_pointer_cast<DisplayPictureViewController>(weak.lock()))
            self->showPicture(picture);
    });
}

void DisplayPictureViewController::showPicture(const QImage& picture)
{
    // The picture is stored even without an image view, so that viewDidLoad can show it later.
    m_picture = picture;
    if (pictureUIImageView)
        pictureUIImageView->setImage(picture);
}

void DisplayPictureViewController::pressNextButton()
{
    const LogLevel level = logLevel();
    // What gets sent is read back from the image view rather than from m_picture.
    const QImage picture = pictureUIImageView->image();
    // With no picture the state is not changed, so the screen stays in Reviewing.
    if (picture.isNull()) {
        Log::print(level, LogLevel::error, QStringLiteral("There is no picture to send"));
        return;
    }
    // Both closures hold a strong pointer, so the screen lives until the request answers in either
    // way.
    auto self = std::static_pointer_cast<DisplayPictureViewController>(shared_from_this());
    auto helper = std::make_shared<HttpHelper>(
        [self](std::optional<QByteArray> responseData) { self->onRequestSuccess(std::move(responseData)); },
        [self](std::optional<QByteArray> responseData, std::optional<qint64> statusCode) {
            self->onRequestError(std::move(responseData), statusCode);
        });
    FaceRecognitionApiConnector connector;
    // Sending is entered before the call, so a throw from sendPicture can return to Reviewing with
    // the review widgets shown again.
    enter(State::Sending);
    try {
        connector.sendPicture(picture, faceReconConfiguration, helper);
    } catch (const std::exception&) {
        Log::print(level, LogLevel::error, QStringLiteral("Exception when sending picture"));
        enter(State::Reviewing);
    }
}

void DisplayPictureViewController::onRequestSuccess(std::optional<QByteArray> responseData)
{
    auto self = std::static_pointer_cast<DisplayPictureViewController>(shared_from_this());
    // The closure may be called off the main queue. A missing body is passed on as an empty array,
    // and all UI work happens on the main queue.
    DispatchQueue::main()->async([self, data = responseData.value_or(QByteArray())] { self->handleAnswer(data); });
}

void DisplayPictureViewController::onRequestError(std::optional<QByteArray> responseData,
                                                  std::optional<qint64> statusCode)
{
    auto self = std::static_pointer_cast<DisplayPictureViewController>(shared_from_this());
    // Hops to the main queue the same way as onRequestSuccess, keeping both the body and the
    // status code as optionals.
    DispatchQueue::main()->async([self, responseData, statusCode] { self->handleFailure(responseData, statusCode); });
}

void DisplayPictureViewController::handleAnswer(const QByteArray& responseData)
{
    const LogLevel level = logLevel();
    FaceRecognitionApiResposeBody answer;
    try {
        // A body that does not decode is logged and the screen returns to Reviewing, so the user
        // can press next again.
        answer = FaceRecognitionApiResposeBody::decode(responseData);
    } catch (const DecodingError& error) {
        Log::system(level, LogLevel::error, QStringLiteral("JSON parsing failed: ") + error.description());
        enter(State::Reviewing);
        return;
    }
    // The key is written into this screen's copy of the result before that copy is handed to the
    // success screen.
    faceReconResponse.FaceRecognitionKey = answer.image_key;
    auto success = SuccessViewController::create(QStringLiteral("SuccessViewController"), nullptr,
                                                 faceReconConfiguration, faceReconResponse, onSuccess, onError);
    // Answered is entered before opening the next screen. If openScreen fails, the screen goes
    // back to Reviewing rather than staying blank.
    enter(State::Answered);
    if (!openScreen(*this, success, level))
        enter(State::Reviewing);
}

void DisplayPictureViewController::handleFailure(const std::optional<QByteArray>& responseData,
                                                 std::optional<qint64> statusCode)
{
    const LogLevel level = logLevel();
    // The failure rule from ScreenFlow chooses the result value and the status code that the error
    // screen is built with.
    const FailureOutcome outcome = failureOutcome(faceReconResponse, responseData, statusCode, level);
    auto error = ErrorViewController::create(QStringLiteral("ErrorViewController"), nullptr, faceReconConfiguration,
                                             outcome.response, onSuccess, onError, outcome.statusCode);
    enter(State::Answered);
    if (!openScreen(*this, error, level))
        enter(State::Reviewing);
}

void DisplayPictureViewController::pressBackButton()
{
    leave(true);
}

} // namespace vorq
