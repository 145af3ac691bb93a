// The camera screen on its own: permission panel, audio set-up, appearance
// and layout rules, the oval mask as painted, the orientation of frames, and
// bad input (broken frames, photos without data, early challenges, a camera
// that vanishes).
#include "support/FlowDelegate.h"
#include "support/FlowHarness.h"

#include "models/ChallengeObject.h"
#include "models/FaceReconConfiguration_p.h"
#include "models/FaceReconResponse_p.h"
#include "viewControllers/CapturePictureViewController.h"
#include "viewControllers/DisplayPictureViewController.h"
#include "viewControllers/ErrorViewController.h"
#include "platform/vision/LandmarkModel.h"

#include <QAbstractButton>
#include <QDir>
#include <QPainter>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

using namespace vorq;
using namespace vorq::test;

namespace {

// This is the panel text expected, word for word, once access has been refused or was already
// denied.
const QString deniedText =
    "Para o envio das fotos dos documentos e rosto, ative o acesso à sua câmera nas configurações do aparelho.";
// This is the permission button's title once the panel points the user to the device settings.
const QString settingsTitle = "IR PARA AS CONFIGURAÇÕES";

// Each test gets its own harness, delegate and controller. The harness starts with the camera
// access status that the constructor passes in.
class CameraScreen : public ::testing::Test {
protected:
    // Access is granted by default; the two fixtures below start from undecided and denied.
    explicit CameraScreen(AuthorizationStatus access = AuthorizationStatus::authorized)
        : flow(access)
    {
    }

    // Builds a configuration, a controller and the delegate hook, presents the controller without
    // animation, and answers the camera screen on top. Tests assert on the answer before they use
    // it.
    std::shared_ptr<CapturePictureViewController> present(bool liveness, bool introduction = false,
                                                          AudioConfiguration audio = AudioConfiguration::Disable)
    {
        // The configuration is kept in a member so that tests can read its fields after the screen
        // has changed them; the audio test does this.
        configuration = flow.configuration(liveness, introduction, true, audio);
        controller = flow.controller(configuration);
        controller->setDelegate(delegate);
        flow.host->present(controller->getViewController(), false);
        camera = flow.topAs<CapturePictureViewController>();
        return camera;
    }

    // A manual run on a white camera picture, its camera running; answers
    // the camera image view (null when it did not start).
    QWidget* presentOnWhiteCamera()
    {
        // A plain white frame makes the expected mask values exact: 255 inside the oval, and the
        // dimmed surround at a fixed level.
        QImage white(720, 1280, QImage::Format_RGB32);
        white.fill(Qt::white);
        flow.useCamera(ScriptedCamera::fromImages({white}));
        // Answers null both when no camera screen came up and when the camera did not stream
        // within the timeout.
        if (!present(false) || !cameraRuns())
            return nullptr;
        return FlowHarness::widget<QWidget>(*camera, "cameraUIImageView");
    }
    // The oval window of a camera image view of `bounds`: 10 % of the width
    // in from the sides, 20 % of the height from the top and bottom.
    static QRectF ovalIn(const QRectF& bounds)
    {
        // Worked example for 390x844 bounds: s = 39 and t = 168.8, so the oval is the rectangle
        // (39, 168.8, 312, 506.4).
        const double s = bounds.width() * 0.1, t = bounds.height() * 0.2;
        return QRectF(s, t, bounds.width() - 2 * s, bounds.height() - 2 * t);
    }

    QWidget* panel() const { return FlowHarness::widget<QWidget>(*camera, "permissionsOverlay"); }
    QString panelText() const { return FlowHarness::text(*camera, "permissionsText"); }
    QString panelButton() const { return FlowHarness::text(*camera, "permissionsButton"); }
    bool cameraRuns() const
    {
        // Waits up to the harness's scaled 10 seconds and answers false if the camera never
        // streams.
        return QTest::qWaitFor([&] { return flow.camera->isStreaming(); }, FlowHarness::scaledTimeout(10000));
    }

    FlowHarness flow;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> configuration;
    std::shared_ptr<VorqIosFaceRecognitionController> controller;
    std::shared_ptr<CapturePictureViewController> camera;
};

class CameraScreenUndecided : public CameraScreen {
protected:
    CameraScreenUndecided() : CameraScreen(AuthorizationStatus::notDetermined) {}
};

class CameraScreenDenied : public CameraScreen {
protected:
    CameraScreenDenied() : CameraScreen(AuthorizationStatus::denied) {}
};

} // namespace

// ---------------------------------------------------------------- permissions

TEST_F(CameraScreen, AccessGrantedBeforeStartsTheCameraInTheFirstLayoutPassOnce)
{
    // A granted status starts the camera without showing the panel and without asking for access.
    ASSERT_TRUE(present(false));
    EXPECT_FALSE(panel()->isVisible());
    ASSERT_TRUE(cameraRuns());
    // More layout passes in the same appearance start nothing more.
    for (const QSize size : {QSize(400, 850), QSize(390, 844), QSize(380, 820)}) {
        flow.host->resize(size);
        QTest::qWait(20);
    }
    QTest::qWait(200);
    EXPECT_EQ(flow.camera->openCount(), 1);
    EXPECT_EQ(flow.authorization->requestCount(), 0);
}

TEST_F(CameraScreenUndecided, PanelAsksThenGrantedStartsTheCamera)
{
    ASSERT_TRUE(present(false));
    // The form's panel text is captured before any press, to show later that a grant leaves it
    // unchanged.
    const QString formText = panelText();
    EXPECT_TRUE(panel()->isVisible());
    // The 200 ms wait gives a premature start time to show: while access is undecided, streaming
    // must stay off.
    QTest::qWait(200);
    EXPECT_FALSE(flow.camera->isStreaming()) << "the camera started before access was granted";

    // The answer is set before the press, so the one authorization request it triggers is granted.
    flow.authorization->setAnswer(CameraAuthorizationDouble::Answer::grant);
    ASSERT_TRUE(FlowHarness::click(*camera, "permissionsButton"));
    ASSERT_TRUE(cameraRuns());
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_EQ(panelText(), formText);
    EXPECT_EQ(flow.authorization->requestCount(), 1);
}

TEST_F(CameraScreenUndecided, RefusedSwitchesThePanelToSettingsAndTheNextPressOpensThem)
{
    ASSERT_TRUE(present(false));
    flow.authorization->setAnswer(CameraAuthorizationDouble::Answer::refuse);
    ASSERT_TRUE(FlowHarness::click(*camera, "permissionsButton"));
    // The refusal comes back asynchronously, so the test waits for the button title to change
    // instead of checking it at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelButton() == settingsTitle; }, FlowHarness::scaledTimeout(5000)));
    EXPECT_EQ(panelText(), deniedText);
    EXPECT_TRUE(panel()->isVisible());
    // The press that got the refusal opens nothing; only the next press opens the settings, and it
    // does not ask for access again.
    EXPECT_TRUE(flow.devices.urlOpener->openedURLs().isEmpty());

    ASSERT_TRUE(FlowHarness::click(*camera, "permissionsButton"));
    EXPECT_EQ(flow.devices.urlOpener->openedURLs().size(), 1);
    EXPECT_EQ(flow.authorization->requestCount(), 1);
    EXPECT_FALSE(flow.camera->isStreaming());
}

TEST_F(CameraScreenUndecided, LivenessStartWaitsForTheFirstChallenge)
{
    // The delayed challenge answer keeps the camera start pending after access is granted, so the
    // waiting state can be seen.
    flow.service.enqueueAnswer(FaceServiceRoute::Challenge, ScriptedAnswer::delayed(2.0));
    ASSERT_TRUE(present(true));
    flow.authorization->setAnswer(CameraAuthorizationDouble::Answer::grant);
    ASSERT_TRUE(FlowHarness::click(*camera, "permissionsButton"));
    // While the start is pending, the panel is already hidden but the camera is not streaming. The
    // arrival of the challenge is what starts it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera->cameraStartPending(); }, FlowHarness::scaledTimeout(5000)));
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_FALSE(flow.camera->isStreaming());
    ASSERT_TRUE(cameraRuns()) << "the challenge did not start the waiting camera";
    EXPECT_FALSE(camera->cameraStartPending());
    EXPECT_TRUE(camera->currentChallenge());
    EXPECT_EQ(flow.requests(FaceServiceRoute::Challenge).size(), 1);
}

TEST_F(CameraScreen, ChallengeAfterTheScreenLeftStartsNoCamera)
{
    // The challenge answer arrives only after the back button has been pressed. The test waits for
    // it to land, then another 300 ms, to show that the screen that left opens no camera.
    flow.service.enqueueAnswer(FaceServiceRoute::Challenge, ScriptedAnswer::delayed(2.0));
    ASSERT_TRUE(present(true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera->cameraStartPending(); }, FlowHarness::scaledTimeout(5000)));
    ASSERT_TRUE(FlowHarness::click(*camera, "backButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera->currentChallenge() != nullptr; }, FlowHarness::scaledTimeout(10000)));
    QTest::qWait(300);
    EXPECT_EQ(flow.camera->openCount(), 0) << "a screen that had left turned the camera on";
}

TEST_F(CameraScreenDenied, FirstPressSwitchesToSettingsSecondOpensThemOrSaysItCannot)
{
    ASSERT_TRUE(present(false));
    // With the status already denied, the first press goes straight to the settings texts without
    // an authorization request.
    ASSERT_TRUE(FlowHarness::click(*camera, "permissionsButton"));
    EXPECT_EQ(panelButton(), settingsTitle);
    EXPECT_EQ(panelText(), deniedText);
    EXPECT_EQ(flow.authorization->requestCount(), 0);

    // When the URL opener says it cannot open the settings, a line is logged and no URL is
    // recorded.
    flow.devices.urlOpener->setCanOpen(false);
    ASSERT_TRUE(FlowHarness::click(*camera, "permissionsButton"));
    EXPECT_TRUE(flow.hasLineContaining("Not able to open App privacy settings"));
    EXPECT_TRUE(flow.devices.urlOpener->openedURLs().isEmpty());

    flow.devices.urlOpener->setCanOpen(true);
    ASSERT_TRUE(FlowHarness::click(*camera, "permissionsButton"));
    ASSERT_EQ(flow.devices.urlOpener->openedURLs().size(), 1);
    // Once opening is possible, exactly one URL is opened, the platform's settings URL.
    EXPECT_EQ(flow.devices.urlOpener->openedURLs().first(), QUrl(openSettingsURLString()));

    // The back button still leaves, without a session to stop.
    ASSERT_TRUE(FlowHarness::click(*camera, "backButton"));
    // Leaving from the denied panel gives exactly one delegate event, a cancellation.
    ASSERT_EQ(delegate->events().size(), 1);
    EXPECT_EQ(delegate->events().first().kind, RecordingDelegate::Event::Kind::cancelled);
}

// ---------------------------------------------------------------- audio

TEST_F(CameraScreen, AccessibilityAudioTurnsIntoSpokenPromptsOnlyInLivenessMode)
{
    // The accessibility settings double is given a fixed set of flags before both presentations.
    flow.devices.accessibility->setSettings(AccessibilitySettings{false, true, false, false});
    ASSERT_TRUE(present(false, false, AudioConfiguration::Accessibility));
    // Touching view() loads the form, so the set-up that runs on load has happened before the
    // checks.
    camera->view();
    EXPECT_EQ(fields(*configuration).audioConfiguration, AudioConfiguration::Accessibility);
    EXPECT_TRUE(flow.audioSession->calls().isEmpty());
    // Everything is dismissed, so the liveness presentation below starts from an empty host.
    flow.host->dismissAll(false);

    // In liveness mode, Accessibility audio becomes Enable, and the audio session sees exactly
    // these three calls in this order.
    ASSERT_TRUE(present(true, false, AudioConfiguration::Accessibility));
    EXPECT_EQ(fields(*configuration).audioConfiguration, AudioConfiguration::Enable);
    QStringList calls;
    for (const AudioSession::Call& call : flow.audioSession->calls())
        calls << call.toString();
    EXPECT_EQ(calls, QStringList({"setCategory(playback)", "setCategory(playback, mixWithOthers)",
                                  "setActive(true, none)"}));
}

TEST_F(CameraScreen, AudioSessionFailureIsPrintedAndLoadingGoesOn)
{
    // Making the set-category-with-options call fail should stop the set-up there. Only two calls
    // are recorded, with no activation, yet the camera still runs.
    flow.audioSession->failCall(AudioSession::Call::Kind::setCategoryWithOptions, "mixing refused");
    ASSERT_TRUE(present(true, false, AudioConfiguration::Enable));
    EXPECT_TRUE(flow.hasLineContaining("mixing refused"));
    QStringList calls;
    for (const AudioSession::Call& call : flow.audioSession->calls())
        calls << call.toString();
    EXPECT_EQ(calls.size(), 2) << "the activation ran after a failed call";
    EXPECT_TRUE(cameraRuns());
}

// ---------------------------------------------------------- appearances

TEST_F(CameraScreen, LivenessAppearanceHidesTheShutterAndPinsTheTextAboveTheBottom)
{
    ASSERT_TRUE(present(true));
    ASSERT_TRUE(cameraRuns());
    // The shutter and its outer ring are hidden in liveness mode.
    auto* shutter = FlowHarness::widget<QWidget>(*camera, "takePictureButton");
    auto* ring = FlowHarness::widget<QWidget>(*camera, "outerRingButton");
    auto* text = FlowHarness::widget<QWidget>(*camera, "OverlayLabel");
    EXPECT_FALSE(shutter->isVisible());
    EXPECT_FALSE(ring->isVisible());
    // Measures from the instruction's bottom edge, mapped into the screen's view, to the bottom of
    // the view. The gap is expected to stay 30 at both heights.
    const auto bottomGap = [&] {
        const QPoint bottom = text->mapTo(camera->view(), QPoint(0, text->height()));
        return camera->view()->height() - bottom.y();
    };
    EXPECT_EQ(bottomGap(), 30);
    flow.host->resize(390, 700);
    QTest::qWait(50);
    EXPECT_EQ(bottomGap(), 30);
    // The first appearance sent no request of its own.
    QTest::qWait(200);
    // The 200 ms wait lets any late request arrive before the count is checked.
    EXPECT_EQ(flow.requests(FaceServiceRoute::Challenge).size(), 1);
}

TEST_F(CameraScreen, LaterLivenessAppearanceStartsOnTheOldChallengeAndAsksForANewOne)
{
    ASSERT_TRUE(present(true));
    ASSERT_TRUE(cameraRuns());
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera->currentChallenge() != nullptr; }, FlowHarness::scaledTimeout(5000)));
    const QString first = camera->currentChallenge()->challengeKey;

    // Something on top, then back: a new appearance.
    flow.service.enqueueAnswer(FaceServiceRoute::Challenge, ScriptedAnswer::delayed(1.0));
    // The error screen gets empty closures; it only serves to cover the camera screen and make a
    // new appearance.
    auto error = ErrorViewController::create("ErrorViewController", nullptr, configuration, makeResponse(), {}, {}, 500);
    camera->present(error, false);
    ASSERT_TRUE(flow.waitForTop<ErrorViewController>());
    QTest::qWait(100);
    // The open count is taken while the error screen is on top, so a later increase can only come
    // from the camera screen's new appearance.
    const int opens = flow.camera->openCount();
    ASSERT_TRUE(FlowHarness::click(*error, "nextButton"));
    ASSERT_TRUE(flow.waitForTop<CapturePictureViewController>());
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.camera->openCount() > opens; }, FlowHarness::scaledTimeout(5000)))
        << "the camera waited although a challenge was there";
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::Challenge, 2));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return camera->currentChallenge() && camera->currentChallenge()->challengeKey != first; }, FlowHarness::scaledTimeout(10000)));
}

// ---------------------------------------------------------------- mask

TEST_F(CameraScreen, MaskDimsTheSurroundAndLeavesTheOvalClearWithItsOutline)
{
    // A white camera picture: clear inside the oval, 30 % darker outside.
    QWidget* imageView = presentOnWhiteCamera();
    ASSERT_TRUE(imageView);
    // A centred face turns the outline green, which is what the rim check below expects.
    flow.setPose(centredFace());
    ASSERT_TRUE(QTest::qWaitFor([&] { return FlowHarness::text(*camera, "OverlayLabel") == "Ok, tire a foto!"; }, FlowHarness::scaledTimeout(10000)));
    QTest::qWait(100);

    const QImage shot = imageView->grab().toImage();
    const QRectF oval = ovalIn(imageView->rect());
    const double s = oval.left(), t = oval.top();
    const auto pixel = [&](QPointF point) {
        // The grabbed image can be larger than the view by the device pixel ratio, so view points
        // are scaled before a pixel is read.
        const qreal ratio = shot.devicePixelRatio();
        return shot.pixelColor((point * ratio).toPoint());
    };
    const QColor centre = pixel(oval.center());
    EXPECT_GE(centre.lightness(), 245) << "the oval is not clear";
    const QColor corner = pixel(QPointF(s / 2, t / 2));
    // Black at 0.3 over white gives 255 × 0.7 = 178.5, so 179 is expected, within 4.
    EXPECT_NEAR(corner.red(), 179, 4) << "the surround is not dimmed by black at 0.3";
    // The outline on the rim: green while one face is in view.
    const QColor rim = pixel(QPointF(oval.left(), oval.center().y()));
    EXPECT_GT(rim.green(), 100);
    EXPECT_LT(rim.red(), 60);
}

// The surround and the outline are painted from a picture that is kept
// between camera frames: it must follow the outline's colour, the view's
// size (at which the mask is laid out again) and a new camera start, which
// lays a new picture and dimming layer over those of the first.
TEST_F(CameraScreen, MaskFollowsTheOutlineColourTheViewSizeAndACameraRestart)
{
    QWidget* imageView = presentOnWhiteCamera();
    ASSERT_TRUE(imageView);
    const QSize startSize = imageView->size();

    // Sets the pose, then waits for the instruction that belongs to it, so the mask has been
    // repainted for that outline colour.
    const auto answered = [&](bool oneFace) {
        flow.setPose(oneFace ? centredFace() : noFace());
        const QString text = oneFace ? "Ok, tire a foto!" : "Posicione seu rosto dentro das marcas";
        ASSERT_TRUE(QTest::qWaitFor([&] { return FlowHarness::text(*camera, "OverlayLabel") == text; }, FlowHarness::scaledTimeout(10000)));
        QTest::qWait(100); // a few more frames painted
    };
    // The picture as the user sees it at the view's current size: the oval
    // clear, the surround dimmed once by black at 0.3, and the rim, left and
    // right, in the outline's colour.
    const auto expectMask = [&](QColor outline, const char* when) {
        SCOPED_TRACE(when);
        const QRectF bounds = imageView->rect();
        const QRectF oval = ovalIn(bounds);
        const double s = oval.left(), t = oval.top();
        const QImage shot = imageView->grab().toImage();
        const auto pixel = [&](QPointF point) { return shot.pixelColor((point * shot.devicePixelRatio()).toPoint()); };
        EXPECT_GE(pixel(oval.center()).lightness(), 245) << "the oval is not clear";
        // Two opposite corners of the margin are checked. A second dimming layer laid over the
        // first would give about 255 × 0.7 × 0.7 ≈ 125, far outside the tolerance.
        for (const QPointF corner : {QPointF(s / 2, t / 2), QPointF(bounds.right() - s / 2, bounds.bottom() - t / 2)})
            EXPECT_NEAR(pixel(corner).red(), 179, 4) << "the surround is not dimmed once by black at 0.3";
        // Only red and green are compared, within 40, on both sides of the rim.
        for (const QPointF rim : {QPointF(oval.left(), oval.center().y()), QPointF(oval.right(), oval.center().y())}) {
            const QColor seen = pixel(rim);
            EXPECT_NEAR(seen.red(), outline.red(), 40) << seen.name().toStdString();
            EXPECT_NEAR(seen.green(), outline.green(), 40) << seen.name().toStdString();
        }
    };

    answered(true);
    expectMask(Qt::green, "one face");
    answered(false);
    expectMask(Qt::black, "no face");

    // Smaller, with a new colour there, then back: the mask is laid out
    // again for each size.
    const QSize hostSize = flow.host->size();
    // At half the host size, the test waits until the image view has really changed size before it
    // changes the pose and checks.
    flow.host->resize(hostSize / 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return imageView->size() != startSize; }, FlowHarness::scaledTimeout(5000)));
    answered(true);
    expectMask(Qt::green, "at half the size");
    // Back at full size, the colour from the half size is expected to remain, on a mask laid out
    // again at the old size.
    flow.host->resize(hostSize);
    ASSERT_TRUE(QTest::qWaitFor([&] { return imageView->size() == startSize; }, FlowHarness::scaledTimeout(5000)));
    QTest::qWait(100);
    expectMask(Qt::green, "after a resize");

    // A second camera start, through the review screen and back.
    const int opens = flow.camera->openCount();
    // The click is retried inside the wait until it succeeds, because the shutter may not be ready
    // at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return FlowHarness::click(*camera, "takePictureButton"); }, FlowHarness::scaledTimeout(10000)));
    ASSERT_TRUE(flow.waitForTop<DisplayPictureViewController>());
    ASSERT_TRUE(FlowHarness::click(*flow.top(), "backButton"));
    ASSERT_TRUE(flow.waitForTop<CapturePictureViewController>());
    // A higher open count confirms that the return from the review screen made a new camera start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.camera->openCount() > opens; }, FlowHarness::scaledTimeout(10000)));
    ASSERT_TRUE(cameraRuns());
    answered(false);
    expectMask(Qt::black, "after a restart, no face");
    answered(true);
    expectMask(Qt::green, "after a restart, one face");
}

// The detector's model loads off the main queue as soon as the screen is
// made, before any camera start (here access is still to be asked for); a
// scripted detector, as the tests install, never loads the real model.
TEST_F(CameraScreenUndecided, TheScreenHasItsDetectorLoadAheadOffTheMainQueue)
{
    // This detector finds no faces and only records its preparation. Its fields are atomic because
    // prepare runs off the main thread while the test reads them.
    class Recording : public vision::FaceDetector {
    public:
        std::vector<vision::Face> results(const vision::VisionImage&) override { return {}; }
        void prepare() override
        {
            onMainThread = QThread::currentThread() == qApp->thread();
            ++prepared;
        }
        std::atomic<int> prepared{0};
        std::atomic<bool> onMainThread{false};
    };
    auto recording = std::make_shared<Recording>();
    // The provider hands the same recording detector out for every option set, and it is reset to
    // empty at the end of the test.
    vision::setFaceDetectorProvider([recording](const vision::FaceDetectorOptions&) { return recording; });
    ASSERT_TRUE(present(false));
    EXPECT_TRUE(QTest::qWaitFor([&] { return recording->prepared.load() == 1; }, FlowHarness::scaledTimeout(5000)));
    EXPECT_FALSE(recording->onMainThread.load());
    // Access is still undecided here, so the camera must not stream even though the detector has
    // already been prepared.
    EXPECT_FALSE(flow.camera->isStreaming());
    vision::setFaceDetectorProvider({});
}

TEST_F(CameraScreen, AScriptedDetectorLeavesTheRealModelUnloaded)
{
    // The real model's load counter is compared before and after a full detection, to show that
    // the scripted detector never loads the model.
    const qint64 loadsBefore = vision::landmarkModelLoadCount();
    ASSERT_TRUE(present(false));
    ASSERT_TRUE(cameraRuns());
    flow.setPose(centredFace());
    ASSERT_TRUE(QTest::qWaitFor([&] { return FlowHarness::text(*camera, "OverlayLabel") == "Ok, tire a foto!"; }, FlowHarness::scaledTimeout(10000)));
    QTest::qWait(100);
    EXPECT_EQ(vision::landmarkModelLoadCount(), loadsBefore);
}

// ----------------------------------------------------------- orientation

TEST(CameraFrameOrientation, FollowsTheDeviceOrTheInterfaceWhileTheDeviceLiesFlat)
{
    // The device doubles stand in for the device and interface orientation sources for this scope.
    ScopedDeviceDoubles devices;
    using O = vision::ImageOrientation;
    // When the device lies flat or is unknown, the interface orientation decides. For example,
    // faceUp with a portrait interface gives leftMirrored/right, the same as a portrait device.
    // faceDown with a landscapeRight interface gives downMirrored/up, the same as a landscapeLeft
    // device.
    const struct {
        DeviceOrientation device;
        InterfaceOrientation interface;
        O front;
        O back;
    } cases[] = {
        {DeviceOrientation::portrait, InterfaceOrientation::landscapeLeft, O::leftMirrored, O::right},
        {DeviceOrientation::portraitUpsideDown, InterfaceOrientation::portrait, O::rightMirrored, O::left},
        {DeviceOrientation::landscapeLeft, InterfaceOrientation::portrait, O::downMirrored, O::up},
        {DeviceOrientation::landscapeRight, InterfaceOrientation::portrait, O::upMirrored, O::down},
        {DeviceOrientation::faceUp, InterfaceOrientation::portrait, O::leftMirrored, O::right},
        {DeviceOrientation::faceDown, InterfaceOrientation::landscapeRight, O::downMirrored, O::up},
        {DeviceOrientation::unknown, InterfaceOrientation::unknown, O::leftMirrored, O::right},
        {DeviceOrientation::unknown, InterfaceOrientation::landscapeLeft, O::upMirrored, O::down},
        {DeviceOrientation::faceUp, InterfaceOrientation::portraitUpsideDown, O::rightMirrored, O::left},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.device).toStdString() + " / " + toString(c.interface).toStdString());
        devices.deviceOrientation->setOrientation(c.device);
        devices.interfaceOrientation->setOrientation(c.interface);
        EXPECT_EQ(CapturePictureViewController::imageOrientation(DevicePosition::front), c.front);
        EXPECT_EQ(CapturePictureViewController::imageOrientation(DevicePosition::back), c.back);
    }
    // Reads of the interface orientation must all happen on the GUI thread, even when they are
    // made for frame orientation.
    EXPECT_TRUE(devices.interfaceOrientation->allReadsOnGuiThread());
}

TEST_F(CameraScreen, FramesReadTheInterfaceOnTheGuiThreadWhileTheDeviceLiesFlat)
{
    // A device lying face up makes each frame consult the interface orientation. The test waits
    // for at least three such reads.
    flow.devices.deviceOrientation->setOrientation(DeviceOrientation::faceUp);
    ASSERT_TRUE(present(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.devices.interfaceOrientation->readCount() >= 3; }, FlowHarness::scaledTimeout(10000)));
    EXPECT_TRUE(flow.devices.interfaceOrientation->allReadsOnGuiThread());
    ASSERT_TRUE(QTest::qWaitFor([&] { return FlowHarness::text(*camera, "OverlayLabel") == "Ok, tire a foto!"; }, FlowHarness::scaledTimeout(10000)));
}

// ------------------------------------------------------------- bad input

TEST_F(CameraScreen, FramesInAnUnexpectedFormatAreDroppedAndTheScreenStaysUsable)
{
    // Frames in the invalid format never reach the detector, so no face is found and the
    // instruction never shows success.
    flow.camera->setDeliveredFormat(QImage::Format_Invalid);
    ASSERT_TRUE(present(false));
    ASSERT_TRUE(cameraRuns());
    QTest::qWait(300);
    EXPECT_FALSE(FlowHarness::text(*camera, "OverlayLabel") == "Ok, tire a foto!");
    EXPECT_EQ(flow.detector.framesDetected(), 0) << "a broken frame reached the detector";
    // Frames in another format that can be read are converted and analysed.
    flow.camera->setDeliveredFormat(QImage::Format_RGB888);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FlowHarness::text(*camera, "OverlayLabel") == "Ok, tire a foto!"; }, FlowHarness::scaledTimeout(10000)));
    ASSERT_TRUE(FlowHarness::click(*camera, "backButton"));
    EXPECT_EQ(delegate->events().size(), 1);
}

TEST_F(CameraScreen, LivenessPhotoWithoutDataIsDroppedAndTheRunStaysOnTheCamera)
{
    // The directions in the challenge start with up, so the first instruction is the turn-up
    // prompt.
    flow.service.enqueueAnswer(
        FaceServiceRoute::Challenge,
        ScriptedAnswer::withStatus(200, R"({"challenge_key":"k1","settings":{"directions":["up","left","down"],"challenge_type":"head_movement"},"status":"created"})"));
    ASSERT_TRUE(present(true));
    // The photo failure makes each capture come back without data. The screen logs it, sends no
    // challenge image and stays on top with its back button.
    flow.camera->setPhotoFailure("sensor busy");
    ASSERT_TRUE(QTest::qWaitFor([&] { return FlowHarness::text(*camera, "OverlayLabel") == turnInstruction(ChallengeStep::up); }, FlowHarness::scaledTimeout(10000)));
    flow.setPose(turnedFace(ChallengeStep::up));
    ASSERT_TRUE(flow.waitForLine("photo without data"));
    QTest::qWait(200);
    EXPECT_TRUE(flow.requests(FaceServiceRoute::ChallengeImage).isEmpty());
    EXPECT_EQ(flow.top(), camera);
    EXPECT_TRUE(FlowHarness::widget<QWidget>(*camera, "backButton")->isVisible());
    ASSERT_TRUE(FlowHarness::click(*camera, "backButton"));
}

TEST_F(CameraScreen, ManualPhotoWithoutDataLeavesTheReviewScreenWithAWayBack)
{
    ASSERT_TRUE(present(false));
    // In manual mode the review screen still opens after a failed photo, and its back button
    // returns to the camera.
    flow.camera->setPhotoFailure("sensor busy");
    ASSERT_TRUE(QTest::qWaitFor([&] { return FlowHarness::click(*camera, "takePictureButton"); }, FlowHarness::scaledTimeout(10000)));
    ASSERT_TRUE(flow.waitForTop<DisplayPictureViewController>());
    QTest::qWait(200);
    ASSERT_TRUE(FlowHarness::click(*flow.top(), "backButton"));
    ASSERT_TRUE(flow.waitForTop<CapturePictureViewController>());
    // An empty failure text clears the scripted failure, so the camera can stream again.
    flow.camera->setPhotoFailure(QString());
    EXPECT_TRUE(cameraRuns());
}

TEST_F(CameraScreen, ChallengeThatArrivesBeforeTheFormLoadedStartsTheCameraAtOnce)
{
    configuration = flow.configuration(true);
    controller = flow.controller(configuration);
    // The controller's screen is taken without presenting it, so the challenge can land before its
    // form is loaded.
    auto screen = std::dynamic_pointer_cast<CapturePictureViewController>(controller->getViewController());
    ASSERT_TRUE(screen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->currentChallenge() != nullptr; }, FlowHarness::scaledTimeout(10000)));
    EXPECT_FALSE(screen->isViewLoaded());
    EXPECT_TRUE(flow.hasLineContaining("before the camera screen was loaded"));

    // Presenting it afterwards starts the camera at once, with nothing pending, because the
    // challenge is already there.
    flow.host->present(screen, false);
    camera = screen;
    ASSERT_TRUE(cameraRuns());
    EXPECT_FALSE(screen->cameraStartPending());
    flow.setPose(centredFace());
    // Only the prefix of the turn instruction is compared, since the direction varies. The request
    // count below shows that no second challenge was asked for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return FlowHarness::text(*screen, "OverlayLabel").startsWith("Vire o rosto para"); }, FlowHarness::scaledTimeout(10000)));
    EXPECT_EQ(flow.requests(FaceServiceRoute::Challenge).size(), 1);
}

TEST_F(CameraScreen, CameraThatVanishesMidRunLeavesAWayOut)
{
    ASSERT_TRUE(present(false));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FlowHarness::text(*camera, "OverlayLabel") == "Ok, tire a foto!"; }, FlowHarness::scaledTimeout(10000)));
    // When the camera vanishes, streaming stops and a disconnect line is logged.
    flow.camera->vanish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !flow.camera->isStreaming(); }, FlowHarness::scaledTimeout(5000)));
    ASSERT_TRUE(flow.waitForLine("disconnected"));
    // The shutter now has nothing to photograph: the review screen gets no
    // picture and its back button returns.
    FlowHarness::click(*camera, "takePictureButton");
    // The shutter's click result is ignored. The review screen may or may not open within 2000 ms,
    // and only if it does is its back button pressed.
    if (flow.waitForTop<DisplayPictureViewController>(2000)) {
        ASSERT_TRUE(FlowHarness::click(*flow.top(), "backButton"));
        ASSERT_TRUE(flow.waitForTop<CapturePictureViewController>());
    }
    ASSERT_TRUE(FlowHarness::click(*camera, "backButton"));
    ASSERT_EQ(delegate->events().size(), 1);
    EXPECT_EQ(delegate->events().first().kind, RecordingDelegate::Event::Kind::cancelled);
}

TEST_F(CameraScreen, NoFrontCameraSaysSoAndTheBackButtonStillWorks)
{
    // The default front camera is cleared. The log line is expected only when the registry then
    // really answers no device.
    CaptureDeviceRegistry::setDefaultFrontCamera(nullptr);
    ASSERT_TRUE(present(false));
    // On a machine without cameras the registry answers none.
    if (!CaptureDeviceRegistry::defaultDevice(DeviceType::builtInWideAngleCamera, MediaType::video,
                                              DevicePosition::front)) {
        EXPECT_TRUE(flow.waitForLine("no front camera"));
    }
    ASSERT_TRUE(FlowHarness::click(*camera, "backButton"));
    // Pressing back still produces exactly one delegate event.
    EXPECT_EQ(delegate->events().size(), 1);
}
