// A manual run with the real face detector: the scripted camera plays real
// photos, each placed in a portrait front-camera frame so that the head fills
// the oval, and the shutter, enabled by the detector, leads to the review
// screen with the photo.
#include "support/FlowHarness.h"
#include "support/TestPhotos.h"

#include "platform/ui/ImageView.h"
#include "viewControllers/CapturePictureViewController.h"
#include "viewControllers/DisplayPictureViewController.h"

#include <QAbstractButton>
#include <gtest/gtest.h>

using namespace vorq;
using namespace vorq::test;

TEST(RealDetectorFlow, ManualRunFromRealPhotosToTheReviewScreen)
{
    const struct {
        const PhotoExcerpt& photo;
    } photos[] = {{frontalFace()}, {faceTurnedRight()}};
    for (const auto& entry : photos) {
        SCOPED_TRACE(entry.photo.name);
        FlowHarness flow;
        // The real detector answers, not the scripted one.
        vision::setFaceDetectorProvider({});
        const QImage face = excerpt(entry.photo);
        ASSERT_FALSE(face.isNull());
        flow.useCamera(ScriptedCamera::fromImages({placedOn(face, int(0.7 * 2.5 * 720), QSize(720, 1280))}));

        auto controller = flow.controller(flow.configuration(false));
        flow.host->present(controller->getViewController(), false);
        auto camera = flow.topAs<CapturePictureViewController>();
        ASSERT_TRUE(camera);
        auto* shutter = FlowHarness::widget<QAbstractButton>(*camera, "takePictureButton");
        // The first frame loads the landmark model (about a second).
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return shutter->isEnabled() && FlowHarness::text(*camera, "OverlayLabel") == "Ok, tire a foto!"; },
            FlowHarness::scaledTimeout(20000)))
            << "the detector never saw the one face; the text reads "
            << FlowHarness::text(*camera, "OverlayLabel").toStdString();
        ASSERT_TRUE(FlowHarness::click(*camera, "takePictureButton"));
        ASSERT_TRUE(flow.waitForTop<DisplayPictureViewController>());
        auto* picture = FlowHarness::widget<ImageView>(*flow.top(), "pictureUIImageView");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !picture->image().isNull(); }, FlowHarness::scaledTimeout(5000)));
        // The review screen shows the portrait photo.
        EXPECT_GT(picture->image().height(), picture->image().width());
    }
}
