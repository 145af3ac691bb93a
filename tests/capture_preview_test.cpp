// The preview of the camera screen, the frame orientations it turns by, the
// device registry and the camera authorisation.

#include "capture_manual_camera.h"

#include "platform/capture/CameraAuthorization.h"
#include "platform/capture/CapturePreview.h"
#include "platform/capture/FrameOrientation.h"
#include "platform/capture/QtCameraDevice.h"
#include "platform/capture/ScriptedCamera.h"
#include "platform/dispatch/DispatchQueue.h"
#include "support/CameraAuthorizationDouble.h"
#include "support/TestPhotos.h"
#include "support/FlowHarness.h"

#include <QCoreApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

using namespace vorq;
using vision::ImageOrientation;
using vorq::test::ManualCamera;

namespace {

// Four quadrants of different colours and a gradient, so that every turn and
// mirror shows.
QImage quadrants(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, QColor(x < size.width() / 2 ? 250 : 10, y < size.height() / 2 ? 250 : 10,
                                             (x * 3 + y * 5) % 256));
    return image;
}

const ImageOrientation kAllOrientations[] = {
    ImageOrientation::up,         ImageOrientation::down,         ImageOrientation::left,
    ImageOrientation::right,      ImageOrientation::upMirrored,   ImageOrientation::downMirrored,
    ImageOrientation::leftMirrored, ImageOrientation::rightMirrored,
};

TEST(FrameOrientationTest, turnsStoredFramesUprightExactlyAndThePainterTransformAgrees)
{
    const QImage upright = quadrants({30, 20});
    for (ImageOrientation orientation : kAllOrientations) {
        SCOPED_TRACE(int(orientation));
        // Stored pixels made by the test photos' own turning, independent of ours.
        const QImage stored = test::storedFor(upright, orientation);
        EXPECT_EQ(uprightImage(stored, orientation), upright);
        EXPECT_EQ(storedImage(upright, orientation), stored);
        EXPECT_EQ(uprightSize(stored.size(), orientation), upright.size());

        // Painting through the transform gives the same picture, without a turned copy.
        QImage painted(upright.size(), QImage::Format_RGB32);
        painted.fill(Qt::black);
        QPainter painter(&painted);
        painter.setTransform(storedToUpright(stored.size(), orientation));
        painter.drawImage(0, 0, stored);
        painter.end();
        EXPECT_EQ(painted, upright);
    }
}

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        camera = std::make_shared<ManualCamera>();
        session = CaptureSession::create();
        session->addInput(CaptureDeviceInput::create(camera));
        session->startRunning();
    }
    void TearDown() override { session->stopRunning(); }
    std::shared_ptr<ManualCamera> camera;
    std::shared_ptr<CaptureSession> session;
};

TEST_F(PreviewTest, framesFromTheCameraThreadReachTheGuiThreadOneHandOverAtATime)
{
    CapturePreview preview(session);
    QSignalSpy changed(&preview, &CapturePreview::frameChanged);
    QImage last;
    // Five frames while the GUI thread is busy: only the newest is shown.
    std::thread cameraThread([&] {
        for (int i = 0; i < 5; ++i) {
            last = ManualCamera::picture(QColor(i * 40, 0, 0));
            camera->emitFrame(last);
        }
    });
    cameraThread.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(preview.shownFrameCount(), 1);
    EXPECT_EQ(preview.currentFrame().constBits(), last.constBits());

    camera->emitFrame(ManualCamera::picture(Qt::blue));
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(preview.shownFrameCount(), 2);
}

TEST_F(PreviewTest, aPreviewThatGoesWhileFramesAreOnTheirWayIsNeverCalled)
{
    auto preview = std::make_unique<CapturePreview>(session);
    camera->emitFrame(ManualCamera::picture(Qt::red)); // hand-over queued
    preview.reset();
    camera->emitFrame(ManualCamera::picture(Qt::green));
    QCoreApplication::processEvents(); // would touch the deleted preview
    SUCCEED();
}

TEST_F(PreviewTest, paintsTheUprightMirroredPictureWithAspectFillIntoItsFrame)
{
    // The front camera held upright: the picture is stored on its side and
    // shown through "left mirrored".
    const QImage upright = quadrants({360, 640});
    const QImage stored = storedImage(upright, ImageOrientation::leftMirrored);
    CapturePreview preview(session);
    preview.setVideoGravity(CapturePreview::VideoGravity::resizeAspectFill);
    ASSERT_TRUE(preview.hasConnection());
    preview.setVideoOrientation(CapturePreview::VideoOrientation::portrait);
    camera->emitFrame(stored);
    QCoreApplication::processEvents();
    EXPECT_EQ(preview.uprightImage(), upright);

    struct Case {
        CapturePreview::VideoGravity gravity;
        QRectF frame;
        QPoint probe;
        QColor expected;
    };
    const QColor topLeft(250, 250, 0), bottomRight(10, 10, 0);
    const Case cases[] = {
        // A wider view than the picture: fill scales to the width and cuts top and bottom.
        {CapturePreview::VideoGravity::resizeAspectFill, {0, 0, 400, 400}, {5, 5}, topLeft},
        {CapturePreview::VideoGravity::resizeAspectFill, {0, 0, 400, 400}, {394, 394}, bottomRight},
        // Fit leaves bars at the sides instead.
        {CapturePreview::VideoGravity::resizeAspect, {0, 0, 400, 400}, {5, 200}, Qt::white},
        // A view of the picture's proportions shows it whole, at an offset.
        {CapturePreview::VideoGravity::resizeAspectFill, {20, 40, 180, 320}, {24, 44}, topLeft},
        {CapturePreview::VideoGravity::resizeAspectFill, {20, 40, 180, 320}, {10, 30}, Qt::white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe.x() * 1000 + c.probe.y());
        preview.setVideoGravity(c.gravity);
        preview.setFrame(c.frame);
        QImage canvas(400, 400, QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        preview.paint(painter);
        painter.end();
        const QColor seen = canvas.pixelColor(c.probe);
        EXPECT_NEAR(seen.red(), c.expected.red(), 12) << seen.name().toStdString();
        EXPECT_NEAR(seen.green(), c.expected.green(), 12) << seen.name().toStdString();
    }
}

// The preview turns and scales each frame once and draws that picture 1:1
// until something changes: a new size of its frame rectangle (the view was
// resized), a device of another pixel ratio, or a new camera frame.
TEST_F(PreviewTest, staysAspectFilledWhenItsFrameChangesSizeAndShowsEachNewFrame)
{
    const QImage upright = quadrants({360, 640});
    CapturePreview preview(session);
    preview.setVideoGravity(CapturePreview::VideoGravity::resizeAspectFill);
    preview.setVideoOrientation(CapturePreview::VideoOrientation::portrait);
    camera->emitFrame(storedImage(upright, ImageOrientation::leftMirrored));
    QCoreApplication::processEvents();

    const QColor topLeft(250, 250, 0), topRight(10, 250, 0), bottomLeft(250, 10, 0), bottomRight(10, 10, 0);
    const QColor untouched(Qt::white);
    struct Probe {
        QPoint point;
        QColor expected;
    };
    struct Case {
        const char* name;
        QRectF frame;
        qreal pixelRatio;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        // Taller than the picture: cut at the sides.
        {"portrait", {0, 0, 200, 400}, 1,
         {{{4, 4}, topLeft}, {{195, 395}, bottomRight}, {{4, 395}, bottomLeft}, {{205, 4}, untouched}}},
        // Wider: cut at the top and bottom, the middle rows fill the height.
        {"landscape", {0, 0, 400, 200}, 1,
         {{{4, 4}, topLeft}, {{395, 4}, topRight}, {{4, 195}, bottomLeft}, {{4, 205}, untouched}}},
        // The same size elsewhere draws the same picture there.
        {"moved", {100, 150, 200, 400}, 1,
         {{{104, 154}, topLeft}, {{295, 545}, bottomRight}, {{95, 154}, untouched}}},
        // A device of twice the pixels per point.
        {"pixel ratio 2", {0, 0, 200, 400}, 2,
         {{{2, 2}, topLeft}, {{197, 397}, bottomRight}, {{4, 397}, bottomLeft}, {{203, 4}, untouched}}},
    };
    const auto paint = [&](const Case& c) {
        preview.setFrame(c.frame);
        QImage canvas((QSizeF(420, 600) * c.pixelRatio).toSize(), QImage::Format_RGB32);
        canvas.setDevicePixelRatio(c.pixelRatio);
        canvas.fill(untouched);
        QPainter painter(&canvas);
        preview.paint(painter);
        painter.end();
        return canvas;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage canvas = paint(c);
        for (const Probe& probe : c.probes) {
            const QColor seen = canvas.pixelColor((QPointF(probe.point) * c.pixelRatio).toPoint());
            EXPECT_NEAR(seen.red(), probe.expected.red(), 12) << probe.point.x() << "," << probe.point.y();
            EXPECT_NEAR(seen.green(), probe.expected.green(), 12) << probe.point.x() << "," << probe.point.y();
        }
    }

    // The next frame is shown at once, at the same size.
    EXPECT_NE(paint(cases[0]).pixelColor(100, 200), QColor(Qt::blue));
    QImage blue(upright.size(), QImage::Format_RGB32);
    blue.fill(Qt::blue);
    camera->emitFrame(storedImage(blue, ImageOrientation::leftMirrored));
    QCoreApplication::processEvents();
    EXPECT_EQ(paint(cases[0]).pixelColor(100, 200), QColor(Qt::blue));
}

// ---- Registry

TEST(CaptureDeviceRegistryTest, aRegisteredCameraIsTheDefaultFrontCameraUntilItIsCleared)
{
    auto scripted = ScriptedCamera::fromImages({ManualCamera::picture(Qt::red)});
    CaptureDeviceRegistry::setDefaultFrontCamera(scripted);
    EXPECT_EQ(CaptureDevice::defaultDevice(DeviceType::builtInWideAngleCamera, MediaType::video, DevicePosition::front),
              scripted);
    EXPECT_NE(CaptureDevice::defaultDevice(DeviceType::builtInWideAngleCamera, MediaType::video, DevicePosition::back),
              scripted);

    CaptureDeviceRegistry::setDefaultFrontCamera(nullptr);
    const auto system =
        CaptureDevice::defaultDevice(DeviceType::builtInWideAngleCamera, MediaType::video, DevicePosition::front);
    EXPECT_NE(system, scripted);
    // Whatever the machine has, the answer is a system camera or none.
    const auto devices = CaptureDeviceRegistry::systemDevices();
    if (devices.empty())
        EXPECT_EQ(system, nullptr) << "no camera on this machine, yet a front camera was answered";
}

// A QtMultimedia camera that is not (or no longer) there: a readable error at
// the input, and photos answered from the frame the session hands over.
TEST(CaptureDeviceRegistryTest, aSystemCameraThatIsGoneIsRefusedWithAReadableError)
{
    auto gone = std::make_shared<QtCameraDevice>(QCameraDevice());
    try {
        CaptureDeviceInput::create(gone);
        ADD_FAILURE() << "an input was made of a camera that is not there";
    } catch (const CaptureError& error) {
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("no longer connected")))
            << error.localizedDescription().toStdString();
    }
    const QImage frame = ManualCamera::picture(Qt::red);
    std::optional<QImage> answered;
    gone->capturePhoto(frame, [&](QImage image, std::optional<CaptureError> error) {
        EXPECT_FALSE(error.has_value());
        answered = image;
    });
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->constBits(), frame.constBits());
}

// ---- Authorisation

TEST(CameraAuthorizationTest, theDesktopAuthorisesAndAnswersRequestsOnceOffTheCallingThread)
{
    setCameraAuthorizationProvider(nullptr);
    EXPECT_EQ(authorizationStatus(MediaType::video), AuthorizationStatus::authorized);
    std::atomic<int> answers{0};
    std::atomic<bool> granted{false};
    std::atomic<QThread*> thread{nullptr};
    requestAccess(MediaType::video, [&](bool answer) {
        granted = answer;
        thread = QThread::currentThread();
        ++answers;
    });
    // The answer comes on another thread, which may run it before or after
    // the request returns; only the thread tells that it was not inside it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.load() == 1; }, vorq::test::FlowHarness::scaledTimeout(5000)));
    QTest::qWait(20);
    EXPECT_EQ(answers.load(), 1);
    EXPECT_TRUE(granted.load());
    EXPECT_NE(thread.load(), QThread::currentThread());
}

TEST(CameraAuthorizationTest, theDoubleAnswersAsToldAndSettlesTheStatus)
{
    struct Case {
        bool granted;
        AuthorizationStatus after;
    };
    for (const Case& c : {Case{true, AuthorizationStatus::authorized}, Case{false, AuthorizationStatus::denied}}) {
        SCOPED_TRACE(c.granted);
        auto authorisation = std::make_shared<test::CameraAuthorizationDouble>();
        setCameraAuthorizationProvider(authorisation);
        authorisation->setAnswer(test::CameraAuthorizationDouble::Answer::hold);
        authorisation->setAnswerQueue(DispatchQueue::main());
        EXPECT_EQ(authorizationStatus(MediaType::video), AuthorizationStatus::notDetermined);
        std::optional<bool> answer;
        requestAccess(MediaType::video, [&](bool granted) { answer = granted; });
        EXPECT_EQ(authorisation->heldRequestCount(), 1);
        EXPECT_EQ(authorisation->answerHeldRequests(c.granted), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, vorq::test::FlowHarness::scaledTimeout(5000)));
        EXPECT_EQ(*answer, c.granted);
        EXPECT_EQ(authorizationStatus(MediaType::video), c.after);
        EXPECT_EQ(authorisation->requestCount(), 1);
    }
    setCameraAuthorizationProvider(nullptr);
    for (auto status : {AuthorizationStatus::notDetermined, AuthorizationStatus::restricted, AuthorizationStatus::denied,
                        AuthorizationStatus::authorized})
        EXPECT_EQ(authorizationStatusFromString(toString(status)), status);
}

} // namespace
