// Runs the camera screen's whole frame loop for 20 seconds, as a user in
// front of the camera would: a scripted front camera plays real photos (the
// test photos fetched by scripts/fetch-test-photos.sh, each placed in a
// portrait 720x1280 picture so that the head fills the oval) at 30 frames per
// second of 1280x720 BGRA, the camera screen of a manual run analyses every
// frame it takes with the real face detector on its frame queue and answers
// on the main queue.
//
// The run has two parts. The warm-up lasts from the camera's first frame
// (the camera starts with it) to the end of the first frame's analysis, which
// waits for the landmark model and dlib's scanner to load (the screen starts
// loading them when it is created). The steady state is the rest of the run.
//
// Prints, last, one line:
//   delivered=… analysed=… dropped=… answered=… latency_median_ms=…
//   latency_p95_ms=… cpu_ms_per_analysed=… detector_cpu_ms_per_frame=…
//   peak_rss_mb=… warmup_ms=… warmup_dropped=…
// - delivered, analysed, dropped: in the steady state, the frames the camera
//   produced (and a frame of the warm-up that waited for the frame queue),
//   the frames the detector ran on, and the frames the video-data output
//   discarded because the frame queue was busy (delivered less the frames
//   the detector took, one of which may be under way when the run ends);
// - answered: frames answered on the main queue over the whole run;
// - latency: from a frame's capture to the end of its answer on the main
//   queue, for the frames captured in the steady state;
// - cpu_ms_per_analysed: the process's CPU time in the steady state (camera,
//   frame queue, main queue and any helper threads together) divided by the
//   frames analysed then; detector_cpu_ms_per_frame: the frame queue's own
//   CPU time in the detector per frame analysed then;
// - peak_rss_mb: the process's peak resident memory;
// - warmup_ms: how long the warm-up lasted (wall clock); warmup_dropped: the
//   frames discarded during it.
//
// The same source builds against an older library, whose detector cannot
// load ahead; bench/compare_frame_loop.sh runs two builds in turn.
//
// Usage: frame_loop_bench [seconds]

#include "VorqIosFaceRecon/PresentationHost.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionController.h"
#include "platform/capture/CameraAuthorization.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/ScriptedCamera.h"
#include "platform/ui/ViewController.h"
#include "platform/vision/FaceDetector.h"
#include "viewControllers/CapturePictureViewController.h"

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <time.h>

using namespace vorq;

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Has the detector load ahead when it can (libraries from before
// FaceDetector::prepare() cannot).
template <typename Detector>
auto prepareAhead(Detector& detector, int) -> decltype(detector.prepare())
{
    detector.prepare();
}
template <typename Detector>
void prepareAhead(Detector&, long)
{
}

// Counts the frames the real detector runs on and its CPU time there, and
// marks the end of the warm-up: the end of the first frame's detection.
class TimedDetector : public vision::FaceDetector {
public:
    TimedDetector(std::shared_ptr<vision::FaceDetector> real, std::shared_ptr<ScriptedCamera> camera)
        : m_real(std::move(real)), m_camera(std::move(camera))
    {
    }

    // Not marked override: an older base class has no such function.
    void prepare() { prepareAhead(*m_real, 0); }

    std::vector<vision::Face> results(const vision::VisionImage& image) override
    {
        m_started.fetch_add(1);
        const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        std::vector<vision::Face> faces = m_real->results(image);
        const double spent = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
        if (m_frames.fetch_add(1) == 0) {
            m_warmupEndNs.store(steadyNowNs());
            m_warmupEndCpuMicros.store(qint64(cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) * 1e6));
            m_warmupEndDelivered.store(m_camera->deliveredFrameCount());
            return faces;
        }
        m_cpuMicros.fetch_add(qint64(spent * 1e6));
        if (faces.size() == 1)
            m_oneFace.fetch_add(1);
        return faces;
    }

    // Frames analysed after the first one, those begun (some may be under
    // way), and the first one's end.
    qint64 steadyFrames() const { return std::max<qint64>(0, m_frames.load() - 1); }
    qint64 steadyFramesBegun() const { return std::max<qint64>(0, m_started.load() - 1); }
    qint64 oneFace() const { return m_oneFace.load(); }
    double cpuMsPerFrame() const
    {
        const qint64 frames = steadyFrames();
        return frames ? double(m_cpuMicros.load()) / 1000.0 / double(frames) : 0;
    }
    bool warmedUp() const { return m_frames.load() > 0; }
    qint64 warmupEndNs() const { return m_warmupEndNs.load(); }
    double warmupEndCpuSeconds() const { return double(m_warmupEndCpuMicros.load()) / 1e6; }
    qint64 warmupEndDelivered() const { return m_warmupEndDelivered.load(); }

private:
    std::shared_ptr<vision::FaceDetector> m_real;
    std::shared_ptr<ScriptedCamera> m_camera;
    std::atomic<qint64> m_started{0};
    std::atomic<qint64> m_frames{0};
    std::atomic<qint64> m_oneFace{0};
    std::atomic<qint64> m_cpuMicros{0};
    std::atomic<qint64> m_warmupEndNs{0};
    std::atomic<qint64> m_warmupEndCpuMicros{0};
    std::atomic<qint64> m_warmupEndDelivered{0};
};

// The excerpt scaled so that the face spans `faceWidth` of the upright width,
// centred in a portrait picture (the excerpts are 2.5 face widths wide).
QImage portraitFrame(const QImage& photo, const QRect& excerpt, double faceWidth)
{
    const QSize size(720, 1280);
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(QColor(128, 128, 128));
    const QImage scaled = photo.copy(excerpt).scaledToWidth(int(faceWidth * 2.5 * size.width()), Qt::SmoothTransformation);
    QPainter painter(&canvas);
    painter.drawImage(QPoint((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2), scaled);
    return canvas;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;

    // Two real faces, as the detector tests know them.
    const QString dir = QStringLiteral(VORQ_TEST_PHOTO_DIR);
    const QImage astronaut(dir + QStringLiteral("/astronaut.png"));
    const QImage sample3(dir + QStringLiteral("/sample3.jpg"));
    if (astronaut.isNull() || sample3.isNull()) {
        std::fprintf(stderr, "frame_loop_bench: the test photos are missing in %s; run scripts/fetch-test-photos.sh\n",
                     qPrintable(dir));
        return 1;
    }
    QList<QImage> pictures = {
        portraitFrame(astronaut, QRect(113, 17, 220, 220), 0.7),
        portraitFrame(sample3, QRect(830, 56, 648, 648), 0.7),
    };

    ScriptedCameraOptions options;
    options.framesPerSecond = 30.0;
    auto camera = ScriptedCamera::fromImages(pictures, options);
    CaptureDeviceRegistry::setDefaultFrontCamera(camera);

    auto real = vision::faceDetector(vision::FaceDetectorOptions{vision::PerformanceMode::fast, 0.6});
    auto timed = std::make_shared<TimedDetector>(real, camera);
    vision::setFaceDetectorProvider([timed](const vision::FaceDetectorOptions&) { return timed; });

    // Main queue only. The first answer is the camera's first frame: the
    // frame queue is idle when the camera starts. Besides it, the output may
    // keep one frame of the warm-up waiting, which is analysed next.
    std::vector<double> latenciesMs;
    qint64 answered = 0;
    qint64 answeredFromWarmup = 0;
    qint64 cameraStartNs = 0;
    CapturePictureViewController::setFrameAnswerObserver([&](qint64 captureTimeNs) {
        if (++answered == 1)
            cameraStartNs = captureTimeNs;
        if (captureTimeNs > timed->warmupEndNs())
            latenciesMs.push_back(double(steadyNowNs() - captureTimeNs) / 1e6);
        else
            ++answeredFromWarmup;
    });

    ViewController::setAnimationsEnabled(false);
    QWidget window;
    window.resize(390, 844);
    auto* host = new PresentationHost(&window);
    host->setGeometry(window.rect());
    window.show();

    auto configuration = std::make_shared<VorqIosFaceRecognitionConfiguration>(
        VorqIosFaceRecognitionEnvironment::Sandbox, QStringLiteral("bench"), std::nullopt, std::nullopt, std::nullopt,
        false, true, false, AudioConfiguration::Disable, QStringLiteral("bench"), LogLevel::warn);
    auto controller = std::make_shared<VorqIosFaceRecognitionController>(configuration);

    const qint64 deliveredStart = camera->deliveredFrameCount();
    host->present(controller->getViewController(), false);
    QTimer::singleShot(seconds * 1000, &app, [&] { app.quit(); });
    app.exec();

    // The frame queue goes on meanwhile: a frame counts as taken (not
    // dropped) once its detection has begun; read before the frames
    // delivered, so that none is taken but not yet delivered.
    const qint64 analysed = timed->steadyFrames();
    const double cpuEnd = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const qint64 taken = timed->steadyFramesBegun();
    const qint64 deliveredEnd = camera->deliveredFrameCount();
    if (!timed->warmedUp()) {
        std::fprintf(stderr, "frame_loop_bench: no frame was analysed in %d s\n", seconds);
        return 1;
    }
    // A frame of the warm-up that waited and was analysed after it counts
    // with the steady state; the others of the warm-up, but the first, were
    // discarded.
    const qint64 waited = std::max<qint64>(0, answeredFromWarmup - 1);
    const qint64 delivered = deliveredEnd - timed->warmupEndDelivered() + waited;
    const double cpuMs = (cpuEnd - timed->warmupEndCpuSeconds()) * 1000.0;
    const qint64 warmupDropped = std::max<qint64>(0, timed->warmupEndDelivered() - deliveredStart - 1 - waited);
    const double warmupMs = cameraStartNs ? double(timed->warmupEndNs() - cameraStartNs) / 1e6 : 0.0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("run: %d s, frames with one face: %lld of %lld analysed after the warm-up\n", seconds,
                (long long)timed->oneFace(), (long long)analysed);
    std::printf("delivered=%lld analysed=%lld dropped=%lld answered=%lld latency_median_ms=%.1f latency_p95_ms=%.1f "
                "cpu_ms_per_analysed=%.1f detector_cpu_ms_per_frame=%.1f peak_rss_mb=%.0f warmup_ms=%.0f "
                "warmup_dropped=%lld\n",
                (long long)delivered, (long long)analysed, (long long)std::max<qint64>(0, delivered - taken),
                (long long)answered, percentile(latenciesMs, 0.5), percentile(latenciesMs, 0.95),
                analysed ? cpuMs / double(analysed) : 0.0, timed->cpuMsPerFrame(), double(usage.ru_maxrss) / 1024.0,
                warmupMs, (long long)warmupDropped);
    std::fflush(stdout);

    // The screens are released on a later turn of the event loop; let it
    // turn before the application goes.
    host->dismissAll(false);
    CapturePictureViewController::setFrameAnswerObserver({});
    controller.reset();
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    CaptureDeviceRegistry::setDefaultFrontCamera(nullptr);
    vision::setFaceDetectorProvider({});
    return 0;
}
