// dlib's detector is header templates, compiled here. At the build's -O2 GCC
// leaves its inner loops (HOG filter rows) unvectorised; at -O3 the scanner
// runs about 1.4 times as fast (measured on the benchmark's frames). It stays
// at the baseline instruction set: a second copy built for AVX2 would share
// the names of dlib's template functions with this one, and the linker could
// keep either copy for both callers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "platform/vision/DlibFaceDetector.h"

#include "platform/vision/FrontalFaceModel.h"
#include "platform/vision/HeadPose.h"
#include "platform/vision/LandmarkModel.h"
#include "platform/vision/LandmarkPredictor.h"
#include "platform/vision/OrientedFrame.h"
#include "platform/vision/SerialImageOps.h"
#include "platform/vision/StoppableInput.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>

#include <opencv2/imgproc.hpp>

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <istream>
#include <sstream>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN,
              "32-bit QImage formats are read as B G R A bytes, which holds on little-endian machines");

namespace vorq::vision {
namespace {

// Each level of dlib's scan pyramid is 5/6 of the one before, so reported
// face boxes come in steps of 6/5. The full-size level reports 73-pixel boxes;
// faces well below that size (down to about 50 pixels) also land there, since
// no finer level exists to place them on, so its boxes size faces poorly.
constexpr double pyramidStep = 6.0 / 5.0;
// Accurate mode scans four pyramid steps finer than fast mode (about twice
// the width), so that its smallest box is still a whole number of steps.
constexpr int accurateSteps = 4;
// Landmarks placed on a face of this width are about as good as at full
// resolution (on the test faces at 400 pixels the angles move by 2 degrees
// at most), at a fraction of the cost of converting the whole face.
constexpr double landmarkFaceWidth = 200.0;
// The landmarks reach a little beyond the face box (the jaw line, the brows).
constexpr double landmarkMargin = 0.25;
// A face is reported when its head is estimated at no less than this share
// of the minimum, so that a head at the minimum is never dropped: the
// estimate of one face wavers between framings, resolutions and mirror
// images (on most test faces, placed in camera frames from 50 to 100 % of
// the width, within 2 % of dlib's own landmarks at full resolution; a face
// looking down behind loose hair by up to 15 %).
constexpr double keptBelowMinimum = 0.96;
// The face that the landmarks fit is at most about this many times as wide as
// dlib's box (1.14 on the test photos).
constexpr double widestFacePerBox = 1.15;
// Frames outside these bounds are not camera frames: too small to hold a
// detectable face, or large enough to exhaust memory in the grey copies.
constexpr int smallestSide = 16;
constexpr int largestSide = 16384;
// Grey copies up to a 4K camera frame are kept for the next frame.
constexpr size_t keptGreyPixels = size_t(3840) * 2160;

// dlib's trained detector, read from the copy kept decoded (FrontalFaceModel.h).
dlib::frontal_face_detector trainedDetector()
{
    std::stringbuf source(serializedFrontalFaceDetector(), std::ios::in);
    StoppableInput input(source, loadingShouldStop);
    std::istream in(&input);
    dlib::frontal_face_detector trained;
    try {
        dlib::deserialize(trained, in);
    } catch (const std::exception&) {
        if (input.stopped())
            throw LoadingStopped(QStringLiteral("the face scanner"));
        throw;
    }
    return trained;
}

dlib::frontal_face_detector makeScanner()
{
    const dlib::frontal_face_detector trained = trainedDetector();
    dlib::scan_fhog_pyramid<dlib::pyramid_down<6>> scanner;
    scanner.copy_configuration(trained.get_scanner());
    // Levels narrower or lower than the window cannot hold a face; dlib
    // would still build and scan them.
    scanner.set_min_pyramid_layer_size(scanner.get_detection_window_width(), scanner.get_detection_window_height());
    std::vector<dlib::frontal_face_detector::feature_vector_type> filters;
    for (unsigned long i = 0; i < trained.num_detectors(); ++i)
        filters.push_back(trained.get_w(i));
    return dlib::frontal_face_detector(scanner, trained.get_overlap_tester(), filters);
}

// Built once (about 15 ms); every thread copies it. A build that stopped
// when the application ended throws, and the next call builds it again.
const dlib::frontal_face_detector& prototypeScanner()
{
    // Never destroyed: a frame may still be analysed while the process exits.
    static const dlib::frontal_face_detector* const scanner = new dlib::frontal_face_detector(makeScanner());
    return *scanner;
}

dlib::frontal_face_detector& threadScanner()
{
    thread_local dlib::frontal_face_detector scanner = prototypeScanner();
    return scanner;
}

// The face box that dlib matches to its 80-pixel detection window: 81
// pixels, one step above the full-size level's 73-pixel boxes. Scanning with
// the face of the minimum head at this width puts it on the second level and
// leaves the full-size level to the faces somewhat below it, which the head
// width decides on.
double windowBoxWidth()
{
    static const double width = double(
        prototypeScanner().get_scanner().get_best_matching_rect(dlib::centered_rect(dlib::point(0, 0), 1, 1)).width());
    return width;
}

QString orientationName(ImageOrientation orientation)
{
    switch (orientation) {
    case ImageOrientation::up: return QStringLiteral("up");
    case ImageOrientation::down: return QStringLiteral("down");
    case ImageOrientation::left: return QStringLiteral("left");
    case ImageOrientation::right: return QStringLiteral("right");
    case ImageOrientation::upMirrored: return QStringLiteral("upMirrored");
    case ImageOrientation::downMirrored: return QStringLiteral("downMirrored");
    case ImageOrientation::leftMirrored: return QStringLiteral("leftMirrored");
    case ImageOrientation::rightMirrored: return QStringLiteral("rightMirrored");
    }
    return {};
}

void checkOptions(const FaceDetectorOptions& options)
{
    if (!(options.minFaceSize > 0.0 && options.minFaceSize <= 1.0))
        throw FaceDetectionError(QStringLiteral(
            "The minimum face size must be a fraction of the picture's width above 0 and at most 1; "
            "it is %1.").arg(options.minFaceSize));
    if (options.performanceMode != PerformanceMode::fast && options.performanceMode != PerformanceMode::accurate)
        throw FaceDetectionError(QStringLiteral("The performance mode %1 is unknown.")
                                     .arg(int(options.performanceMode)));
}

// The frame as B G R A bytes, converted when it comes in another format.
QImage bgraFrame(const VisionImage& image)
{
    const QImage& frame = image.frame;
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0)
        throw FaceDetectionError(QStringLiteral("The frame is empty: it has no pixels."));
    if (frame.width() < smallestSide || frame.height() < smallestSide
        || frame.width() > largestSide || frame.height() > largestSide)
        throw FaceDetectionError(QStringLiteral(
            "The frame is %1 x %2 pixels; frames must be from %3 to %4 pixels on each side.")
                                     .arg(frame.width()).arg(frame.height())
                                     .arg(smallestSide).arg(largestSide));
    if (orientationName(image.orientation).isEmpty())
        throw FaceDetectionError(QStringLiteral("The frame's orientation %1 is unknown.")
                                     .arg(int(image.orientation)));
    switch (frame.format()) {
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB32:
        return frame;
    default:
        return frame.convertToFormat(QImage::Format_RGB32);
    }
}

cv::Rect toCv(const QRectF& r)
{
    return cv::Rect(cv::Point(int(std::floor(r.left())), int(std::floor(r.top()))),
                    cv::Point(int(std::ceil(r.right())), int(std::ceil(r.bottom()))));
}

} // namespace

DlibFaceDetector::DlibFaceDetector(const FaceDetectorOptions& options)
    : m_options(options)
{
}

std::vector<Face> DlibFaceDetector::results(const VisionImage& image)
{
    // Callers handle FaceDetectionError only; anything else (memory running
    // out on a huge frame, a failure inside dlib or OpenCV) would leave the
    // camera's frame thread and end the process.
    try {
        return detect(image);
    } catch (const FaceDetectionError&) {
        throw;
    } catch (const std::exception& error) {
        throw FaceDetectionError(QStringLiteral("The face detector failed on this frame (%1).")
                                     .arg(QString::fromLocal8Bit(error.what()).trimmed()));
    }
}

void DlibFaceDetector::prepare()
{
    try {
        (void)landmarkModel();
        (void)prototypeScanner();
    } catch (const std::exception&) {
        // A model that failed is remembered and the first detection reports
        // it; a scanner that failed is built again there and fails there.
        // A load that stopped as the application ends keeps nothing, and
        // the scanner is not built after it.
    }
}

std::vector<Face> DlibFaceDetector::detect(const VisionImage& image) const
{
    checkOptions(m_options);
    const QImage frame = bgraFrame(image);
    // The scanner first: while prepare() still loads the model on another
    // thread, this one builds the scanner meanwhile.
    dlib::frontal_face_detector& scanner = threadScanner();
    const std::shared_ptr<const LandmarkPredictor> landmarks = landmarkModel();

    const cv::Mat bgra(frame.height(), frame.width(), CV_8UC4,
                       const_cast<uchar*>(frame.constBits()), size_t(frame.bytesPerLine()));
    // The scan reads the whole picture and the landmark excerpts read parts
    // of it again, so the frame is turned grey once. For camera frames the
    // buffer is kept from frame to frame on each thread, since a new one
    // costs fresh pages (page faults) on every frame; a larger picture gets
    // its own, so that a one-off photo pins no memory. Nothing read from it
    // outlives this call.
    thread_local cv::Mat cameraGrey;
    cv::Mat largeGrey;
    cv::Mat& greyFrame = bgra.total() <= keptGreyPixels ? cameraGrey : largeGrey;
    greyFromBgra(bgra, greyFrame);
    const OrientedFrame oriented(greyFrame, image.orientation);
    const cv::Size picture = oriented.uprightSize();
    const double minHeadWidth = m_options.minFaceSize * picture.width;
    const bool fast = m_options.performanceMode == PerformanceMode::fast;

    // The scan is shrunk so that the face of the smallest wanted head spans
    // the window's box (enlarged at most twice, in accurate mode, for small
    // faces). Fast mode then finds faces down to about 0.9 of the minimum
    // (on the test photos every face with a head of at least 0.9 of the
    // minimum is found, and from 0.8 down they are missed more and more).
    // Large faces are found as well: a head spanning the whole width of a
    // portrait picture shrunk to 100 pixels wide still is.
    const double exactScale = windowBoxWidth() * headWidthPerFaceWidth / minHeadWidth;
    const double detectionScale = fast ? std::min(1.0, exactScale)
                                       : std::min(2.0, exactScale * std::pow(pyramidStep, accurateSteps));
    const GreyExcerpt scanned = oriented.grey(cv::Rect(cv::Point(), picture), detectionScale);
    if (scanned.image.cols < 1 || scanned.image.rows < 1)
        return {};
    const std::vector<dlib::rectangle> boxes = scanner(dlib::cv_image<uchar>(scanned.image));

    std::vector<Face> faces;
    faces.reserve(boxes.size());
    for (const dlib::rectangle& box : boxes) {
        const cv::Point2d topLeft = scanned.toUpright({double(box.left()), double(box.top())});
        const cv::Point2d bottomRight = scanned.toUpright({double(box.right() + 1), double(box.bottom() + 1)});
        const QRectF faceFrame(QPointF(topLeft.x, topLeft.y), QPointF(bottomRight.x, bottomRight.y));
        // A box whose face cannot have the minimum head, even a step larger
        // than the box, is left out before its landmarks are placed.
        if (faceFrame.width() * pyramidStep * widestFacePerBox * headWidthPerFaceWidth
            < minHeadWidth * keptBelowMinimum)
            continue;

        const double margin = landmarkMargin * faceFrame.width();
        const cv::Rect region = toCv(faceFrame.adjusted(-margin, -margin, margin, margin));
        const double landmarkScale = fast ? std::min(1.0, landmarkFaceWidth / faceFrame.width()) : 1.0;
        const GreyExcerpt excerpt = oriented.grey(region, landmarkScale);
        if (excerpt.image.empty())
            continue;
        const cv::Point2d boxTopLeft = excerpt.toImage({faceFrame.left(), faceFrame.top()});
        const cv::Point2d boxBottomRight = excerpt.toImage({faceFrame.right(), faceFrame.bottom()});
        const dlib::rectangle excerptBox(std::lround(boxTopLeft.x), std::lround(boxTopLeft.y),
                                         std::lround(boxBottomRight.x) - 1, std::lround(boxBottomRight.y) - 1);
        const dlib::full_object_detection shape = (*landmarks)(dlib::cv_image<uchar>(excerpt.image), excerptBox);

        FaceLandmarks points;
        for (unsigned long i = 0; i < points.size() && i < shape.num_parts(); ++i)
            points[i] = excerpt.toUpright({double(shape.part(i).x()), double(shape.part(i).y())});
        const HeadAngles angles = headPose(points, picture);
        // NaN (no pose fits) fails the test and drops the face.
        if (!(angles.headWidth >= minHeadWidth * keptBelowMinimum))
            continue;
        faces.push_back(Face{faceFrame, angles.pitch, angles.yaw, angles.headWidth});
    }
    return faces;
}

} // namespace vorq::vision
