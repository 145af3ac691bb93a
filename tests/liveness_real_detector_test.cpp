// The frame analysis in manual mode with the real face detector on real
// photos: the shutter is offered only while exactly one face, big enough for
// the analysis's minimum face size, is in view.
#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"
#include "models/ChallengeObject.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextView.h"
#include "support/TestPhotos.h"
#include "viewControllers/ImageAnalysis.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <future>

using namespace vorq;

namespace {

// A portrait camera frame (480x640) filled by the astronaut's face: her head
// spans the whole width, well above the analysis's minimum of 0.6.
QImage selfie()
{
    const QImage photo = test::testPhoto("astronaut.png");
    if (photo.isNull())
        return {};
    const QRect aroundTheFace(223 - 60, 127 - 80, 120, 160);
    return photo.copy(aroundTheFace).scaled(480, 640, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(LivenessAnalysisRealDetector, ManualModeOffersTheShutterForOneFaceOnly)
{
    QWidget screen;
    auto analysis = ImageAnalysis::create(
        std::make_shared<ShapeLayer>(), std::make_shared<AudioPlayer>(), new TextView(&screen),
        new ImageView(&screen),
        std::make_shared<VorqIosFaceRecognitionConfiguration>(
            VorqIosFaceRecognitionEnvironment::Sandbox, "token", std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, false, AudioConfiguration::Enable, std::nullopt, std::nullopt),
        ChallengeObject::make("", {"", "", ""}));

    const QImage upright = selfie();
    const QImage faceFree = test::excerpt(test::faceFreeExcerpts().front());
    const struct {
        const char* what;
        vision::VisionImage frame;
        bool answer;
    } cases[] = {
        // As the front camera delivers it: stored sideways and mirrored.
        {"one face, front camera frame",
         {test::storedFor(upright, vision::ImageOrientation::leftMirrored), vision::ImageOrientation::leftMirrored},
         true},
        {"one face, upright", {upright, vision::ImageOrientation::up}, true},
        {"group photo (three faces, each a ninth of the width)", {test::testPhoto("sample1.jpg"), vision::ImageOrientation::up}, false},
        {"no face", {faceFree, vision::ImageOrientation::up}, false},
    };

    auto frames = DispatchQueue::serial("frame queue");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.frame.frame.isNull());
        // Manual mode never enters the main queue, so the test can simply
        // wait for the frame queue.
        std::promise<ImageAnalysis::Result> done;
        auto answer = done.get_future();
        frames->async([&done, &c, analysis] { done.set_value(analysis->execute(c.frame, false)); });
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const ImageAnalysis::Result result = answer.get();
        EXPECT_EQ(result.captureImage, c.answer);
        EXPECT_FALSE(result.step);
        EXPECT_FALSE(result.challenge);
        EXPECT_FALSE(result.shouldGenerateNewChallenge);
    }
}
