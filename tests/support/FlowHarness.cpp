/*
 * A harness that runs the whole face-recognition flow in one process. The constructor installs a
 * log observer, the camera authorisation double, the audio session double and a scripted camera
 * showing a plain picture. It then shows a phone-sized window holding a PresentationHost. Helpers
 * drive the screens by object name, and test code waits on log lines and recorded service
 * requests, with every wait scaled by VORQ_TEST_WAIT_SCALE. The destructor dismisses everything
 * and waits until every screen and library thread is gone. Only then does it uninstall the doubles
 * and the observer.
 */
#include "support/FlowHarness.h"
#include "support/UnsharedCopy.h"

#include "platform/capture/CameraAuthorization.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/dispatch/LibraryThreads.h"
#include "platform/ui/ImageView.h"

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace vorq::test {

std::vector<vision::Face> centredFace() { return {ScriptedFaceDetector::face(0, 0)}; }
std::vector<vision::Face> noFace() { return {}; }
// Both faces come from the same call, so the detector reports two identical faces.
std::vector<vision::Face> twoFaces() { return {ScriptedFaceDetector::face(0, 0), ScriptedFaceDetector::face(0, 0)}; }

// Up and down change the first argument of face(), left and right the second. The final return is
// reached only for a value outside the enumerators.
std::vector<vision::Face> turnedFace(ChallengeStep direction)
{
    switch (direction) {
    case ChallengeStep::up: return {ScriptedFaceDetector::face(25, 0)};
    case ChallengeStep::down: return {ScriptedFaceDetector::face(-20, 0)};
    case ChallengeStep::left: return {ScriptedFaceDetector::face(0, -40)};
    case ChallengeStep::right: return {ScriptedFaceDetector::face(0, 40)};
    }
    return {};
}

QString turnInstruction(ChallengeStep direction)
{
    switch (direction) {
    case ChallengeStep::up: return QStringLiteral("Vire o rosto para cima");
    case ChallengeStep::down: return QStringLiteral("Vire o rosto para baixo");
    case ChallengeStep::right: return QStringLiteral("Vire o rosto para a direita");
    case ChallengeStep::left: return QStringLiteral("Vire o rosto para a esquerda");
    }
    return {};
}

namespace {

// A plain picture: the scripted detector decides what it shows.
QImage plainPicture()
{
    // A 720x1280 picture in one colour, since its content plays no part.
    QImage picture(720, 1280, QImage::Format_RGB32);
    picture.fill(QColor(120, 110, 100));
    return picture;
}

} // namespace

FlowHarness::FlowHarness(AuthorizationStatus cameraAccess)
    : authorization(std::make_shared<CameraAuthorizationDouble>(cameraAccess))
{
    // Log lines may arrive from any thread, hence the mutex around m_lines.
    Log::setObserver([this](Log::Channel, LogLevel, const QString& line) {
        std::lock_guard lock(m_linesMutex);
        m_lines.append(line);
    });
    // Turning animations off keeps screen changes from waiting on animation time.
    ViewController::setAnimationsEnabled(false);
    setCameraAuthorizationProvider(authorization);
    AudioSession::setSharedInstance(audioSession);
    // Starts every flow with a camera and one centred face, so tests need only change what
    // differs.
    useCamera(ScriptedCamera::fromImages({plainPicture()}));
    setPose(centredFace());

    // The host fills the 390x844 window.
    window.resize(390, 844);
    host = new PresentationHost(&window);
    host->setGeometry(window.rect());
    window.show();
}

FlowHarness::~FlowHarness()
{
    // Every screen that was ever on display; the flow is over once all are
    // gone (their requests answered, their timers run).
    std::vector<std::weak_ptr<ViewController>> screens;
    // Follows the chain of presented screens from the root. Only weak_ptrs are kept, so the
    // harness itself holds none of them alive.
    for (std::shared_ptr<ViewController> screen = host->rootViewController(); screen;
         screen = screen->presentedViewController())
        screens.push_back(screen);
    host->dismissAll(false);
    // QTest::qWaitFor processes events between checks, so queued work and timers that release the
    // screens can run.
    const bool released = QTest::qWaitFor(
        [&] {
            for (const auto& screen : screens)
                if (!screen.expired())
                    return false;
            return true;
        },
        scaledTimeout(15000));
    EXPECT_TRUE(released) << "a screen of the flow was still held 15 s after the flow ended";
    // The frame queues and the camera's thread end once their screens let
    // go of them; the next flow starts with none left running.
    const bool wound = QTest::qWaitFor(
        [] {
            return LibraryThreads::running(LibraryThreads::Stage::camera) == 0
                && LibraryThreads::running(LibraryThreads::Stage::serialQueue) == 0;
        },
        scaledTimeout(15000));
    EXPECT_TRUE(wound) << "a camera or frame-queue thread of the flow was still running 15 s after the flow ended";
    // The providers are uninstalled only after both waits, while any screen or thread still ending
    // can reach them.
    CaptureDeviceRegistry::setDefaultFrontCamera(nullptr);
    setCameraAuthorizationProvider(nullptr);
    AudioSession::setSharedInstance(nullptr);
    // An empty function removes the observer.
    Log::setObserver({});
}

std::shared_ptr<VorqIosFaceRecognitionConfiguration> FlowHarness::configuration(bool liveness, bool introduction,
                                                                                bool showSuccessScreen,
                                                                                AudioConfiguration audio)
{
    // Every flow uses the sandbox environment with the same token and session string, and logs at
    // debug level.
    return std::make_shared<VorqIosFaceRecognitionConfiguration>(
        VorqIosFaceRecognitionEnvironment::Sandbox, QStringLiteral("token-123"), std::nullopt, std::nullopt,
        std::nullopt, introduction, showSuccessScreen, liveness, audio, QStringLiteral("session-flow"),
        LogLevel::debug);
}

std::shared_ptr<VorqIosFaceRecognitionController> FlowHarness::controller(
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> configuration)
{
    return std::make_shared<VorqIosFaceRecognitionController>(std::move(configuration));
}

void FlowHarness::useCamera(std::shared_ptr<ScriptedCamera> scripted)
{
    camera = std::move(scripted);
    CaptureDeviceRegistry::setDefaultFrontCamera(camera);
}

bool FlowHarness::click(ViewController& screen, const QString& name)
{
    auto* button = widget<QAbstractButton>(screen, name);
    // Returns false, rather than failing, when no button has the name, or it is hidden within the
    // screen's view, or it is disabled. QAbstractButton::click() emits clicked before returning.
    if (!button || !button->isVisibleTo(screen.view()) || !button->isEnabled())
        return false;
    button->click();
    return true;
}

QString FlowHarness::text(ViewController& screen, const QString& name)
{
    // Reads a label, text edit or button. Any other widget, or no widget with that name, gives an
    // empty string.
    QWidget* found = widget<QWidget>(screen, name);
    if (auto* label = qobject_cast<QLabel*>(found))
        return label->text();
    if (auto* edit = qobject_cast<QTextEdit*>(found))
        return edit->toPlainText();
    if (auto* button = qobject_cast<QAbstractButton*>(found))
        return button->text();
    return {};
}

// Each step waits for its effect. At the first one that does not come, it adds a test failure and
// returns null. On success it returns the review screen after pressing nextButton, without waiting
// for the send.
std::shared_ptr<ViewController> FlowHarness::shootAndSend()
{
    std::shared_ptr<ViewController> camera = top();
    if (!camera) {
        ADD_FAILURE() << "no screen on display";
        return nullptr;
    }
    // A centred face is set again, so a pose left by an earlier step cannot keep the shutter
    // disabled.
    setPose(centredFace());
    auto* shutter = widget<QAbstractButton>(*camera, QStringLiteral("takePictureButton"));
    if (!QTest::qWaitFor([&] { return shutter->isEnabled() && text(*camera, QStringLiteral("OverlayLabel")) == QStringLiteral("Ok, tire a foto!"); }, scaledTimeout(10000))) {
        ADD_FAILURE() << "the camera screen never saw the one face";
        return nullptr;
    }
    // A short-circuiting || means a failed click skips the wait. Success is any other screen on
    // top.
    if (!click(*camera, QStringLiteral("takePictureButton")) || !QTest::qWaitFor([&] { return top() != camera; }, scaledTimeout(10000))) {
        ADD_FAILURE() << "the shutter opened no screen";
        return nullptr;
    }
    std::shared_ptr<ViewController> review = top();
    auto* picture = widget<ImageView>(*review, QStringLiteral("pictureUIImageView"));
    if (!picture || !QTest::qWaitFor([&] { return !picture->image().isNull(); }, scaledTimeout(5000))) {
        ADD_FAILURE() << "the review screen never received the photo";
        return nullptr;
    }
    if (!click(*review, QStringLiteral("nextButton"))) {
        ADD_FAILURE() << "the review screen cannot send";
        return nullptr;
    }
    return review;
}

QList<RecordedRequest> FlowHarness::requests(FaceServiceRoute route) const
{
    QList<RecordedRequest> matching;
    // Requests are filtered in recording order, so the list keeps that order.
    for (const RecordedRequest& request : service.requests())
        if (request.route == route)
            matching.append(request);
    return matching;
}

int FlowHarness::scaledTimeout(int timeoutMs)
{
    bool ok = false;
    const int scale = qEnvironmentVariableIntValue("VORQ_TEST_WAIT_SCALE", &ok);
    // Only an integer above 1 scales the timeout. For example, 3 turns 10000 into 30000. Unset, 0,
    // 1 or a negative value leave it unchanged.
    return ok && scale > 1 ? timeoutMs * scale : timeoutMs;
}

bool FlowHarness::waitForRequests(FaceServiceRoute route, qsizetype count, int timeoutMs) const
{
    // Succeeds at count or more, not exactly count. Each check copies and filters the whole
    // request list.
    return QTest::qWaitFor([&] { return requests(route).size() >= count; }, scaledTimeout(timeoutMs));
}

QStringList FlowHarness::lines() const
{
    std::lock_guard lock(m_linesMutex);
    // The copy is taken while the lock is held, so a line appended by another thread cannot
    // interleave with it.
    return unsharedCopy(m_lines);
}

bool FlowHarness::hasLineContaining(const QString& part) const
{
    // Works on a snapshot, so lines logged during the loop are not seen until the next call.
    for (const QString& line : lines())
        if (line.contains(part))
            return true;
    return false;
}

bool FlowHarness::waitForLine(const QString& part, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return hasLineContaining(part); }, scaledTimeout(timeoutMs));
}

} // namespace vorq::test
