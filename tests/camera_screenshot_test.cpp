// Pictures of the camera screen for people to look at: manual mode with a
// face in view and without, a liveness prompt with its arrow, and the loading
// state after the final photo, at each portrait size. Saved as PNG under
// <build>/screenshots. In each picture with the camera on, the instruction
// and the liveness arrow must be whole and clear of the oval's outline, the
// instruction also of the shutter.
#include "screens_support.h"
#include "support/FlowHarness.h"
#include "support/TestPhotos.h"

#include "models/ChallengeObject.h"
#include "viewControllers/CapturePictureViewController.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace vorq;
using namespace vorq::test;

namespace {

class CameraScreenshots : public ::testing::TestWithParam<QSize> {
protected:
    void SetUp() override
    {
        // A real face that fills the oval, as the camera would see it.
        const QImage face = excerpt(frontalFace());
        ASSERT_FALSE(face.isNull());
        flow.useCamera(ScriptedCamera::fromImages({placedOn(face, int(0.7 * 2.5 * 720), QSize(720, 1280))}));
        // The mask is laid out when the camera starts: the size comes first.
        flow.window.resize(GetParam());
        flow.host->setGeometry(flow.window.rect());
    }

    void present(bool liveness)
    {
        controller = flow.controller(flow.configuration(liveness));
        flow.host->present(controller->getViewController(), false);
        camera = flow.topAs<CapturePictureViewController>();
        ASSERT_TRUE(camera);
        ASSERT_TRUE(QTest::qWaitFor([&] { return flow.camera->isStreaming(); }, FlowHarness::scaledTimeout(10000)));
    }

    // `cameraShown`: the picture of the camera is on screen (not the
    // loading state), so the oval's centre shows the face and the
    // instruction is up.
    void save(const QString& name, bool cameraShown = true)
    {
        QTest::qWait(150); // a few frames of the preview
        const QImage shot = flow.window.grab().toImage();
        const QString folder = QStringLiteral(VORQ_SCREENSHOT_DIR);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QSize size = GetParam();
        const QString path =
            QDir(folder).filePath(QStringLiteral("%1_%2x%3.png").arg(name).arg(size.width()).arg(size.height()));
        ASSERT_TRUE(shot.save(path)) << path.toStdString();
        if (cameraShown) // the preview is painted
            EXPECT_GT(shot.pixelColor(shot.width() / 2, shot.height() / 2).lightness(), 20);
        const auto shown = [&](const char* name) {
            return FlowHarness::widget<QWidget>(*camera, name)->isVisible();
        };
        EXPECT_EQ(shown("loadingTextLabel"), !cameraShown);
        EXPECT_EQ(shown("activityIndicator"), !cameraShown);
        if (cameraShown)
            expectInstructionReadable();
    }

    // The instruction, and in liveness mode the arrow, whole on screen and
    // off the oval's outline; the instruction also off the shutter, the
    // arrow off the back button.
    void expectInstructionReadable()
    {
        auto* imageView = FlowHarness::widget<QWidget>(*camera, "cameraUIImageView");
        auto* text = FlowHarness::widget<QWidget>(*camera, "OverlayLabel");
        EXPECT_TRUE(textClearOfOvalOutline(*text, *imageView));
        EXPECT_TRUE(wholeInWindow(*text));
        const auto boxOf = [](QWidget* widget) { return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()); };
        auto* ring = FlowHarness::widget<QWidget>(*camera, "outerRingButton");
        if (ring->isVisible()) {
            const QRect glyphs = boundingBox(paintedTextPixels(*text));
            EXPECT_FALSE(glyphs.intersects(boxOf(ring))) << "the instruction runs into the shutter";
        }
        auto* arrow = FlowHarness::widget<QWidget>(*camera, "arrow");
        const QList<QPoint> arrowPixels = paintedTextPixels(*arrow);
        if (arrow->isVisible() && !arrowPixels.isEmpty()) {
            EXPECT_TRUE(textClearOfOvalOutline(*arrow, *imageView));
            EXPECT_TRUE(wholeInWindow(*arrow));
            EXPECT_FALSE(boundingBox(arrowPixels).intersects(boxOf(FlowHarness::widget<QWidget>(*camera, "backButton"))))
                << "the arrow runs into the back button";
        }
    }

    QString instruction() const { return FlowHarness::text(*camera, "OverlayLabel"); }

    FlowHarness flow;
    std::shared_ptr<VorqIosFaceRecognitionController> controller;
    std::shared_ptr<CapturePictureViewController> camera;
};

} // namespace

TEST_P(CameraScreenshots, ManualModeWithOneFaceAndWithout)
{
    present(false);
    flow.setPose(centredFace());
    ASSERT_TRUE(QTest::qWaitFor([&] { return instruction() == "Ok, tire a foto!"; }, FlowHarness::scaledTimeout(10000)));
    save("camera_manual_one_face");
    flow.setPose(noFace());
    ASSERT_TRUE(QTest::qWaitFor([&] { return instruction() == "Posicione seu rosto dentro das marcas"; }, FlowHarness::scaledTimeout(10000)));
    save("camera_manual_no_face");
}

TEST_P(CameraScreenshots, LivenessPromptAndLoadingState)
{
    flow.service.enqueueAnswer(
        FaceServiceRoute::Challenge,
        ScriptedAnswer::withStatus(200, R"({"challenge_key":"shot","settings":{"directions":["left","up","right"],"challenge_type":"head_movement"},"status":"created"})"));
    present(true);
    flow.setPose(centredFace());
    ASSERT_TRUE(QTest::qWaitFor([&] { return instruction() == turnInstruction(ChallengeStep::left); }, FlowHarness::scaledTimeout(10000)));
    QTest::qWait(600); // the arrow's second picture
    save("camera_liveness_prompt");

    // Through the three turns to the final photo, whose answer is held.
    for (int photo = 0; photo < 3; ++photo)
        flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer{});
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer::delayed(3.0));
    const ChallengeStep turns[] = {ChallengeStep::left, ChallengeStep::up, ChallengeStep::right};
    for (int turn = 0; turn < 3; ++turn) {
        flow.setPose(centredFace());
        ASSERT_TRUE(QTest::qWaitFor([&] { return instruction() == turnInstruction(turns[turn]); }, FlowHarness::scaledTimeout(10000)));
        flow.setPose(turnedFace(turns[turn]));
        ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::ChallengeImage, turn + 1));
    }
    flow.setPose(centredFace());
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::ChallengeImage, 4));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return FlowHarness::widget<QWidget>(*camera, "loadingTextLabel")->isVisible(); }, FlowHarness::scaledTimeout(5000)));
    save("camera_liveness_loading", false);
}

INSTANTIATE_TEST_SUITE_P(PortraitSizes, CameraScreenshots, ::testing::ValuesIn(kPortraitSizes),
                         [](const ::testing::TestParamInfo<QSize>& size) {
                             return QStringLiteral("%1x%2").arg(size.param.width()).arg(size.param.height()).toStdString();
                         });
