// Whole manual runs: the shutter enabled while one face is in view, the
// photo handed to the review screen, sent from there, and the run ending on
// the success or the error screen.
#include "support/FlowDelegate.h"
#include "support/FlowHarness.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/ShapeLayer.h"
#include "viewControllers/CapturePictureViewController.h"
#include "viewControllers/DisplayPictureViewController.h"
#include "viewControllers/ErrorViewController.h"
#include "viewControllers/SuccessViewController.h"

#include <QAbstractButton>
#include <QLabel>
#include <gtest/gtest.h>

using namespace vorq;
using namespace vorq::test;

namespace {

// Fixture for manual runs. configuration(false) selects manual mode, which never requests a
// challenge.
class ManualFlow : public ::testing::Test {
protected:
    void start()
    {
        controller = flow.controller(flow.configuration(false));
        controller->setDelegate(delegate);
        flow.host->present(controller->getViewController(), false);
        // Kept so later checks can read the camera screen's widgets after other screens cover it.
        camera = flow.topAs<CapturePictureViewController>();
        ASSERT_TRUE(camera);
    }

    QAbstractButton* shutter() const { return FlowHarness::widget<QAbstractButton>(*camera, "takePictureButton"); }
    QString instruction() const { return FlowHarness::text(*camera, "OverlayLabel"); }

    // Waits for the manual answer of a pose: outline, text and shutter.
    bool waitForAnswer(bool oneFace)
    {
        // Passes only when both the shutter's enabled state and the overlay text match the
        // expected one-face answer.
        return QTest::qWaitFor(
            [&] {
                return shutter()->isEnabled() == oneFace
                       && instruction() == (oneFace ? QString("Ok, tire a foto!")
                                                    : QString("Posicione seu rosto dentro das marcas"));
            },
            10000);
    }

    FlowHarness flow;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VorqIosFaceRecognitionController> controller;
    std::shared_ptr<CapturePictureViewController> camera;
};

} // namespace

TEST_F(ManualFlow, ShutterFollowsTheFacesInView)
{
    start();
    EXPECT_TRUE(shutter()->isVisible());
    EXPECT_TRUE(FlowHarness::widget<QWidget>(*camera, "outerRingButton")->isVisible());

    // The poses alternate, so each change must flip the shutter and the text.
    const struct {
        const char* pose;
        std::vector<vision::Face> faces;
        bool oneFace;
    } poses[] = {{"one face", centredFace(), true}, {"no face", noFace(), false},
                 {"two faces", twoFaces(), false}, {"one face again", centredFace(), true}};
    for (const auto& pose : poses) {
        SCOPED_TRACE(pose.pose);
        flow.setPose(pose.faces);
        ASSERT_TRUE(waitForAnswer(pose.oneFace));
    }
    // A failing detector reads as no face.
    flow.setPose(std::nullopt);
    ASSERT_TRUE(waitForAnswer(false));
    EXPECT_TRUE(flow.hasLineContaining("Failed to detect faces with error: no scripted frame left."));
    // Manual mode sends nothing until the shutter is pressed.
    EXPECT_TRUE(flow.service.requests().isEmpty()) << "manual mode talked to the service before the shutter";
}

TEST_F(ManualFlow, ShutterToReviewToSuccess)
{
    start();
    // shootAndSend must lead to the review screen.
    ASSERT_TRUE(std::dynamic_pointer_cast<DisplayPictureViewController>(flow.shootAndSend()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !flow.camera->isStreaming(); }, FlowHarness::scaledTimeout(5000)))
        << "the camera still runs behind the review screen";
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::Image, 1));
    // The picture sent is the upright, portrait photo.
    const QImage sent = QImage::fromData(QByteArray::fromBase64(
        flow.requests(FaceServiceRoute::Image).first().json().value("image").toString().toLatin1()));
    // The sent photo is 720 by 1280: portrait and upright.
    EXPECT_EQ(sent.size(), QSize(720, 1280));
    ASSERT_TRUE(flow.waitForTop<SuccessViewController>());
    ASSERT_TRUE(FlowHarness::click(*flow.top(), "nextButton"));
    ASSERT_EQ(delegate->events().size(), 1);
    EXPECT_TRUE(delegate->events().first().results.FaceRecognitionKey);
    // The delegate must be called on the GUI thread.
    EXPECT_TRUE(delegate->events().first().onGuiThread);
    // Manual mode never asks for a challenge.
    EXPECT_TRUE(flow.requests(FaceServiceRoute::Challenge).isEmpty());

    // Back from the success screen: camera screen again, camera restarted.
    const int opens = flow.camera->openCount();
    ASSERT_TRUE(FlowHarness::click(*flow.top(), "backButton"));
    ASSERT_TRUE(flow.waitForTop<CapturePictureViewController>());
    // A rise in openCount shows the camera was reopened, not merely left running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return flow.camera->openCount() > opens && flow.camera->isStreaming(); }, FlowHarness::scaledTimeout(10000)));
}

TEST_F(ManualFlow, ShutterToReviewToErrorAndTryAgain)
{
    // Status 422 with image status close_face selects the too-close text.
    flow.service.enqueueAnswer(FaceServiceRoute::Image,
                               ScriptedAnswer::withStatus(422, R"({"image_status":"close_face"})"));
    start();
    ASSERT_TRUE(flow.shootAndSend());
    ASSERT_TRUE(flow.waitForTop<ErrorViewController>());
    EXPECT_EQ(FlowHarness::text(*flow.top(), "fullTextLabel"),
              QString("Seu rosto está muito perto! Afaste-se da câmera."));
    EXPECT_TRUE(delegate->events().isEmpty());

    // Next on the error screen tries again.
    ASSERT_TRUE(FlowHarness::click(*flow.top(), "nextButton"));
    ASSERT_TRUE(flow.waitForTop<CapturePictureViewController>());
    // A centred face must enable the shutter again on the reopened camera.
    flow.setPose(centredFace());
    EXPECT_TRUE(waitForAnswer(true)) << "the camera did not come back after trying again";
}
