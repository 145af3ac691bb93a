// Head pose on real faces: frontal faces read about zero, mirrored faces flip
// their yaw and keep their pitch, turned faces read the sign of their turn.
// Yaw is negative when the nose points to the picture's left side; pitch is
// positive when the head turns up.
#include "platform/vision/FaceDetector.h"
#include "support/TestPhotos.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorq::vision {
namespace {

using test::detectorOptions;
using test::PhotoExcerpt;

// The one face of a picture; fails the test (and answers NaN angles) when
// there is not exactly one.
Face onlyFace(const QImage& stored, const std::string& name,
              FaceDetectorOptions settings = detectorOptions(PerformanceMode::fast, 0.2),
              ImageOrientation orientation = ImageOrientation::up)
{
    const std::vector<Face> faces = faceDetector(settings)->results(VisionImage{stored, orientation});
    if (faces.size() != 1) {
        ADD_FAILURE() << name << ": " << faces.size() << " faces found, 1 expected";
        return Face{{}, std::nan(""), std::nan("")};
    }
    return faces.front();
}

TEST(VisionPose, frontalFacesReadCentred)
{
    // Centred, as the liveness analysis judges it: |yaw| < 5, |pitch| < 10.
    const QImage face = test::excerpt(test::frontalFace());
    const QImage photo = test::testPhoto(QStringLiteral("astronaut.png"));
    ASSERT_FALSE(face.isNull());
    ASSERT_FALSE(photo.isNull());
    const QImage portrait = test::placedOn(face, int(0.7 * 2.5 * 720), QSize(720, 1280));
    const struct {
        const char* name;
        QImage stored;
        FaceDetectorOptions settings;
        ImageOrientation orientation;
    } cases[] = {
        {"astronaut excerpt, fast", face, detectorOptions(PerformanceMode::fast, 0.2), ImageOrientation::up},
        {"astronaut excerpt, accurate", face, detectorOptions(PerformanceMode::accurate, 0.2), ImageOrientation::up},
        {"astronaut mirrored", face.mirrored(true, false), detectorOptions(PerformanceMode::fast, 0.2),
         ImageOrientation::up},
        {"astronaut photo, face off-centre", photo, detectorOptions(PerformanceMode::fast, 0.1), ImageOrientation::up},
        {"astronaut in a front-camera frame, camera settings",
         test::storedFor(portrait, ImageOrientation::leftMirrored), detectorOptions(PerformanceMode::fast, 0.6),
         ImageOrientation::leftMirrored},
    };
    for (const auto& c : cases) {
        const Face found = onlyFace(c.stored, c.name, c.settings, c.orientation);
        EXPECT_LT(std::abs(found.yaw), 5.0) << c.name << ": yaw " << found.yaw;
        EXPECT_LT(std::abs(found.pitch), 10.0) << c.name << ": pitch " << found.pitch;
    }
}

TEST(VisionPose, mirroredFacesFlipTheirYawAndKeepTheirPitch)
{
    // The landmarks of a mirrored face are not exactly the mirror of the
    // original's, so the angles agree within a tolerance, not exactly.
    constexpr double yawTolerance = 7.0;
    constexpr double pitchTolerance = 7.0;
    for (const PhotoExcerpt& excerpt : test::singleFaces()) {
        const QImage picture = test::excerpt(excerpt);
        ASSERT_FALSE(picture.isNull());
        const Face original = onlyFace(picture, excerpt.name);
        const Face mirrored = onlyFace(picture.mirrored(true, false), std::string(excerpt.name) + " mirrored");
        EXPECT_NEAR(mirrored.yaw, -original.yaw, yawTolerance)
            << excerpt.name << ": yaw " << original.yaw << ", mirrored " << mirrored.yaw;
        EXPECT_NEAR(mirrored.pitch, original.pitch, pitchTolerance)
            << excerpt.name << ": pitch " << original.pitch << ", mirrored " << mirrored.pitch;
        if (std::abs(original.yaw) > 10.0) {
            EXPECT_LT(original.yaw * mirrored.yaw, 0.0)
                << excerpt.name << ": yaw " << original.yaw << ", mirrored " << mirrored.yaw;
        }
    }
}

TEST(VisionPose, turnedFacesReadTheSignOfTheirTurn)
{
    // Held well clear of the centred range.
    constexpr double clearlyTurned = 15.0;
    const QImage left = test::excerpt(test::faceTurnedLeft());
    const QImage right = test::excerpt(test::faceTurnedRight());
    ASSERT_FALSE(left.isNull());
    ASSERT_FALSE(right.isNull());
    EXPECT_LT(onlyFace(left, test::faceTurnedLeft().name).yaw, -20.0) << test::faceTurnedLeft().name;
    EXPECT_GT(onlyFace(left.mirrored(true, false), "sample1 left, mirrored").yaw, 20.0);
    EXPECT_GT(onlyFace(right, test::faceTurnedRight().name).yaw, clearlyTurned);
    EXPECT_LT(onlyFace(right.mirrored(true, false), "sample3 right, mirrored").yaw, -clearlyTurned);
}

TEST(VisionPose, aFaceTurnedClearlySidewaysPassesTheTurnThresholdAndItsMirrorTheOpposite)
{
    // The liveness analysis takes a yaw beyond 32 degrees either way for a
    // turn. This face reads about 37.
    constexpr double turnThreshold = 32.0;
    const PhotoExcerpt& turned = test::faceTurnedFarRight();
    const QImage picture = test::excerpt(turned);
    ASSERT_FALSE(picture.isNull());
    for (const PerformanceMode mode : {PerformanceMode::fast, PerformanceMode::accurate}) {
        const char* modeName = mode == PerformanceMode::fast ? "fast" : "accurate";
        const Face plain = onlyFace(picture, turned.name, detectorOptions(mode, 0.2));
        const Face mirrored = onlyFace(picture.mirrored(true, false), std::string(turned.name) + " mirrored",
                                       detectorOptions(mode, 0.2));
        EXPECT_GT(plain.yaw, turnThreshold) << turned.name << ", " << modeName;
        EXPECT_LT(mirrored.yaw, -turnThreshold) << turned.name << " mirrored, " << modeName;
    }
}

TEST(VisionPose, aUserTurningToTheirOwnLeftReadsNegativeYawThroughTheFrontCamera)
{
    // The woman of sample1, left, turned to her own left would show in a
    // plain photo with her nose to the picture's right: the mirror of the
    // excerpt. The front camera stores that plain view (turned for a
    // portrait-held phone) and marks it leftMirrored, so the upright picture
    // is the mirror image the user sees, nose to the left.
    const QImage excerpt = test::excerpt(test::faceTurnedLeft());
    ASSERT_FALSE(excerpt.isNull());
    const QImage& screen = excerpt; // the mirror of her plain view
    const QImage stored = test::storedFor(screen, ImageOrientation::leftMirrored);
    const Face found = onlyFace(stored, "sample1 left turned to her own left, front camera",
                                detectorOptions(PerformanceMode::fast, 0.2), ImageOrientation::leftMirrored);
    EXPECT_LT(found.yaw, -20.0);
}

TEST(VisionPose, aHeadTiltedToTheShoulderDoesNotReadAsATurn)
{
    // sample1, right: the head leans about 30 degrees towards a shoulder
    // while the face looks into the camera.
    const PhotoExcerpt& tilted = test::singleFaces()[2];
    const QImage picture = test::excerpt(tilted);
    ASSERT_FALSE(picture.isNull());
    const Face found = onlyFace(picture, tilted.name);
    EXPECT_LT(std::abs(found.yaw), 10.0) << tilted.name << ": yaw " << found.yaw;
    EXPECT_LT(std::abs(found.pitch), 15.0) << tilted.name << ": pitch " << found.pitch;
}

TEST(VisionPose, facesLookingUpOrDownReadTheSignOfTheirPitch)
{
    const PhotoExcerpt& lookingDown = test::singleFaces()[4]; // sample2, right
    const QImage down = test::excerpt(lookingDown);
    ASSERT_FALSE(down.isNull());
    const Face found = onlyFace(down, lookingDown.name);
    EXPECT_LT(found.pitch, -15.0) << lookingDown.name << ": pitch " << found.pitch;
    const Face upsideDown = onlyFace(test::storedFor(down, ImageOrientation::downMirrored),
                                     std::string(lookingDown.name) + " stored downMirrored",
                                     detectorOptions(PerformanceMode::fast, 0.2), ImageOrientation::downMirrored);
    EXPECT_LT(upsideDown.pitch, -15.0) << lookingDown.name << " stored downMirrored: pitch " << upsideDown.pitch;

    // Raised clear of the centred range (it reads about 14), in the plain
    // picture, its mirror image and a frame that must be turned upright.
    const PhotoExcerpt& lookingUp = test::faceLookingUp();
    const QImage up = test::excerpt(lookingUp);
    ASSERT_FALSE(up.isNull());
    const struct {
        const char* how;
        QImage stored;
        ImageOrientation orientation;
    } cases[] = {
        {"as it is", up, ImageOrientation::up},
        {"mirrored", up.mirrored(true, false), ImageOrientation::up},
        {"stored rightMirrored", test::storedFor(up, ImageOrientation::rightMirrored), ImageOrientation::rightMirrored},
    };
    for (const auto& c : cases) {
        const Face face = onlyFace(c.stored, std::string(lookingUp.name) + " " + c.how,
                                   detectorOptions(PerformanceMode::fast, 0.2), c.orientation);
        EXPECT_GT(face.pitch, 10.0) << lookingUp.name << " " << c.how << ": pitch " << face.pitch;
    }
}

} // namespace
} // namespace vorq::vision
