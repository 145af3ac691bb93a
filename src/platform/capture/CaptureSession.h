#pragma once
// The capture session: one camera input feeding a photo output, a video-data
// output and any previews.
//
// A session is built on the main queue (inputs, outputs, preset), started on
// a global queue (startRunning() blocks until the camera runs) and stopped
// from any queue (stopRunning() never waits: it closes the gate for frames,
// stops the camera and releases the camera's worker asynchronously; a
// delegate call already under way finishes on its own queue).
//
// Frames: the camera's thread hands every frame to the session, which keeps
// the latest one for photos, offers it to the previews and passes it to its
// video-data outputs. A video-data output calls its sample-buffer delegate on
// the serial queue it was given. With alwaysDiscardsLateVideoFrames (the
// default) it keeps at most one frame waiting behind the delegate: a newer
// frame replaces a waiting one, which counts as dropped. So the delegate
// always works on a recent frame and never falls behind the camera.
//
// Failures are a log line and a sound state, never a crash or a hang: a
// camera that cannot start or that vanishes mid-run leaves the session not
// running with lastRuntimeError() set; a frame that cannot be made 32-bit
// BGRA is dropped (one log line per run); a photo that cannot be taken
// reaches its delegate without data and with an error.
//
// Thread safety: every member of the session and the outputs may be called
// from any thread; the members that build the session (add/remove, preset,
// delegate) belong on the main queue in practice. Sample-buffer delegates run
// on the output's queue, photo delegates on the main queue.

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureTypes.h"

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vorq {

class DispatchQueue;
class CaptureSession;
class PhotoOutput;
class VideoDataOutput;

// A camera as the input of a session.
class CaptureDeviceInput {
    struct PrivateTag {};

public:
    // Throws CaptureError with the reason when the device cannot be used (a
    // null device, a device that is gone or whose media cannot be read).
    static std::shared_ptr<CaptureDeviceInput> create(std::shared_ptr<CaptureDevice> device);

    CaptureDeviceInput(PrivateTag, std::shared_ptr<CaptureDevice> device);
    std::shared_ptr<CaptureDevice> device() const { return m_device; }

private:
    std::shared_ptr<CaptureDevice> m_device;
};

// Base of the session's outputs. Outputs are held by std::shared_ptr
// (std::make_shared<VideoDataOutput>()): frames and photos on their way keep
// a reference to the output they belong to.
class CaptureOutput : public std::enable_shared_from_this<CaptureOutput> {
public:
    virtual ~CaptureOutput();
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;

    // The session it belongs to, or null.
    std::shared_ptr<CaptureSession> session() const;

protected:
    CaptureOutput() = default;

private:
    friend class CaptureSession;
    mutable std::mutex m_sessionMutex;
    std::weak_ptr<CaptureSession> m_session;
};

// Receives liveness and review photos.
class PhotoCaptureDelegate {
public:
    virtual ~PhotoCaptureDelegate();
    // On the main queue. `photo` has no file data exactly when `error` is set.
    virtual void photoOutput(PhotoOutput& output, const CapturePhoto& photo,
                             const std::optional<CaptureError>& error) = 0;
};

class PhotoOutput : public CaptureOutput {
public:
    PhotoOutput() = default;

    // Takes a photo of the current frame and hands it, as JPEG file data, to
    // the delegate on the main queue. The frame is taken when this is called,
    // so stopping the session right after does not lose the photo. Without a
    // running session or before the first frame, the delegate receives a
    // photo without data and an error. The output keeps the delegate alive
    // until it has been called. Needs a QCoreApplication.
    void capturePhoto(const PhotoSettings& settings, std::shared_ptr<PhotoCaptureDelegate> delegate);

    // Photos asked for and not yet delivered.
    int pendingPhotoCount() const { return m_pending.load(); }

private:
    std::atomic<int> m_pending{0};
};

// Receives the frames of a video-data output.
class VideoDataOutputSampleBufferDelegate {
public:
    virtual ~VideoDataOutputSampleBufferDelegate();
    // On the output's queue, one frame at a time; `sampleBuffer.image` is
    // 32-bit BGRA.
    virtual void captureOutput(VideoDataOutput& output, const SampleBuffer& sampleBuffer) = 0;
};

class VideoDataOutput : public CaptureOutput {
public:
    enum class PixelFormat { bgra32 };

    VideoDataOutput();
    ~VideoDataOutput() override;

    // Only 32-bit BGRA exists; frames that arrive in another format are
    // converted (one copy), or dropped when they cannot be.
    void setVideoSettings(PixelFormat pixelFormat);
    PixelFormat videoPixelFormat() const { return PixelFormat::bgra32; }

    void setAlwaysDiscardsLateVideoFrames(bool discard);
    bool alwaysDiscardsLateVideoFrames() const { return m_discardLate.load(); }

    // The delegate is held weakly: it is called while it exists, and the
    // strong reference taken for a call is released on the main queue (when
    // a QCoreApplication exists), so a GUI delegate is never destroyed on the
    // frame queue; until that release has run, a frame already waiting may
    // still reach a delegate whose owner has let it go. `queue` must be
    // serial; null delegate or queue stops the calls. Frames already waiting
    // for the old delegate are dropped.
    void setSampleBufferDelegate(const std::shared_ptr<VideoDataOutputSampleBufferDelegate>& delegate,
                                 std::shared_ptr<DispatchQueue> queue);
    std::shared_ptr<DispatchQueue> sampleBufferCallbackQueue() const;

    // Frames handed to the delegate, and frames discarded (late, or in a
    // format that could not be converted) since the output was made.
    qint64 deliveredFrameCount() const;
    qint64 droppedFrameCount() const;

    struct State; // shared with the tasks on the delegate's queue

private:
    friend class CaptureSession;
    // From the session, on the camera's thread.
    void deliver(const SampleBuffer& frame);
    // Whether frames may reach the delegate: attached to a running session.
    void setActive(bool active);
    void countDropped();

    std::shared_ptr<State> m_state;
    std::atomic<bool> m_discardLate{true};
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
    struct PrivateTag {};

public:
    static std::shared_ptr<CaptureSession> create();
    explicit CaptureSession(PrivateTag);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    void setSessionPreset(SessionPreset preset);
    SessionPreset sessionPreset() const;

    // One camera input per session.
    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    // An input the session cannot take is ignored, with a log line.
    void addInput(std::shared_ptr<CaptureDeviceInput> input);
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;

    // At most one photo output and one video-data output. An output that
    // belongs to another session may be added: it moves here (it leaves the
    // other session first).
    bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    // An output the session cannot take is ignored, with a log line.
    void addOutput(std::shared_ptr<CaptureOutput> output);
    // Frames stop reaching a removed video-data output at once; a delegate
    // call under way finishes.
    void removeOutput(const std::shared_ptr<CaptureOutput>& output);
    std::vector<std::shared_ptr<CaptureOutput>> outputs() const;

    // Starts the camera of the input and returns once it runs. Blocks: call
    // it off the main queue. Without an input, or when the camera cannot
    // start (log line, lastRuntimeError()), it returns with the session not
    // running. A stopRunning() that comes while the camera starts wins.
    void startRunning();
    // Never blocks; see the file comment.
    void stopRunning();
    bool isRunning() const;
    // Why the camera could not start, or why it stopped on its own.
    std::optional<CaptureError> lastRuntimeError() const;

    // For previews and photos: the latest frame of the current run (null
    // image when none), and an observer of every frame, called on the
    // camera's thread while the session runs, until the returned token is
    // dropped. The observer must not block, nor drop its own token.
    SampleBuffer currentFrame() const;
    using FrameObserver = std::function<void(const SampleBuffer& frame)>;
    std::shared_ptr<void> observeFrames(FrameObserver observer);

private:
    struct Impl;
    void onFrame(quint64 run, SampleBuffer frame);
    void onFailed(quint64 run, const CaptureError& error);
    std::shared_ptr<Impl> d;
};

} // namespace vorq
