// The minimum face size means the width of the head relative to the width of
// the upright picture: the head-width estimate keeps to heads measured by
// hand on the photos, and on selfies framed as the camera screen frames them
// (a portrait 720 x 1280 front-camera frame, the head at the oval's centre)
// the camera's minimum of 0.6 keeps heads from 60 % of the width up and drops
// them below, for frontal and turned faces and their mirror images.
#include "platform/vision/FaceDetector.h"
#include "platform/vision/HeadPose.h"
#include "platform/vision/LandmarkModel.h"
#include "support/TestPhotos.h"

#include <gtest/gtest.h>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>

#include <opencv2/imgproc.hpp>

#include <QFile>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>

namespace vorq::vision {
namespace {

using test::detectorOptions;
using test::modeName;
using test::PhotoExcerpt;

struct ReferenceHead {
    QPointF faceCentre; // the centre of dlib's face box
    double width;       // the head's width, in pixels
};

// The head of the one face of an upright picture as dlib itself places it,
// apart from the detector under test: dlib's own frontal face detector and
// its own shape_predictor at full resolution, the landmarks turned into a head
// width by the head model (headPose). Fails the test when the picture does
// not hold exactly one face.
std::optional<ReferenceHead> referenceHead(const QImage& picture, const std::string& name)
{
    static dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
    static const dlib::shape_predictor predictor = [] {
        dlib::shape_predictor loaded;
        dlib::deserialize(QFile::encodeName(defaultLandmarkModelPath()).toStdString()) >> loaded;
        return loaded;
    }();
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    const cv::Mat bgra(rgb.height(), rgb.width(), CV_8UC4, const_cast<uchar*>(rgb.constBits()),
                       size_t(rgb.bytesPerLine()));
    cv::Mat grey;
    cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
    const dlib::cv_image<unsigned char> image(grey);
    const std::vector<dlib::rectangle> boxes = detector(image, 1);
    if (boxes.size() != 1) {
        ADD_FAILURE() << name << ": dlib finds " << boxes.size() << " faces, 1 expected";
        return std::nullopt;
    }
    const dlib::full_object_detection shape = predictor(image, boxes.front());
    FaceLandmarks points;
    for (unsigned long i = 0; i < points.size(); ++i)
        points[i] = cv::Point2d(double(shape.part(i).x()), double(shape.part(i).y()));
    const dlib::rectangle& box = boxes.front();
    return ReferenceHead{QPointF((box.left() + box.right() + 1) / 2.0, (box.top() + box.bottom() + 1) / 2.0),
                         headPose(points, grey.size()).headWidth};
}

// The faces that the detector reports on a whole photo, found once per photo.
const std::vector<Face>& facesOfPhoto(const char* fileName)
{
    static std::map<std::string, std::vector<Face>> found;
    const auto known = found.find(fileName);
    if (known != found.end())
        return known->second;
    const QImage photo = test::testPhoto(QString::fromUtf8(fileName));
    std::vector<Face> faces;
    if (!photo.isNull())
        faces = faceDetector(detectorOptions(PerformanceMode::accurate, 0.1))
                    ->results(VisionImage{photo, ImageOrientation::up});
    return found.emplace(fileName, std::move(faces)).first->second;
}

TEST(VisionHeadWidth, theEstimateKeepsToTheHeadsMeasuredByHand)
{
    // Hair makes heads differ: the estimate cannot see it, so it reads heads
    // with hair tied back wider than they show and heads in loose curls
    // narrower. Over the measured heads it is right in the middle (the factor
    // headWidthPerFaceWidth is their median), and no head reads less than two
    // thirds or more than one and a half of what it shows.
    std::vector<double> ratios;
    std::ostringstream table;
    for (const test::MeasuredHead& head : test::measuredHeads()) {
        const std::vector<Face>& faces = facesOfPhoto(head.fileName);
        const auto found = std::find_if(faces.begin(), faces.end(),
                                        [&head](const Face& face) { return face.frame.contains(head.faceCentre); });
        ASSERT_NE(found, faces.end()) << head.name << ": no face found there";
        const double measured = head.right - head.left;
        const double ratio = measured / found->headWidth;
        ratios.push_back(ratio);
        table << "\n  " << head.name << ": measured " << measured << ", estimated " << found->headWidth;
        EXPECT_GT(ratio, 1 / 1.5) << head.name << ": measured " << measured << ", estimated " << found->headWidth;
        EXPECT_LT(ratio, 1.5) << head.name << ": measured " << measured << ", estimated " << found->headWidth;
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios[ratios.size() / 2];
    EXPECT_NEAR(median, 1.0, 0.03) << "median of measured / estimated" << table.str();
}

TEST(VisionHeadWidth, aUserWhoseHeadFillsTheOvalIsSeen)
{
    // The camera screen's oval is 80 % of the width. Each measured head, hair
    // and all, framed to span 80 % of a front-camera frame, is seen at the
    // camera's settings, heads in a mass of curls or long hair included (up
    // to a third wider than the estimate reads them). One head is wider
    // still, sample1 middle, in long loose hair and looking down, about 1.7
    // face widths wide: it reads about 0.57 at 80 %, below the minimum, and
    // is seen from 90 %.
    constexpr double ovalWidth = 0.8;
    constexpr double mostHair = 4.0 / 3.0; // measured / estimated
    for (const test::MeasuredHead& head : test::measuredHeads()) {
        const QImage photo = test::testPhoto(QString::fromUtf8(head.fileName));
        ASSERT_FALSE(photo.isNull()) << head.name;
        const std::vector<Face>& faces = facesOfPhoto(head.fileName);
        const auto inPhoto = std::find_if(faces.begin(), faces.end(),
                                          [&head](const Face& face) { return face.frame.contains(head.faceCentre); });
        ASSERT_NE(inPhoto, faces.end()) << head.name << ": no face found there";
        const double width = head.right - head.left;
        const double fraction = width / inPhoto->headWidth <= mostHair ? ovalWidth : 0.9;
        const QPointF centre((head.left + head.right) / 2, head.faceCentre.y());
        // The head and what is around it, without the neighbours' faces.
        const QRect around = QRectF(centre.x() - 0.7 * width, centre.y() - 0.9 * width, 1.4 * width, 1.8 * width)
                                 .toAlignedRect() & photo.rect();
        const QImage picture = test::selfie(photo.copy(around), centre - QPointF(around.topLeft()), width, fraction);
        const QImage stored = test::storedFor(picture, ImageOrientation::leftMirrored);
        for (const PerformanceMode mode : {PerformanceMode::fast, PerformanceMode::accurate}) {
            const std::vector<Face> found =
                faceDetector(detectorOptions(mode, 0.6))->results(VisionImage{stored, ImageOrientation::leftMirrored});
            std::ostringstream estimates;
            for (const Face& f : found)
                estimates << " " << f.headWidth / picture.width();
            EXPECT_EQ(found.size(), 1u) << head.name << ", head at " << fraction * 100 << " % of the width, "
                                        << modeName(mode) << " mode: heads reported at" << estimates.str()
                                        << " of the width";
        }
    }
}

TEST(VisionHeadWidth, aSelfieIsSeenFromAHeadOf60PercentOfTheWidthAndNotBelow)
{
    // The camera's settings (minimum face size 0.6) on front-camera frames,
    // stored as the front camera stores them (leftMirrored). Each face's head
    // width comes from dlib's own detector and landmarks at full resolution
    // on its excerpt, so the frames hold the head at the fraction named,
    // whatever the detector under test makes of it.
    const struct {
        const PhotoExcerpt* face;
        const char* how;
    } faces[] = {
        {&test::frontalFace(), "frontal"},
        {&test::faceTurnedLeft(), "turned about 30 degrees"},
        {&test::faceTurnedRight(), "turned about 20 degrees"},
        {&test::faceTurnedFarRight(), "turned about 37 degrees, the strongest turn of the photos"},
    };
    const struct {
        double head; // of the picture's width
        size_t faces;
    } framings[] = {{0.55, 0}, {0.6, 1}, {0.7, 1}, {0.8, 1}, {0.9, 1}};
    for (const auto& face : faces) {
        const QImage plain = test::excerpt(*face.face);
        ASSERT_FALSE(plain.isNull()) << face.face->name;
        for (const bool mirrored : {false, true}) {
            const QImage upright = mirrored ? plain.mirrored(true, false) : plain;
            const std::string name =
                std::string(face.face->name) + " (" + face.how + ")" + (mirrored ? ", mirrored" : "");
            const std::optional<ReferenceHead> head = referenceHead(upright, name);
            if (!head)
                continue;
            for (const auto& framing : framings) {
                const QImage picture = test::selfie(upright, head->faceCentre, head->width, framing.head);
                const QImage stored = test::storedFor(picture, ImageOrientation::leftMirrored);
                for (const PerformanceMode mode : {PerformanceMode::fast, PerformanceMode::accurate}) {
                    const std::vector<Face> found = faceDetector(detectorOptions(mode, 0.6))
                                                        ->results(VisionImage{stored, ImageOrientation::leftMirrored});
                    if (found.size() == framing.faces)
                        continue;
                    // What the detector made of the head, without the minimum.
                    std::ostringstream estimates;
                    for (const Face& f : faceDetector(detectorOptions(mode, 0.3))
                                             ->results(VisionImage{stored, ImageOrientation::leftMirrored}))
                        estimates << " " << f.headWidth / picture.width();
                    ADD_FAILURE() << name << ", head at " << framing.head * 100 << " % of the width, "
                                  << modeName(mode) << " mode: " << found.size() << " face(s) reported, "
                                  << framing.faces << " expected; heads estimated at" << estimates.str()
                                  << " of the width";
                }
            }
        }
    }
}

} // namespace
} // namespace vorq::vision
