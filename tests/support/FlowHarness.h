#pragma once
// Everything a whole run of the flow stands on in a test: the local face
// service with the client routed to it, the scripted face detector with a
// standing pose, a scripted front camera, doubles of the camera
// authorisation, the device providers and the audio session, a portrait
// presentation host on screen, and the console and system-log lines.
//
//   FlowHarness flow;                         // camera authorised, face centred
//   auto controller = flow.controller(flow.configuration(true));
//   flow.host->present(controller->getViewController(), false);
//   ASSERT_TRUE(flow.waitForTop<CapturePictureViewController>());
//
// Animations are off, so presentations finish at once. The destructor takes
// the flow off the host and waits until every screen of it is gone (requests
// answered, timers run) before the service stops.
//
// Thread safety: GUI thread only, except setPose() and the line readers.

#include "VorqIosFaceRecon/PresentationHost.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionController.h"
#include "models/ChallengeObject.h"
#include "platform/Log.h"
#include "platform/capture/ScriptedCamera.h"
#include "platform/ui/ViewController.h"
#include "support/AudioSessionDouble.h"
#include "support/CameraAuthorizationDouble.h"
#include "support/DeviceDoubles.h"
#include "support/LocalFaceService.h"
#include "support/LocalFaceServiceRoute.h"
#include "support/ScriptedFaceDetector.h"

#include <QAbstractButton>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <memory>
#include <mutex>

namespace vorq::test {

// Face poses as the scripted detector reports them.
std::vector<vision::Face> centredFace();
std::vector<vision::Face> noFace();
std::vector<vision::Face> twoFaces();
std::vector<vision::Face> turnedFace(ChallengeStep direction);
// The instruction text of the liveness prompt for a direction.
QString turnInstruction(ChallengeStep direction);

class FlowHarness {
public:
    explicit FlowHarness(AuthorizationStatus cameraAccess = AuthorizationStatus::authorized);
    ~FlowHarness();
    FlowHarness(const FlowHarness&) = delete;
    FlowHarness& operator=(const FlowHarness&) = delete;

    // A configuration with test values; audio off unless asked for.
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> configuration(
        bool liveness, bool introduction = false, bool showSuccessScreen = true,
        AudioConfiguration audio = AudioConfiguration::Disable);
    std::shared_ptr<VorqIosFaceRecognitionController> controller(
        std::shared_ptr<VorqIosFaceRecognitionConfiguration> configuration);

    // Plays `pictures` (upright) as the front camera from now on.
    void useCamera(std::shared_ptr<ScriptedCamera> camera);

    // What every frame shows from now on; no value makes the detector fail.
    void setPose(std::optional<std::vector<vision::Face>> faces) { detector.setStandingFaces(std::move(faces)); }

    std::shared_ptr<ViewController> top() const { return host->topViewController(); }
    template <typename Screen> std::shared_ptr<Screen> topAs() const
    {
        return std::dynamic_pointer_cast<Screen>(top());
    }
    // How long a wait may last: the time given, times VORQ_TEST_WAIT_SCALE
    // (default 1). Sanitizer builds run the same flows several times slower
    // and set it; a wait is never an assertion about speed.
    static int scaledTimeout(int timeoutMs);

    template <typename Screen> bool waitForTop(int timeoutMs = 10000) const
    {
        return QTest::qWaitFor([&] { return topAs<Screen>() != nullptr; }, scaledTimeout(timeoutMs));
    }

    // A widget of a screen's form by objectName (null when missing).
    template <typename Widget> static Widget* widget(ViewController& screen, const QString& name)
    {
        return screen.view()->findChild<Widget*>(name);
    }
    // Clicks the button `name` of the screen; false when there is none or it
    // cannot be clicked (hidden or disabled).
    static bool click(ViewController& screen, const QString& name);
    static QString text(ViewController& screen, const QString& name);

    // A manual run on the camera screen on top: waits until one face is
    // seen, presses the shutter, waits for the review screen's photo and
    // presses its send button. Answers the review screen; null (with a test
    // failure) when a step did not happen.
    std::shared_ptr<ViewController> shootAndSend();

    // Requests of one route recorded so far.
    QList<RecordedRequest> requests(FaceServiceRoute route) const;
    bool waitForRequests(FaceServiceRoute route, qsizetype count, int timeoutMs = 10000) const;

    QStringList lines() const;
    bool hasLineContaining(const QString& part) const;
    bool waitForLine(const QString& part, int timeoutMs = 10000) const;

    LocalFaceService service;
    LocalFaceServiceRoute route{service};
    ScriptedFaceDetector detector;
    std::shared_ptr<CameraAuthorizationDouble> authorization;
    ScopedDeviceDoubles devices;
    std::shared_ptr<AudioSessionDouble> audioSession = std::make_shared<AudioSessionDouble>();
    std::shared_ptr<ScriptedCamera> camera;
    QWidget window;
    PresentationHost* host = nullptr;

private:
    mutable std::mutex m_linesMutex;
    QStringList m_lines;
};

} // namespace vorq::test
