/*
 * Runs one camera for a set of outputs and frame observers. startRunning() opens a stream on the
 * first input's device outside the lock, tagging its callbacks with a run number; stopRunning()
 * and onFailed() bump that number, so onFrame() ignores frames from older streams. Each accepted
 * frame becomes the current frame and, under the session lock, goes to every VideoDataOutput and
 * every observer. A VideoDataOutput either keeps only the newest waiting frame or queues every
 * frame, and hands them one task at a time to its delegate's queue. PhotoOutput takes the
 * session's current frame, has the device capture it, encodes JPEG off the main queue and delivers
 * on it.
 */
#include "platform/capture/CaptureSession.h"

#include "platform/Log.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageWriter>

#include <algorithm>
#include <chrono>
#include <deque>
#include <typeinfo>

namespace vorq {

namespace {

void logLine(LogLevel severity, const QString& line)
{
    Log::system(LogLevel::trace, severity, line);
}

// Returns an empty array when writing fails; the photo path reads an empty result as an encoding
// failure.
QByteArray encodeJpeg(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    // JPEG carries no alpha, so the picture is written as RGB32 whatever format it came in.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32)))
        return {};
    return data;
}

} // namespace

// ---- Input

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(std::shared_ptr<CaptureDevice> device)
{
    // A null device throws before checkAvailable() is reached.
    if (!device)
        throw CaptureError(QStringLiteral("No camera was given for the capture input."));
    device->checkAvailable();
    return std::make_shared<CaptureDeviceInput>(PrivateTag{}, std::move(device));
}

CaptureDeviceInput::CaptureDeviceInput(PrivateTag, std::shared_ptr<CaptureDevice> device)
    : m_device(std::move(device))
{
}

// ---- Outputs

CaptureOutput::~CaptureOutput() = default;

std::shared_ptr<CaptureSession> CaptureOutput::session() const
{
    // The session is held weakly: this is null once the session is gone or removeOutput() has
    // reset it.
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    return m_session.lock();
}

PhotoCaptureDelegate::~PhotoCaptureDelegate() = default;
VideoDataOutputSampleBufferDelegate::~VideoDataOutputSampleBufferDelegate() = default;

void PhotoOutput::capturePhoto(const PhotoSettings& settings, std::shared_ptr<PhotoCaptureDelegate> delegate)
{
    Q_UNUSED(settings); // JPEG is the only codec; the frame's own resolution is the photo's
    // `finish` captures this pointer, so the output outlives every photo still in flight.
    auto self = std::static_pointer_cast<PhotoOutput>(shared_from_this());
    // Balanced by the decrement in the main-queue delivery, provided `finish` runs exactly once on
    // each path.
    ++m_pending;

    // Runs once, on any thread: encodes off the main queue, delivers on it.
    auto finish = [self, delegate](QImage image, std::optional<CaptureError> error) {
        DispatchQueue::global()->async([self, delegate, image = std::move(image), error]() mutable {
            QByteArray jpeg;
            if (!image.isNull()) {
                jpeg = encodeJpeg(image);
                // An encoder failure is reported only when no error came with the picture.
                if (jpeg.isEmpty() && !error)
                    error = CaptureError(QStringLiteral("The photo could not be encoded as JPEG."));
            }
            // Example: the device hands back a null image and no error, so the delegate gets "no
            // picture".
            if (jpeg.isEmpty() && !error)
                error = CaptureError(QStringLiteral("The camera gave no picture for the photo."));
            if (error) {
                // With an error the data is dropped, so a photo never carries bytes alongside an
                // error, even if an image was encoded.
                jpeg.clear();
                logLine(LogLevel::warn, QStringLiteral("Photo without data: ") + error->localizedDescription());
            }
            DispatchQueue::main()->async([self, delegate, photo = CapturePhoto(jpeg), error] {
                --self->m_pending;
                // A null delegate still lets the pending count come down.
                if (delegate)
                    delegate->photoOutput(*self, photo, error);
            });
        });
    };

    const auto owner = session();
    if (!owner || !owner->isRunning()) {
        finish({}, CaptureError(QStringLiteral("The camera is not running; no photo was taken.")));
        return;
    }
    const auto inputs = owner->inputs();
    // This is a null image when no frame has arrived since the start, because stopping and failure
    // clear the current frame.
    const SampleBuffer current = owner->currentFrame();
    if (inputs.empty()) {
        finish({}, CaptureError(QStringLiteral("The capture session has no camera; no photo was taken.")));
        return;
    }
    inputs.front()->device()->capturePhoto(current.image, std::move(finish));
}

// Shared with queued drain tasks, which may run after the output is gone; `mutex` guards every
// field but the two atomic counters.
struct VideoDataOutput::State {
    std::mutex mutex;
    std::weak_ptr<VideoDataOutputSampleBufferDelegate> delegate;
    std::shared_ptr<DispatchQueue> queue;
    quint64 generation = 0; // bumps with every delegate change
    bool active = false;
    bool draining = false; // a drain task is queued on `queue`
    std::optional<SampleBuffer> waiting; // discarding late frames: at most one
    std::deque<SampleBuffer> backlog;    // keeping every frame
    // The counters are atomic so the getters read them without the lock.
    std::atomic<qint64> delivered{0};
    std::atomic<qint64> dropped{0};
};

namespace {

// Hands the next waiting frame to the delegate, on the delegate's queue, then
// queues itself again while frames wait (one task per frame keeps the serial
// queue fair to other work).
void drainOne(const std::weak_ptr<VideoDataOutput>& weakOutput, const std::shared_ptr<VideoDataOutput::State>& state,
              quint64 generation)
{
    SampleBuffer frame;
    std::shared_ptr<VideoDataOutputSampleBufferDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // A delegate change bumps the generation, so a task queued for the old delegate ends here
        // without touching `draining`.
        if (state->generation != generation)
            return; // the delegate changed; a task of its own takes over
        // The waiting frame goes first; both stores can hold frames only if the discard setting
        // changed while frames waited.
        if (state->active && state->waiting) {
            frame = std::move(*state->waiting);
            state->waiting.reset();
        } else if (state->active && !state->backlog.empty()) {
            frame = std::move(state->backlog.front());
            state->backlog.pop_front();
        } else {
            state->draining = false;
            return;
        }
        delegate = state->delegate.lock();
        // With the delegate gone, the waiting frames are dropped and draining stops; deliver()
        // refuses frames while it is expired.
        if (!delegate) {
            state->draining = false;
            state->waiting.reset();
            state->backlog.clear();
            return;
        }
    }

    // If the output is gone the frame is skipped and not counted as delivered.
    if (auto output = weakOutput.lock()) {
        // Exceptions from the handler are logged and swallowed, so one failing frame does not end
        // the drain; the frame still counts as delivered.
        try {
            delegate->captureOutput(*output, frame);
        } catch (const std::exception& error) {
            logLine(LogLevel::error,
                    QStringLiteral("The camera frame handler failed: ") + QString::fromLocal8Bit(error.what()));
        } catch (...) {
            logLine(LogLevel::error, QStringLiteral("The camera frame handler failed."));
        }
        ++state->delivered;
    }
    DispatchQueue::releaseOnMain(std::move(delegate));

    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Checked again because the delegate may have changed during the call; frames that arrived
        // meanwhile get a new task, otherwise `draining` clears so the next deliver() queues one.
        if (state->generation != generation)
            return;
        if (!state->active || (!state->waiting && state->backlog.empty())) {
            state->draining = false;
            return;
        }
        queue = state->queue;
    }
    queue->async([weakOutput, state, generation] { drainOne(weakOutput, state, generation); });
}

} // namespace

VideoDataOutput::VideoDataOutput()
    : m_state(std::make_shared<State>())
{
}

VideoDataOutput::~VideoDataOutput() = default;

void VideoDataOutput::setVideoSettings(PixelFormat) {}

void VideoDataOutput::setAlwaysDiscardsLateVideoFrames(bool discard)
{
    m_discardLate.store(discard);
}

qint64 VideoDataOutput::deliveredFrameCount() const
{
    return m_state->delivered.load();
}

qint64 VideoDataOutput::droppedFrameCount() const
{
    return m_state->dropped.load();
}

void VideoDataOutput::setSampleBufferDelegate(const std::shared_ptr<VideoDataOutputSampleBufferDelegate>& delegate,
                                              std::shared_ptr<DispatchQueue> queue)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ++m_state->generation;
    m_state->delegate = delegate;
    // Without both a delegate and a queue the queue is left null, and deliver() then refuses every
    // frame.
    m_state->queue = (delegate && queue) ? std::move(queue) : nullptr;
    // A task queued for the old delegate sees the new generation and stops.
    m_state->draining = false;
    m_state->waiting.reset();
    m_state->backlog.clear();
}

std::shared_ptr<DispatchQueue> VideoDataOutput::sampleBufferCallbackQueue() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->queue;
}

// Deactivating drops the waiting frames; a drain task already queued then finds nothing and clears
// `draining`.
void VideoDataOutput::setActive(bool active)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->active = active;
    if (!active) {
        m_state->waiting.reset();
        m_state->backlog.clear();
    }
}

void VideoDataOutput::countDropped()
{
    ++m_state->dropped;
}

void VideoDataOutput::deliver(const SampleBuffer& frame)
{
    std::shared_ptr<DispatchQueue> queue;
    quint64 generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->active || !m_state->queue || m_state->delegate.expired())
            return;
        // Example: frames A and B arrive before the drain task runs; A waits, B replaces it and
        // `dropped` goes to 1. Without discarding both stay in the backlog.
        if (m_discardLate.load()) {
            if (m_state->waiting)
                ++m_state->dropped;
            m_state->waiting = frame;
        } else {
            m_state->backlog.push_back(frame);
        }
        // At most one drain task is queued per output; it queues the next itself.
        if (m_state->draining)
            return;
        m_state->draining = true;
        queue = m_state->queue;
        generation = m_state->generation;
    }
    // Needs the output to be owned by a shared_ptr; the task holds it weakly so a queued task does
    // not keep it alive.
    std::weak_ptr<VideoDataOutput> weakOutput = std::static_pointer_cast<VideoDataOutput>(shared_from_this());
    queue->async([weakOutput, state = m_state, generation] { drainOne(weakOutput, state, generation); });
}

// ---- Session

struct CaptureSession::Impl {
    mutable std::mutex mutex;
    SessionPreset preset = SessionPreset::high;
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs;
    std::vector<std::shared_ptr<CaptureOutput>> outputs;
    bool running = false;
    // True while the device is being opened outside the lock; frames are already accepted then.
    bool starting = false;
    quint64 run = 0; // bumps with every start and stop; frames of older runs are ignored
    std::shared_ptr<CaptureStream> stream;
    std::optional<CaptureError> lastError;
    // Cleared by stopRunning() and onFailed().
    SampleBuffer current;
    bool reportedFormat = false; // one log line per run about frames in another format

    // Wrapped in a shared_ptr so the observation token can find and remove its own entry by
    // identity.
    struct Observer {
        FrameObserver callback;
    };
    std::vector<std::shared_ptr<Observer>> observers;

    // Callers hold `mutex`.
    void setOutputsActive(bool active)
    {
        for (const auto& output : outputs)
            if (auto video = std::dynamic_pointer_cast<VideoDataOutput>(output))
                video->setActive(active);
    }
};

std::shared_ptr<CaptureSession> CaptureSession::create()
{
    return std::make_shared<CaptureSession>(PrivateTag{});
}

CaptureSession::CaptureSession(PrivateTag)
    : d(std::make_shared<Impl>())
{
}

CaptureSession::~CaptureSession()
{
    // Ends a running stream before the state goes.
    stopRunning();
}

void CaptureSession::setSessionPreset(SessionPreset preset)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->preset = preset;
}

SessionPreset CaptureSession::sessionPreset() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->preset;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // A session takes one input: false for null or when any input is present.
    return input && d->inputs.empty();
}

void CaptureSession::addInput(std::shared_ptr<CaptureDeviceInput> input)
{
    if (!canAddInput(input)) {
        logLine(LogLevel::warn, QStringLiteral("The capture session takes one camera input; the input was not added."));
        return;
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    d->inputs.push_back(std::move(input));
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->inputs;
}

namespace {

// Compares dynamic types, so a session holds one output per concrete class; a second
// VideoDataOutput is refused, while a PhotoOutput next to one is accepted.
bool sameKind(const CaptureOutput& a, const CaptureOutput& b)
{
    return typeid(a) == typeid(b);
}

} // namespace

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const
{
    if (!output)
        return false;
    std::lock_guard<std::mutex> lock(d->mutex);
    return std::none_of(d->outputs.begin(), d->outputs.end(),
                        [&](const auto& present) { return present == output || sameKind(*present, *output); });
}

void CaptureSession::addOutput(std::shared_ptr<CaptureOutput> output)
{
    if (!canAddOutput(output)) {
        logLine(LogLevel::warn,
                QStringLiteral("The capture session already has an output of this kind; the output was not added."));
        return;
    }
    // An output belongs to one session: it leaves the previous one first.
    if (auto previous = output->session(); previous && previous.get() != this)
        previous->removeOutput(output);

    std::lock_guard<std::mutex> lock(d->mutex);
    {
        // Lock order is session mutex first, then the output's; removeOutput() takes them in the
        // same order.
        std::lock_guard<std::mutex> outputLock(output->m_sessionMutex);
        output->m_session = weak_from_this();
    }
    if (auto video = std::dynamic_pointer_cast<VideoDataOutput>(output))
        video->setActive(d->running || d->starting);
    d->outputs.push_back(std::move(output));
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& output)
{
    if (!output)
        return;
    std::lock_guard<std::mutex> lock(d->mutex);
    const auto found = std::find(d->outputs.begin(), d->outputs.end(), output);
    if (found == d->outputs.end())
        return;
    d->outputs.erase(found);
    // Deactivating drops the frames waiting in that output.
    if (auto video = std::dynamic_pointer_cast<VideoDataOutput>(output))
        video->setActive(false);
    std::lock_guard<std::mutex> outputLock(output->m_sessionMutex);
    output->m_session.reset();
}

std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->outputs;
}

void CaptureSession::startRunning()
{
    std::shared_ptr<CaptureDevice> device;
    SessionPreset preset;
    quint64 run = 0;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Does nothing while running or starting, or with no input.
        if (d->running || d->starting || d->inputs.empty())
            return;
        device = d->inputs.front()->device();
        preset = d->preset;
        // The new run number tags this stream's callbacks; frames carrying an older number are
        // ignored.
        run = ++d->run;
        d->starting = true;
        d->lastError.reset();
        d->reportedFormat = false;
        // Outputs are activated before opening, because onFrame() accepts frames while `starting`
        // is set.
        d->setOutputsActive(true);
    }

    // The camera's callbacks hold the session's state weakly: a session that
    // is dropped while its camera runs simply stops receiving.
    std::weak_ptr<CaptureSession> weakSelf = weak_from_this();
    CaptureDevice::StreamCallbacks callbacks;
    callbacks.frame = [weakSelf, run](SampleBuffer frame) {
        if (auto self = weakSelf.lock())
            self->onFrame(run, std::move(frame));
    };
    callbacks.failed = [weakSelf, run](const CaptureError& error) {
        if (auto self = weakSelf.lock())
            self->onFailed(run, error);
    };

    std::shared_ptr<CaptureStream> stream;
    std::optional<CaptureError> error;
    // A null stream and any exception both become the start error, stored for lastRuntimeError().
    try {
        stream = device->open(preset, std::move(callbacks));
        if (!stream)
            error = CaptureError(QStringLiteral("The camera did not start."));
    } catch (const CaptureError& failure) {
        error = failure;
    } catch (const std::exception& failure) {
        error = CaptureError(QStringLiteral("The camera did not start: ") + QString::fromLocal8Bit(failure.what()));
    }

    std::shared_ptr<CaptureStream> unwanted;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Example: stopRunning() during open bumps the run from n to n+1; this start still holds
        // n, so the new stream is stopped and nothing else changes.
        if (d->run != run) {
            unwanted = std::move(stream); // stopped while it started
        } else {
            d->starting = false;
            if (error) {
                d->lastError = error;
                d->setOutputsActive(false);
                unwanted = std::move(stream);
            } else {
                d->running = true;
                d->stream = std::move(stream);
            }
        }
    }
    if (error)
        logLine(LogLevel::error, QStringLiteral("The camera could not start: ") + error->localizedDescription());
    // The stream is stopped outside the lock.
    if (unwanted)
        unwanted->stop();
}

void CaptureSession::stopRunning()
{
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!d->running && !d->starting)
            return;
        // Bumping the run rejects frames the stopped stream still delivers.
        ++d->run;
        d->running = false;
        d->starting = false;
        d->current = {};
        d->setOutputsActive(false);
        stream = std::move(d->stream);
    }
    if (stream)
        stream->stop();
    // Dropping the stream releases the camera's worker asynchronously.
}

bool CaptureSession::isRunning() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->running;
}

std::optional<CaptureError> CaptureSession::lastRuntimeError() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->lastError;
}

SampleBuffer CaptureSession::currentFrame() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->current;
}

// Observers are called under the session lock, and `std::mutex` is not recursive, so an observer
// must not call session methods that take it.
std::shared_ptr<void> CaptureSession::observeFrames(FrameObserver observer)
{
    auto entry = std::make_shared<Impl::Observer>(Impl::Observer{std::move(observer)});
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->observers.push_back(entry);
    }
    std::weak_ptr<Impl> weakImpl = d;
    // The token removes the observer under the session's lock, so once it is
    // dropped no call of the observer is under way or to come.
    return std::shared_ptr<void>(entry.get(), [weakImpl, entry](void*) {
        if (auto impl = weakImpl.lock()) {
            std::lock_guard<std::mutex> lock(impl->mutex);
            auto& list = impl->observers;
            list.erase(std::remove(list.begin(), list.end(), entry), list.end());
        }
    });
}

void CaptureSession::onFrame(quint64 run, SampleBuffer frame)
{
    QString formatProblem;
    // Conversion happens before taking the lock; a format problem is logged at most once per run.
    if (!isBgra32(frame.image)) {
        if (frame.image.isNull()) {
            formatProblem = QStringLiteral("The camera delivered a frame without a picture; it was dropped.");
        } else {
            const QImage::Format format = frame.image.format();
            frame.image = frame.image.convertToFormat(QImage::Format_ARGB32);
            if (frame.image.isNull())
                formatProblem = QStringLiteral("The camera delivered a frame in a format that cannot be read (%1); "
                                               "it was dropped.").arg(int(format));
            else
                formatProblem = QStringLiteral("The camera delivers frames in format %1; they are converted to "
                                               "32-bit BGRA.").arg(int(format));
        }
    }

    bool report = false;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Frames of an older run, or arriving after a stop, are dropped.
        if (d->run != run || !(d->running || d->starting))
            return;
        if (!formatProblem.isEmpty() && !d->reportedFormat) {
            d->reportedFormat = true;
            report = true;
        }
        // A frame with no picture counts as dropped on each video output and reaches no observer.
        if (frame.image.isNull()) {
            for (const auto& output : d->outputs)
                if (auto video = std::dynamic_pointer_cast<VideoDataOutput>(output))
                    video->countDropped();
        } else {
            // Delivered under the lock: once stopRunning() or removeOutput()
            // has returned, no frame of this run reaches an output.
            d->current = frame;
            for (const auto& output : d->outputs)
                if (auto video = std::dynamic_pointer_cast<VideoDataOutput>(output))
                    video->deliver(frame);
            for (const auto& observer : d->observers)
                observer->callback(frame);
        }
    }
    if (report)
        logLine(LogLevel::warn, formatProblem);
}

void CaptureSession::onFailed(quint64 run, const CaptureError& error)
{
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // A failure from a stream that was already stopped or restarted is ignored.
        if (d->run != run)
            return;
        ++d->run;
        d->running = false;
        d->starting = false;
        d->current = {};
        // Kept for lastRuntimeError(); otherwise this ends the run as stopRunning() does.
        d->lastError = error;
        d->setOutputsActive(false);
        stream = std::move(d->stream);
    }
    logLine(LogLevel::error, QStringLiteral("The camera stopped: ") + error.localizedDescription());
    if (stream)
        stream->stop();
}

} // namespace vorq
