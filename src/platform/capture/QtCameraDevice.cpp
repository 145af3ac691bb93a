#include "platform/capture/QtCameraDevice.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/LibraryThreads.h"

#include <QCamera>
#include <QCoreApplication>
#include <QEventLoop>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <chrono>
#include <condition_variable>

namespace vorq {

namespace {

constexpr int kStartTimeoutMs = 5000;
constexpr int kPhotoTimeoutMs = 3000;
// How often a running camera looks whether it is still listed.
constexpr int kPresenceCheckMs = 500;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether QtMultimedia still lists the camera. The static list only reads
// the media backend's device list: unlike a QMediaDevices object, it does not
// build Qt's audio device layer, which connects to the sound server and waits
// for it on the calling thread.
bool isListed(const QByteArray& id)
{
    for (const QCameraDevice& present : QMediaDevices::videoInputs())
        if (present.id() == id)
            return true;
    return false;
}

bool onGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The "high" preset: the format nearest to 1280x720, preferring the higher
// frame rate.
QCameraFormat formatFor(const QCameraDevice& camera, SessionPreset)
{
    QCameraFormat best;
    qint64 bestDistance = -1;
    for (const QCameraFormat& format : camera.videoFormats()) {
        const QSize size = format.resolution();
        const qint64 distance = qAbs(qint64(size.width()) * size.height() - 1280LL * 720);
        if (bestDistance < 0 || distance < bestDistance
            || (distance == bestDistance && format.maxFrameRate() > best.maxFrameRate())) {
            best = format;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

// The Qt objects of one stream. They live on the GUI thread; everything that
// touches them runs there.
struct QtCameraDevice::Run {
    std::mutex mutex;
    std::condition_variable settled;
    bool started = false;
    QString startError;
    bool stopped = false;
    bool failedReported = false;
    qint64 frameNumber = 0;
    StreamCallbacks callbacks;

    // GUI thread only.
    QPointer<QCamera> camera;
    QPointer<QMediaCaptureSession> session;
    QPointer<QVideoSink> sink;
    QPointer<QImageCapture> imageCapture;

    void reportFailure(const QString& error)
    {
        std::function<void(const CaptureError&)> failed;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopped || failedReported || !started)
                return;
            failedReported = true;
            failed = callbacks.failed;
        }
        if (failed)
            failed(CaptureError(error));
    }

    // The application's end stops and releases the camera directly, on the
    // GUI thread, when a stop handed to the main queue can no longer run.
    quint64 endWork = 0;

    void endWithApplication(const std::shared_ptr<Run>& self)
    {
        endWork = LibraryThreads::addEndWork(LibraryThreads::Stage::camera, [weakRun = std::weak_ptr<Run>(self)] {
            if (auto run = weakRun.lock()) {
                {
                    std::lock_guard<std::mutex> lock(run->mutex);
                    run->stopped = true;
                }
                run->teardown();
            }
        });
    }

    ~Run() { LibraryThreads::removeEndWork(endWork); }

    // GUI thread.
    void teardown()
    {
        LibraryThreads::removeEndWork(endWork);
        if (camera)
            camera->stop();
        delete imageCapture.data();
        delete sink.data();
        delete session.data();
        delete camera.data();
    }
};

namespace {

class QtCameraStream : public CaptureStream {
public:
    explicit QtCameraStream(std::shared_ptr<QtCameraDevice::Run> run) : m_run(std::move(run)) {}
    ~QtCameraStream() override { stop(); }

    void stop() override
    {
        {
            std::lock_guard<std::mutex> lock(m_run->mutex);
            if (m_run->stopped)
                return;
            m_run->stopped = true;
        }
        // The camera is stopped and released on the GUI thread, later: the
        // caller never waits for it. Once the application is ending the main
        // queue runs nothing; its end releases the camera instead.
        DispatchQueue::main()->async([run = m_run] { run->teardown(); });
    }

private:
    std::shared_ptr<QtCameraDevice::Run> m_run;
};

} // namespace

QtCameraDevice::QtCameraDevice(const QCameraDevice& camera)
    : m_camera(camera)
{
}

QtCameraDevice::~QtCameraDevice() = default;

QString QtCameraDevice::uniqueID() const
{
    return QString::fromUtf8(m_camera.id());
}

QString QtCameraDevice::localizedName() const
{
    return m_camera.description();
}

DevicePosition QtCameraDevice::position() const
{
    switch (m_camera.position()) {
    case QCameraDevice::FrontFace: return DevicePosition::front;
    case QCameraDevice::BackFace: return DevicePosition::back;
    default: return DevicePosition::unspecified;
    }
}

void QtCameraDevice::checkAvailable()
{
    if (!QCoreApplication::instance())
        throw CaptureError(QStringLiteral("The camera needs a running application."));
    bool present = false;
    DispatchQueue::main()->sync([&] { present = isListed(m_camera.id()); });
    if (!present)
        throw CaptureError(QStringLiteral("The camera %1 is no longer connected.").arg(localizedName()));
}

std::unique_ptr<CaptureStream> QtCameraDevice::open(SessionPreset preset, StreamCallbacks callbacks)
{
    checkAvailable();
    return start(preset, std::move(callbacks));
}

std::unique_ptr<CaptureStream> QtCameraDevice::start(SessionPreset preset, StreamCallbacks callbacks)
{
    auto run = std::make_shared<Run>();
    run->callbacks = std::move(callbacks);
    run->endWithApplication(run);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (auto previous = m_run.lock()) {
            previous->reportFailure(QStringLiteral("The camera was taken over by another capture session."));
            QtCameraStream(previous).stop();
        }
        m_run = run;
    }

    const QCameraDevice device = m_camera;
    DispatchQueue::main()->sync([run, device, preset] {
        auto* camera = new QCamera(device);
        auto* session = new QMediaCaptureSession;
        auto* sink = new QVideoSink;
        auto* imageCapture = new QImageCapture;
        run->camera = camera;
        run->session = session;
        run->sink = sink;
        run->imageCapture = imageCapture;
        const QCameraFormat format = formatFor(device, preset);
        if (!format.isNull())
            camera->setCameraFormat(format);
        session->setCamera(camera);
        session->setVideoSink(sink);
        session->setImageCapture(imageCapture);

        std::weak_ptr<Run> weakRun = run;
        // Frames may arrive on the media pipeline's thread: the conversion
        // runs there, off the GUI thread.
        QObject::connect(sink, &QVideoSink::videoFrameChanged, sink,
                         [weakRun](const QVideoFrame& videoFrame) {
                             auto run = weakRun.lock();
                             if (!run)
                                 return;
                             std::function<void(SampleBuffer)> deliver;
                             qint64 number = 0;
                             {
                                 std::lock_guard<std::mutex> lock(run->mutex);
                                 if (run->stopped || !run->started)
                                     return;
                                 deliver = run->callbacks.frame;
                                 number = run->frameNumber++;
                             }
                             QImage image = videoFrame.toImage();
                             if (!image.isNull() && !isBgra32(image))
                                 image = image.convertToFormat(QImage::Format_ARGB32);
                             if (deliver)
                                 deliver(SampleBuffer{image, number, nowNs()});
                         },
                         Qt::DirectConnection);
        const auto settle = [weakRun](bool ok, const QString& error) {
            auto run = weakRun.lock();
            if (!run)
                return;
            std::lock_guard<std::mutex> lock(run->mutex);
            if (run->started || !run->startError.isEmpty())
                return;
            if (ok)
                run->started = true;
            else
                run->startError = error.isEmpty() ? QStringLiteral("The camera could not start.") : error;
            run->settled.notify_all();
        };
        QObject::connect(camera, &QCamera::activeChanged, camera, [weakRun, settle](bool active) {
            settle(active, {});
            if (!active)
                if (auto run = weakRun.lock())
                    run->reportFailure(QStringLiteral("The camera stopped."));
        });
        QObject::connect(camera, &QCamera::errorOccurred, camera,
                         [weakRun, settle](QCamera::Error, const QString& text) {
                             settle(false, text);
                             if (auto run = weakRun.lock())
                                 run->reportFailure(text);
                         });
        // A camera that is unplugged leaves the backend's device list. Only
        // a QMediaDevices object signals that change, and making one builds
        // Qt's audio device layer (see isListed()): the list is read twice a
        // second instead. The watch goes with the camera.
        auto* presence = new QTimer(camera);
        QObject::connect(presence, &QTimer::timeout, camera, [weakRun, id = device.id()] {
            if (isListed(id))
                return;
            if (auto run = weakRun.lock())
                run->reportFailure(QStringLiteral("The camera was disconnected."));
        });
        presence->start(kPresenceCheckMs);
        camera->start();
        // A camera that is already gone tells it by error() alone: its error
        // comes before the connections above exist, and no signal follows.
        if (camera->isActive())
            settle(true, {});
        else if (camera->error() != QCamera::NoError)
            settle(false, camera->errorString());
    });

    // Wait until the camera is active or has failed. On the GUI thread the
    // signals need its event loop; elsewhere they arrive from it.
    if (onGuiThread()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(kStartTimeoutMs);
        while (timer.isActive()) {
            {
                std::lock_guard<std::mutex> lock(run->mutex);
                if (run->started || !run->startError.isEmpty())
                    break;
            }
            loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    } else {
        std::unique_lock<std::mutex> lock(run->mutex);
        run->settled.wait_for(lock, std::chrono::milliseconds(kStartTimeoutMs),
                              [&] { return run->started || !run->startError.isEmpty(); });
    }

    QString error;
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        if (!run->started)
            error = run->startError.isEmpty() ? QStringLiteral("The camera did not start in time.") : run->startError;
    }
    auto stream = std::make_unique<QtCameraStream>(run);
    if (!error.isEmpty()) {
        stream->stop();
        throw CaptureError(error);
    }
    return stream;
}

void QtCameraDevice::capturePhoto(const QImage& currentFrame, PhotoCompletion done)
{
    std::shared_ptr<Run> run;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        run = m_run.lock();
    }
    // Exactly one answer: the still from QImageCapture, or the current frame
    // when the still pipeline fails, is not ready or takes too long (the
    // camera may be stopped right after the photo is asked for).
    struct Once {
        std::mutex mutex;
        PhotoCompletion done;
        void answer(const QImage& image, std::optional<CaptureError> error)
        {
            PhotoCompletion call;
            {
                std::lock_guard<std::mutex> lock(mutex);
                call = std::move(done);
                done = nullptr;
            }
            if (call)
                call(image, std::move(error));
        }
    };
    auto once = std::make_shared<Once>();
    once->done = std::move(done);
    const auto fallback = [once, currentFrame] {
        if (currentFrame.isNull())
            once->answer({}, CaptureError(QStringLiteral("The camera has delivered no picture yet; no photo was taken.")));
        else
            once->answer(currentFrame, std::nullopt);
    };
    if (!run || !QCoreApplication::instance()) {
        fallback();
        return;
    }
    DispatchQueue::main()->async([run, once, fallback] {
        QImageCapture* capture = run->imageCapture;
        if (!capture || !capture->isReadyForCapture()) {
            fallback();
            return;
        }
        // The request's connections and timer live on this context, which
        // goes with the first answer.
        auto* context = new QObject(capture);
        auto requestId = std::make_shared<int>(-1);
        const auto finish = [context](const std::function<void()>& answer) {
            answer();
            context->deleteLater();
        };
        QObject::connect(capture, &QImageCapture::imageCaptured, context,
                         [once, requestId, finish](int id, const QImage& image) {
                             if (id == *requestId)
                                 finish([&] { once->answer(image, std::nullopt); });
                         });
        QObject::connect(capture, &QImageCapture::errorOccurred, context,
                         [requestId, finish, fallback](int id, QImageCapture::Error, const QString&) {
                             if (id == *requestId || id < 0)
                                 finish(fallback);
                         });
        QObject::connect(context, &QObject::destroyed, [fallback] { fallback(); });
        QTimer::singleShot(kPhotoTimeoutMs, context, [finish, fallback] { finish(fallback); });
        *requestId = capture->capture();
        if (*requestId < 0)
            finish(fallback);
    });
}

} // namespace vorq
