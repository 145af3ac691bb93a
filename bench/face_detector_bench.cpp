// Times the face detector as the camera screen runs it: fast mode, minimum
// face size 0.6, on 1280x720 BGRA frames of the front camera held upright
// (marked leftMirrored), each holding one face whose box spans about 0.65 of
// the upright picture's width (the head about 0.8: a user filling the camera
// screen's oval). The faces are real: excerpts of the test photos
// fetched by scripts/fetch-test-photos.sh, scaled into the frames.
//
// In the same run, on the same frames, it times OpenCV's Haar cascade
// (haarcascade_frontalface_default.xml) with its minimum size at 0.6 of the
// upright width: detection alone, on the upright grey picture prepared
// beforehand. Both run on one thread.
//
// Times are the calling thread's CPU time, the cost on one core whatever else
// the machine runs; wall-clock medians are printed too.
//
// Prints the per-frame figures, then last one line:
//   median_ms=… p95_ms=… haar_median_ms=… ratio_vs_haar=… rss_mb=…
// where ratio_vs_haar is the Haar cascade's median over the detector's (above
// 1: the detector is faster) and rss_mb the resident memory at the end.

#include "platform/vision/FaceDetector.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>

namespace {

using namespace vorq::vision;

constexpr int kRounds = 400;
constexpr double kFaceWidth = 0.65; // the face box, of the upright width
constexpr double kMinFaceSize = 0.6;

struct Source {
    const char* file;
    QRect face; // the face's frame in the photo, as the detector reads it
};

// Faces of the test photos, looking roughly into the camera.
const Source kSources[] = {
    {"astronaut.png", QRect(179, 83, 88, 88)},
    {"sample3.jpg", QRect(568, 376, 216, 216)},
    {"sample3.jpg", QRect(1025, 251, 259, 259)},
    {"sample3.jpg", QRect(1499, 352, 216, 216)},
};

// The upright 720x1280 picture with the face at kFaceWidth of its width,
// slightly off the centre as a hand-held phone would have it, stored as the
// front camera stores it: transposed (leftMirrored shows it upright).
QImage cameraFrame(const QImage& photo, const QRect& face, int variant)
{
    const QSize upright(720, 1280);
    const double scale = kFaceWidth * upright.width() / face.width();
    QImage picture(upright, QImage::Format_RGB32);
    picture.fill(QColor(110, 110, 110));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF faceCentre = QRectF(face).center();
    const QPointF target(upright.width() / 2.0 + (variant % 3 - 1) * 12, upright.height() * 0.42 + (variant % 2) * 20);
    painter.translate(target);
    painter.scale(scale, scale);
    painter.translate(-faceCentre);
    painter.drawImage(QPointF(0, 0), photo);
    painter.end();
    return picture.transformed(QTransform().rotate(90)).mirrored(true, false);
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

double threadMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double residentMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    cv::setNumThreads(1);

    const QString photoDir = qEnvironmentVariable("VORQ_TEST_PHOTO_DIR", QStringLiteral(VORQ_TEST_PHOTO_DIR));
    std::vector<QImage> frames;
    for (const Source& source : kSources) {
        QImageReader reader(QDir(photoDir).filePath(QString::fromUtf8(source.file)));
        reader.setAutoTransform(true);
        const QImage photo = reader.read().convertToFormat(QImage::Format_RGB32);
        if (photo.isNull()) {
            std::fprintf(stderr, "face_detector_bench: %s missing in %s; run scripts/fetch-test-photos.sh\n",
                         source.file, qPrintable(photoDir));
            return 1;
        }
        for (int variant = 0; variant < 2; ++variant)
            frames.push_back(cameraFrame(photo, source.face, variant));
    }

    FaceDetectorOptions camera;
    camera.performanceMode = PerformanceMode::fast;
    camera.minFaceSize = kMinFaceSize;
    const std::shared_ptr<FaceDetector> detector = faceDetector(camera);

    // Upright grey pictures for the cascade, and a check that every frame
    // really holds one face for both (the first call also loads the model).
    cv::CascadeClassifier haar;
    const std::string cascadePath = VORQ_OPENCV_DATA_DIR "/haarcascades/haarcascade_frontalface_default.xml";
    if (!haar.load(cascadePath)) {
        std::fprintf(stderr, "face_detector_bench: cannot load %s (Debian's opencv-data)\n", cascadePath.c_str());
        return 1;
    }
    std::vector<cv::Mat> greyUpright;
    int haarMinimum = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const QImage& frame = frames[i];
        const cv::Mat bgra(frame.height(), frame.width(), CV_8UC4, const_cast<uchar*>(frame.constBits()),
                           size_t(frame.bytesPerLine()));
        cv::Mat grey, upright;
        cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
        cv::transpose(grey, upright);
        greyUpright.push_back(upright);
        haarMinimum = int(kMinFaceSize * upright.cols);
        std::vector<cv::Rect> haarFaces;
        haar.detectMultiScale(upright, haarFaces, 1.1, 3, 0, cv::Size(haarMinimum, haarMinimum));
        const std::vector<Face> faces = detector->results(VisionImage{frame, ImageOrientation::leftMirrored});
        std::printf("frame %zu: detector %zu face(s)", i, faces.size());
        for (const Face& face : faces)
            std::printf(" [box %.2f and head %.2f of the width, pitch %.1f, yaw %.1f]", face.frame.width() / 720.0,
                        face.headWidth / 720.0, face.pitch, face.yaw);
        std::printf(", haar %zu face(s)\n", haarFaces.size());
    }

    using Clock = std::chrono::steady_clock;
    const auto wallMilliseconds = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    // One loop per detector, so that neither finds its caches emptied by the
    // other, as in a camera's frame loop where only one of them would run.
    std::vector<double> ours, cascade, oursWall, cascadeWall;
    for (int round = 0; round < kRounds; ++round) {
        const size_t i = size_t(round) % frames.size();
        const auto start = Clock::now();
        const double startCpu = threadMilliseconds();
        const std::vector<Face> faces = detector->results(VisionImage{frames[i], ImageOrientation::leftMirrored});
        ours.push_back(threadMilliseconds() - startCpu);
        oursWall.push_back(wallMilliseconds(start, Clock::now()));
    }
    for (int round = 0; round < kRounds; ++round) {
        const size_t i = size_t(round) % frames.size();
        const auto start = Clock::now();
        const double startCpu = threadMilliseconds();
        std::vector<cv::Rect> haarFaces;
        haar.detectMultiScale(greyUpright[i], haarFaces, 1.1, 3, 0, cv::Size(haarMinimum, haarMinimum));
        cascade.push_back(threadMilliseconds() - startCpu);
        cascadeWall.push_back(wallMilliseconds(start, Clock::now()));
    }

    const double median = percentile(ours, 0.5);
    const double p95 = percentile(ours, 0.95);
    const double haarMedian = percentile(cascade, 0.5);
    std::printf("frames=%zu rounds=%d haar_p95_ms=%.3f wall: median_ms=%.3f haar_median_ms=%.3f\n", frames.size(),
                kRounds, percentile(cascade, 0.95), percentile(oursWall, 0.5), percentile(cascadeWall, 0.5));
    std::printf("median_ms=%.3f p95_ms=%.3f haar_median_ms=%.3f ratio_vs_haar=%.2f rss_mb=%.0f\n", median, p95,
                haarMedian, haarMedian / median, residentMegabytes());
    return 0;
}
