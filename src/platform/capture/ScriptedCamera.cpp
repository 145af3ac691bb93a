/*
 * Plays still pictures as a camera's frames: from a folder's JPEG and PNG files, from pictures in
 * memory, or from a frame source's reader. A Source is shared by the camera and every run; it
 * holds the options and a decoded-picture cache that outlives runs. Each open() checks
 * availability, builds a FrameReader, replaces and fails any previous Run, and starts a paced
 * thread that pulls frames from the reader and hands them to the stream's callbacks. The Run is
 * the only state the thread, the ScriptedStream and the camera share: a stop flag, a first failure
 * text and a finished flag, guarded by the Run's own mutex. The scripting setters and the
 * delivered format sit behind the camera's m_mutex.
 */
#include "platform/capture/ScriptedCamera.h"

#include "platform/Log.h"
#include "platform/capture/FrameOrientation.h"
#include "platform/dispatch/LibraryThreads.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

namespace vorq {

namespace {

// Once the budget is reached, new frames are still returned but no longer kept. A 720x1280 RGB32
// frame is 720*1280*4 = 3,686,400 bytes, so about 145 such frames fit in 536,870,912 bytes.
constexpr qint64 kCacheBudgetBytes = 512LL * 1024 * 1024;

void logLine(LogLevel severity, const QString& line)
{
    Log::system(LogLevel::trace, severity, line);
}

// Lists only readable regular files, sorted by name, and returns absolute paths. The suffix is
// lowercased first, so "A.JPG" counts. A missing folder gives an empty list.
QStringList pictureFiles(const QString& folder)
{
    QDir dir(folder);
    QStringList files;
    const auto entries = dir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString suffix = entry.suffix().toLower();
        if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("png"))
            files.append(entry.absoluteFilePath());
    }
    return files;
}

} // namespace

// What the camera plays, and its decoded pictures, kept across runs.
struct ScriptedCamera::Source {
    enum class Kind { folder, frameSource, memory };
    Kind kind = Kind::memory;
    QString path;
    QList<QImage> pictures;
    ScriptedFrameSource frameSource;
    ScriptedCameraOptions options;

    std::mutex cacheMutex;
    std::map<QString, QImage> cache;
    qint64 cachedBytes = 0;

    // The upright picture brought to the frame size and stored as the camera
    // stores it: 32-bit BGRA.
    QImage prepare(const QImage& picture) const
    {
        // Every picture goes to RGB32 first, so both fit branches and the stored frame share one
        // 32-bit format, whatever format the input had.
        QImage upright = picture.convertToFormat(QImage::Format_RGB32);
        const QSize size = options.uprightFrameSize;
        // An empty target size keeps each picture's own size, and a picture already at the target
        // size is not rescaled.
        if (!size.isEmpty() && upright.size() != size) {
            if (options.fit == ScriptedCameraOptions::Fit::fill) {
                // Fill example: a 1000x1000 picture into 720x1280 expands to 1280x1280 and is
                // cropped from x = (1280-720)/2 = 280, y = 0.
                const QImage scaled = upright.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                upright = scaled.copy(QRect(QPoint((scaled.width() - size.width()) / 2,
                                                   (scaled.height() - size.height()) / 2),
                                            size));
            } else {
                // Fit example: a 1000x1000 picture shrinks to 720x720 and is drawn at (0,
                // (1280-720)/2 = 280) on a black canvas, leaving bars above and below.
                QImage canvas(size, QImage::Format_RGB32);
                canvas.fill(Qt::black);
                const QImage scaled = upright.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                QPainter painter(&canvas);
                painter.drawImage(QPoint((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2),
                                  scaled);
                painter.end();
                upright = canvas;
            }
        }
        if (!options.storeAsFrontCameraSensor)
            return upright;
        // The upright frame is stored on its side and mirrored, as a front sensor stores it, so
        // applying the left-mirrored orientation gives back the upright picture.
        return storedImage(upright, vision::ImageOrientation::leftMirrored);
    }

    // The lookup and the insert lock separately, and make() runs unlocked so a slow decode blocks
    // no other lookup. Two threads may both make one key; emplace keeps the first, and its bytes
    // are counted once. Null frames are never stored, so an unreadable file is tried again on
    // every pass.
    QImage cached(const QString& key, const std::function<QImage()>& make)
    {
        {
            std::lock_guard<std::mutex> lock(cacheMutex);
            const auto found = cache.find(key);
            if (found != cache.end())
                return found->second;
        }
        QImage frame = make();
        if (!frame.isNull()) {
            std::lock_guard<std::mutex> lock(cacheMutex);
            if (cachedBytes + frame.sizeInBytes() <= kCacheBudgetBytes && cache.emplace(key, frame).second)
                cachedBytes += frame.sizeInBytes();
        }
        return frame;
    }
};

namespace {

// Produces the frames of one run, one after another.
class FrameReader {
public:
    virtual ~FrameReader() = default;
    // The next frame; a null image with `fatal` set ends the run with that
    // error, a null image without it skips a picture that cannot be read.
    virtual QImage next(QString* fatal) = 0;
};

class PictureReader : public FrameReader {
public:
    // Memory pictures are read from the Source and the file list is left empty. For a folder, the
    // file list is fixed when the run opens, so files added later are not played in that run.
    PictureReader(std::shared_ptr<ScriptedCamera::Source> source, QStringList files)
        : m_source(std::move(source))
        , m_files(std::move(files))
    {
    }

    QImage next(QString* fatal) override
    {
        const int count = m_source->kind == ScriptedCamera::Source::Kind::memory ? int(m_source->pictures.size())
                                                                                 : int(m_files.size());
        // At the end of the list, a camera that does not loop, or has no pictures, ends the run.
        // Otherwise it wraps: with 3 files, index 3 becomes 0.
        if (m_index >= count) {
            if (!m_source->options.loop || count == 0) {
                *fatal = QStringLiteral("The scripted camera has played all its pictures.");
                return {};
            }
            m_index = 0;
        }
        // The index advances before the read, so a picture that cannot be read is still passed
        // over on the next call.
        const int index = m_index++;
        QImage frame;
        QString name;
        if (m_source->kind == ScriptedCamera::Source::Kind::memory) {
            name = QStringLiteral("picture %1").arg(index);
            frame = m_source->cached(QStringLiteral("memory:%1").arg(index), [&] {
                const QImage& picture = m_source->pictures.at(index);
                return picture.isNull() ? QImage() : m_source->prepare(picture);
            });
        } else {
            name = m_files.at(index);
            frame = m_source->cached(name, [&] {
                QImageReader reader(name);
                reader.setAutoTransform(true);
                const QImage picture = reader.read();
                if (picture.isNull()) {
                    // This is set only when the decode actually runs; a cache hit never touches
                    // the last error.
                    m_lastError = reader.errorString();
                    return QImage();
                }
                return m_source->prepare(picture);
            });
        }
        if (frame.isNull()) {
            logLine(LogLevel::warn, QStringLiteral("The scripted camera skips %1: it cannot be read%2")
                                        .arg(name, m_lastError.isEmpty() ? QString() : QStringLiteral(" (") + m_lastError + QLatin1Char(')')));
            m_lastError.clear();
            // This counts consecutive failures, and a good frame resets it. With 3 pictures, three
            // unreadable ones in a row end the run.
            if (++m_failuresInRow >= count)
                *fatal = QStringLiteral("None of the scripted camera's pictures can be read.");
            return {};
        }
        m_failuresInRow = 0;
        return frame;
    }

private:
    std::shared_ptr<ScriptedCamera::Source> m_source;
    QStringList m_files;
    int m_index = 0;
    int m_failuresInRow = 0;
    QString m_lastError;
};

// A frame source's pictures, brought to the camera's frames.
class SourceReader : public FrameReader {
public:
    SourceReader(std::shared_ptr<ScriptedCamera::Source> source, std::unique_ptr<ScriptedFrameReader> reader)
        : m_source(std::move(source))
        , m_reader(std::move(reader))
    {
    }

    // The reader's fatal text passes straight through. Prepared frames are not cached, so every
    // picture from a source is scaled again.
    QImage next(QString* fatal) override
    {
        const QImage picture = m_reader->next(fatal);
        return picture.isNull() ? QImage() : m_source->prepare(picture);
    }

private:
    std::shared_ptr<ScriptedCamera::Source> m_source;
    std::unique_ptr<ScriptedFrameReader> m_reader;
};

// An empty std::function or a null reader becomes a CaptureError. A CaptureError thrown by the
// source itself passes through unchanged.
std::unique_ptr<ScriptedFrameReader> openFrameSource(const ScriptedFrameSource& source, bool loop)
{
    auto reader = source ? source(loop) : nullptr;
    if (!reader)
        throw CaptureError(QStringLiteral("The scripted camera has no pictures to play."));
    return reader;
}

} // namespace

// One stream: what its thread reads and what stops it. The thread holds the
// run until it ends, and the library joins the thread (LibraryThreads), so
// whichever thread drops the stream, nothing waits for the camera's thread
// and nothing it uses is freed under it.
struct ScriptedCamera::Run {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false;
    // Only the first failure is kept; later ones are dropped (requestFailure).
    QString failure; // set: end the run with this error
    // Set by the thread as its last step, or by open() when the thread could not start;
    // isStreaming() reads it.
    std::atomic<bool> finished{false};
    StreamCallbacks callbacks;

    // The flag is set under the mutex, so the thread's wait_until predicate cannot miss it between
    // its check and its sleep.
    void requestStop()
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopRequested = true;
        wake.notify_all();
    }

    void requestFailure(const QString& error)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (failure.isEmpty())
            failure = error;
        wake.notify_all();
    }
};

namespace {

class ScriptedStream : public CaptureStream {
public:
    // Stopping only signals the thread, and neither stop() nor the destructor waits for it to end.
    explicit ScriptedStream(std::shared_ptr<ScriptedCamera::Run> run) : m_run(std::move(run)) {}

    // The thread ends within one picture's decoding.
    ~ScriptedStream() override { m_run->requestStop(); }

    void stop() override { m_run->requestStop(); }

private:
    std::shared_ptr<ScriptedCamera::Run> m_run;
};

} // namespace

// Every factory builds through make_shared, because open() needs weak_from_this(); PrivateTag
// keeps other code from constructing one directly.
std::shared_ptr<ScriptedCamera> ScriptedCamera::fromImageFolder(const QString& folder, ScriptedCameraOptions options)
{
    auto camera = std::make_shared<ScriptedCamera>(PrivateTag{}, options);
    camera->m_source->kind = Source::Kind::folder;
    camera->m_source->path = folder;
    return camera;
}

std::shared_ptr<ScriptedCamera> ScriptedCamera::fromFrameSource(ScriptedFrameSource source,
                                                                ScriptedCameraOptions options)
{
    auto camera = std::make_shared<ScriptedCamera>(PrivateTag{}, options);
    camera->m_source->kind = Source::Kind::frameSource;
    camera->m_source->frameSource = std::move(source);
    return camera;
}

std::shared_ptr<ScriptedCamera> ScriptedCamera::fromImages(QList<QImage> pictures, ScriptedCameraOptions options)
{
    auto camera = std::make_shared<ScriptedCamera>(PrivateTag{}, options);
    camera->m_source->kind = Source::Kind::memory;
    camera->m_source->pictures = std::move(pictures);
    return camera;
}

ScriptedCamera::ScriptedCamera(PrivateTag, ScriptedCameraOptions options)
    : m_options(std::move(options))
    , m_source(std::make_shared<Source>())
{
    // A rate that is not positive, NaN included since !(NaN > 0) holds, becomes 30. The Source
    // receives the options after this correction.
    if (!(m_options.framesPerSecond > 0))
        m_options.framesPerSecond = 30.0;
    m_source->options = m_options;
}

ScriptedCamera::~ScriptedCamera()
{
    std::shared_ptr<Run> run;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        run = m_run.lock();
    }
    if (run)
        run->requestStop();
}

// Checks run in this order: a set open failure, then a vanished camera, then the source. For a
// frame source, a reader is opened only to test it and is then dropped.
void ScriptedCamera::checkAvailable()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_openFailure.isEmpty())
            throw CaptureError(m_openFailure);
        if (m_vanished)
            throw CaptureError(QStringLiteral("The camera was disconnected."));
    }
    switch (m_source->kind) {
    case Source::Kind::folder:
        if (!QFileInfo(m_source->path).isDir())
            throw CaptureError(QStringLiteral("The scripted camera's folder %1 does not exist.").arg(m_source->path));
        if (pictureFiles(m_source->path).isEmpty())
            throw CaptureError(
                QStringLiteral("The scripted camera's folder %1 holds no JPEG or PNG pictures.").arg(m_source->path));
        break;
    case Source::Kind::frameSource:
        openFrameSource(m_source->frameSource, m_source->options.loop);
        break;
    case Source::Kind::memory:
        if (m_source->pictures.isEmpty())
            throw CaptureError(QStringLiteral("The scripted camera has no pictures to play."));
        break;
    }
}

// The preset is ignored. For a frame source, the source is called twice: once by checkAvailable()
// and once here for the run's real reader.
std::unique_ptr<CaptureStream> ScriptedCamera::open(SessionPreset, StreamCallbacks callbacks)
{
    checkAvailable();
    std::unique_ptr<FrameReader> reader;
    if (m_source->kind == Source::Kind::frameSource)
        reader = std::make_unique<SourceReader>(m_source,
                                                openFrameSource(m_source->frameSource, m_source->options.loop));
    else
        reader = std::make_unique<PictureReader>(
            m_source, m_source->kind == Source::Kind::folder ? pictureFiles(m_source->path) : QStringList());

    auto run = std::make_shared<Run>();
    run->callbacks = std::move(callbacks);
    std::shared_ptr<Run> previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The new run replaces the old one under the lock. The old one is failed outside the lock,
        // so its thread reports the takeover through its own failed callback.
        previous = m_run.lock();
        m_run = run;
    }
    if (previous)
        previous->requestFailure(QStringLiteral("The camera was taken over by another capture session."));
    // The count grows even when the thread then fails to start and open() throws.
    ++m_opens;

    // At 30 fps the period is 1/30 s, about 33,333,333 ns.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / m_options.framesPerSecond));
    std::weak_ptr<ScriptedCamera> weakCamera = weak_from_this();
    // The thread holds the Run by shared_ptr and the camera only weakly, so a live stream never
    // keeps the camera alive.
    QThread* thread = QThread::create([raw = run, weakCamera, period, reader = std::move(reader)] {
        const auto fail = [raw](const QString& error) {
            if (raw->callbacks.failed)
                raw->callbacks.failed(CaptureError(error));
        };
        // The next picture is made before it falls due, so that a frame is
        // delivered on time and its timestamp says when it was "taken".
        const auto makeNext = [&reader](QString* fatal) {
            QImage frame;
            // Unreadable pictures are skipped right away, so they cost no frame slot; only a fatal
            // text ends the loop with a null frame.
            while (frame.isNull() && fatal->isEmpty())
                frame = reader->next(fatal);
            return frame;
        };
        qint64 frameNumber = 0;
        // The first due time is now, so the first frame is delivered without waiting a period.
        auto due = std::chrono::steady_clock::now();
        QString fatal;
        QImage next = makeNext(&fatal);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(raw->mutex);
                // The wait ends early on stop or failure. A stop is checked first, so a stop ends
                // the run without calling failed even when a failure is also pending.
                raw->wake.wait_until(lock, due, [raw] { return raw->stopRequested || !raw->failure.isEmpty(); });
                if (raw->stopRequested)
                    break;
                if (!raw->failure.isEmpty()) {
                    const QString error = raw->failure;
                    lock.unlock();
                    fail(error);
                    break;
                }
            }
            // A fatal read is reported only at the time its frame would have been due, after the
            // wait.
            if (!fatal.isEmpty()) {
                fail(fatal);
                break;
            }

            QImage frame = next;
            // The default ARGB32 means frames go out as stored (RGB32) with no conversion.
            // Format_Invalid sends null images, and any other format converts each frame.
            QImage::Format format = QImage::Format_ARGB32;
            if (auto camera = weakCamera.lock()) {
                std::lock_guard<std::mutex> lock(camera->m_mutex);
                format = camera->m_deliveredFormat;
            }
            if (format == QImage::Format_Invalid)
                frame = QImage();
            else if (format != QImage::Format_ARGB32 && format != frame.format())
                frame = frame.convertToFormat(format);
            // The timestamp is the scheduled due time on the steady clock in nanoseconds, not the
            // moment of delivery.
            const qint64 taken = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
            if (raw->callbacks.frame)
                raw->callbacks.frame(SampleBuffer{frame, frameNumber++, taken});
            // Frames delivered after the camera is destroyed are not counted anywhere.
            if (auto camera = weakCamera.lock())
                ++camera->m_framesDelivered;

            next = makeNext(&fatal);
            // Keep to the clock: a frame that fell due while this one was
            // handled or the next one made is skipped, not delivered late.
            due += period;
            // Catch-up example: with a 33 ms period and handling that ends at 80 ms, due moves 33,
            // 66, 99, so the next frame goes out at 99 ms and two slots are skipped.
            const auto now = std::chrono::steady_clock::now();
            while (due < now)
                due += period;
        }
        raw->finished.store(true);
    });
    thread->setObjectName(QStringLiteral("vorq.camera"));
    // If the start is refused, the run is marked finished. While the application is ending, a
    // silent stream is still returned; otherwise open() throws.
    if (!LibraryThreads::start(thread, LibraryThreads::Stage::camera, [run] { run->requestStop(); })) {
        run->finished.store(true);
        // Started while the application ends, the stream delivers nothing.
        // A thread that the system refused is the camera failing to open.
        if (!LibraryThreads::applicationEnding())
            throw CaptureError(QStringLiteral("The camera's frame thread could not be started: the system refused "
                                              "a new thread."));
    }
    return std::make_unique<ScriptedStream>(run);
}

// The failure text is copied under the lock and done is called outside it.
void ScriptedCamera::capturePhoto(const QImage& currentFrame, PhotoCompletion done)
{
    QString failure;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        failure = m_photoFailure;
    }
    if (!failure.isEmpty()) {
        done({}, CaptureError(failure));
        return;
    }
    CaptureDevice::capturePhoto(currentFrame, std::move(done));
}

// The flag makes checkAvailable() and open() throw until reconnect(), and a running stream fails
// with the same text.
void ScriptedCamera::vanish()
{
    std::shared_ptr<Run> run;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vanished = true;
        run = m_run.lock();
    }
    if (run)
        run->requestFailure(QStringLiteral("The camera was disconnected."));
}

// Clears the flag only; a stream stopped by vanish() is not restarted.
void ScriptedCamera::reconnect()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vanished = false;
}

// An empty text clears the refusal, because checkAvailable() tests isEmpty().
void ScriptedCamera::setOpenFailure(const QString& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFailure = error;
}

void ScriptedCamera::setPhotoFailure(const QString& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_photoFailure = error;
}

// The thread reads this before every frame, so a change applies from the next frame of a running
// stream.
void ScriptedCamera::setDeliveredFormat(QImage::Format format)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_deliveredFormat = format;
}

// This is false once the run's thread has finished, or once no stream and no thread still hold the
// run, since m_run is weak.
bool ScriptedCamera::isStreaming() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto run = m_run.lock();
    return run && !run->finished.load();
}

} // namespace vorq
