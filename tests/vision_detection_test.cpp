// Which faces the detector finds, and where: single faces, pictures without
// a face, group photos and every orientation. The camera's minimum face size
// is tested in vision_head_width_test.cpp.
#include "platform/vision/FaceDetector.h"
#include "support/TestPhotos.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace vorq::vision {
namespace {

using test::detectorOptions;
using test::modeName;
using test::PhotoExcerpt;

std::vector<Face> detect(const QImage& frame, FaceDetectorOptions options = {},
                         ImageOrientation orientation = ImageOrientation::up)
{
    return faceDetector(options)->results(VisionImage{frame, orientation});
}

TEST(VisionDetection, findsTheOneFaceOfEachFaceExcerptWhereItIs)
{
    for (const PerformanceMode mode : {PerformanceMode::fast, PerformanceMode::accurate}) {
        for (const PhotoExcerpt& excerpt : test::singleFaces()) {
            const QImage picture = test::excerpt(excerpt);
            ASSERT_FALSE(picture.isNull());
            const std::vector<Face> faces = detect(picture, detectorOptions(mode, 0.2));
            ASSERT_EQ(faces.size(), 1u) << excerpt.name << ", " << modeName(mode);
            // The excerpts are 2.5 face widths wide around the face.
            const QRectF frame = faces.front().frame;
            const double width = picture.width();
            EXPECT_NEAR(frame.center().x(), width / 2, 0.08 * width) << excerpt.name << ", " << modeName(mode);
            EXPECT_NEAR(frame.center().y(), width / 2, 0.08 * width) << excerpt.name << ", " << modeName(mode);
            EXPECT_NEAR(frame.width(), width / 2.5, 0.1 * width) << excerpt.name << ", " << modeName(mode);
        }
    }
}

QImage syntheticScene()
{
    // Round shapes, edges and a face-sized bright disc with two dark dots:
    // what a careless detector takes for a face.
    QImage scene(640, 480, QImage::Format_RGB32);
    QPainter painter(&scene);
    QLinearGradient sky(0, 0, 0, 480);
    sky.setColorAt(0, QColor(40, 60, 120));
    sky.setColorAt(1, QColor(200, 190, 170));
    painter.fillRect(scene.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(230, 200, 170));
    painter.drawEllipse(QRect(220, 120, 200, 240));
    painter.setBrush(QColor(30, 30, 30));
    painter.drawEllipse(QRect(270, 200, 24, 16));
    painter.drawEllipse(QRect(346, 200, 24, 16));
    painter.setBrush(QColor(90, 140, 60));
    painter.drawRect(QRect(0, 400, 640, 80));
    painter.drawRect(QRect(40, 250, 60, 150));
    return scene;
}

TEST(VisionDetection, findsNoFaceOnPicturesWithoutOne)
{
    std::vector<std::pair<std::string, QImage>> pictures;
    for (const PhotoExcerpt& excerpt : test::faceFreeExcerpts())
        pictures.emplace_back(excerpt.name, test::excerpt(excerpt));
    pictures.emplace_back("synthetic scene", syntheticScene());
    for (const auto& [name, picture] : pictures) {
        ASSERT_FALSE(picture.isNull()) << name;
        for (const PerformanceMode mode : {PerformanceMode::fast, PerformanceMode::accurate})
            EXPECT_TRUE(detect(picture, detectorOptions(mode, 0.1)).empty()) << name << ", " << modeName(mode);
    }
}

TEST(VisionDetection, countsTheFacesOfTheGroupPhotos)
{
    // Faces that a frontal detector is meant to find: sample2 also holds a
    // face in full profile and one bent down behind hair, which it is not.
    // A minimum of 0.08 of the width (about 150 pixels) is well below the
    // faces (180 to 260 pixels) and above a round badge on a sleeve in
    // sample1 that looks face-like at 105 pixels.
    const struct {
        const char* photo;
        size_t faces;
    } photos[] = {{"sample1.jpg", 3}, {"sample2.jpg", 1}, {"sample3.jpg", 3}};
    for (const auto& photo : photos) {
        const QImage picture = test::testPhoto(photo.photo);
        ASSERT_FALSE(picture.isNull());
        for (const PerformanceMode mode : {PerformanceMode::fast, PerformanceMode::accurate})
            EXPECT_EQ(detect(picture, detectorOptions(mode, 0.08)).size(), photo.faces)
                << photo.photo << ", " << modeName(mode);
    }
}

TEST(VisionDetection, readsEveryOrientationAsItsUprightPicture)
{
    const ImageOrientation orientations[] = {
        ImageOrientation::up, ImageOrientation::down, ImageOrientation::left, ImageOrientation::right,
        ImageOrientation::upMirrored, ImageOrientation::downMirrored, ImageOrientation::leftMirrored,
        ImageOrientation::rightMirrored};
    const char* names[] = {"up", "down", "left", "right", "upMirrored", "downMirrored", "leftMirrored", "rightMirrored"};
    for (const PhotoExcerpt* excerpt : {&test::frontalFace(), &test::faceTurnedRight()}) {
        // Not square, so that a swap of width and height shows.
        QImage upright = test::excerpt(*excerpt);
        ASSERT_FALSE(upright.isNull());
        upright = upright.copy(0, 0, upright.width(), upright.height() * 4 / 5);
        const std::vector<Face> expected = detect(upright, detectorOptions(PerformanceMode::fast, 0.2));
        ASSERT_EQ(expected.size(), 1u) << excerpt->name;
        for (size_t i = 0; i < std::size(orientations); ++i) {
            const QImage stored = test::storedFor(upright, orientations[i]);
            const std::vector<Face> faces =
                detect(stored, detectorOptions(PerformanceMode::fast, 0.2), orientations[i]);
            ASSERT_EQ(faces.size(), 1u) << excerpt->name << " stored " << names[i];
            const QRectF frame = faces.front().frame;
            const QRectF want = expected.front().frame;
            EXPECT_NEAR(frame.left(), want.left(), 4) << excerpt->name << " stored " << names[i];
            EXPECT_NEAR(frame.top(), want.top(), 4) << excerpt->name << " stored " << names[i];
            EXPECT_NEAR(frame.width(), want.width(), 4) << excerpt->name << " stored " << names[i];
            EXPECT_NEAR(faces.front().yaw, expected.front().yaw, 3) << excerpt->name << " stored " << names[i];
            EXPECT_NEAR(faces.front().pitch, expected.front().pitch, 3) << excerpt->name << " stored " << names[i];
        }
    }
}

} // namespace
} // namespace vorq::vision
