// The landmark predictor is our re-implementation of dlib's shape_predictor
// (a faster layout of the same model, evaluated with the same arithmetic):
// on every face of the photos it must place dlib's own landmarks.
#include "platform/vision/LandmarkModel.h"
#include "platform/vision/LandmarkPredictor.h"
#include "support/TestPhotos.h"

#include <gtest/gtest.h>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>

#include <opencv2/imgproc.hpp>

#include <QFile>

#include <cmath>
#include <cstdlib>

namespace vorq::vision {
namespace {

cv::Mat greyOf(const QImage& picture)
{
    const cv::Mat bgra(picture.height(), picture.width(), CV_8UC4, const_cast<uchar*>(picture.constBits()),
                       size_t(picture.bytesPerLine()));
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    return grey;
}

TEST(VisionLandmarks, ourPredictorPlacesDlibsOwnLandmarksOnEveryFaceOfThePhotos)
{
    // Both add the same floats in the same order, so the landmarks agree to
    // the pixel. A point may come out one pixel apart where a float lands on
    // a rounding edge; any drift of the arithmetic (a changed order of sums,
    // a tree read wrongly, fused multiply-adds) moves many points, and the
    // mean distance shows it.
    constexpr double meanTolerance = 0.02; // pixels
    dlib::shape_predictor dlibPredictor;
    dlib::deserialize(QFile::encodeName(defaultLandmarkModelPath()).toStdString()) >> dlibPredictor;
    const std::shared_ptr<const LandmarkPredictor> ours = landmarkModel();
    dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();

    int faceCount = 0;
    for (const char* file : {"astronaut.png", "sample1.jpg", "sample2.jpg", "sample3.jpg", "sample5.jpg"}) {
        const QImage photo = test::testPhoto(QString::fromUtf8(file));
        ASSERT_FALSE(photo.isNull()) << file;
        for (const bool mirrored : {false, true}) {
            const cv::Mat grey = greyOf(mirrored ? photo.mirrored(true, false) : photo);
            const dlib::cv_image<unsigned char> image(grey);
            // The small astronaut photo is scanned enlarged, as dlib's
            // examples do, so that its face is found.
            const std::vector<dlib::rectangle> boxes = detector(image, grey.cols < 1000 ? 1 : 0);
            for (const dlib::rectangle& box : boxes) {
                const std::string name = std::string(file) + (mirrored ? " mirrored" : "") + ", face at ("
                                         + std::to_string(box.left()) + ", " + std::to_string(box.top()) + ")";
                const dlib::full_object_detection expected = dlibPredictor(image, box);
                const dlib::full_object_detection placed = (*ours)(image, box);
                ASSERT_EQ(placed.num_parts(), expected.num_parts()) << name;
                EXPECT_EQ(placed.get_rect(), expected.get_rect()) << name;
                double sum = 0;
                for (unsigned long i = 0; i < expected.num_parts(); ++i) {
                    const dlib::point a = placed.part(i), b = expected.part(i);
                    EXPECT_LE(std::abs(a.x() - b.x()), 1) << name << ", landmark " << i;
                    EXPECT_LE(std::abs(a.y() - b.y()), 1) << name << ", landmark " << i;
                    sum += std::hypot(double(a.x() - b.x()), double(a.y() - b.y()));
                }
                EXPECT_LE(sum / double(expected.num_parts()), meanTolerance) << name << ": mean distance";
                ++faceCount;
            }
        }
    }
    // Every face of the photos that dlib finds, each also mirrored: the
    // astronaut, three in sample1 (and a badge that dlib takes for one), one
    // in sample2, three in sample3 and five in sample5.
    EXPECT_GE(faceCount, 2 * 13);
}

} // namespace
} // namespace vorq::vision
