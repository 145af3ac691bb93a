#pragma once
// A camera, and the registry that answers which camera is the default one.
//
// CaptureDevice is the interface that camera backends implement. Two do:
// QtCameraDevice (a real camera through QtMultimedia) and ScriptedCamera
// (frames played from image files or a video, for tests and the demo host).
// The system's code only asks the registry for a device and makes a
// CaptureDeviceInput of it; the session drives the backend part below.
//
// Which camera is the default front camera: a camera that a host, a test or
// the demo registered with CaptureDeviceRegistry::setDefaultFrontCamera();
// otherwise the system's camera whose position is front, or, on a desktop
// whose webcams report no position, the first system camera without a
// position (a webcam faces its user). Without any camera the answer is null.
//
// Thread safety: the registry may be used from any thread. A device's
// describing members (uniqueID, localizedName, position, deviceType) are
// callable from any thread. The backend part is for CaptureSession and
// PhotoOutput and is thread-safe as stated at each member.

#include "platform/capture/CaptureTypes.h"

#include <functional>
#include <memory>
#include <vector>

namespace vorq {

// A running stream of frames from a device, made by CaptureDevice::open().
class CaptureStream {
public:
    virtual ~CaptureStream();
    // Asks the device to stop delivering frames and returns without waiting
    // for its thread; a callback already under way may still finish. Called
    // once, from any thread. Dropping the stream (on any thread, also from
    // inside its own callback) never joins a thread on the caller: the
    // backend's worker is released asynchronously.
    virtual void stop() = 0;
};

class CaptureDevice {
public:
    virtual ~CaptureDevice();

    virtual QString uniqueID() const = 0;
    virtual QString localizedName() const = 0;
    virtual DevicePosition position() const = 0;
    virtual DeviceType deviceType() const = 0;
    virtual bool hasMediaType(MediaType mediaType) const;

    // The default device of that type and position, or null (see the file
    // comment). Same as CaptureDeviceRegistry::defaultDevice().
    static std::shared_ptr<CaptureDevice> defaultDevice(DeviceType deviceType, MediaType mediaType,
                                                        DevicePosition position);

    // ---- Backend part, used by CaptureDeviceInput, CaptureSession and PhotoOutput.

    // Throws CaptureError, with a text that says why, when the device cannot
    // be used now (gone, unreadable media, refused by the system). Any thread.
    virtual void checkAvailable() = 0;

    struct StreamCallbacks {
        // One frame; called on the device's own thread, one frame at a time,
        // never after the stream's stop() has returned plus the one call that
        // may be under way. Must not block on the main queue.
        std::function<void(SampleBuffer frame)> frame;
        // The device stopped on its own (unplugged, its media broke); called
        // at most once, on the device's thread, after the last frame.
        std::function<void(const CaptureError& error)> failed;
    };
    // Starts the camera and returns once it runs (its first frame may still
    // be on its way). Blocks: call it off the main queue. Throws CaptureError
    // when the camera cannot start. A device streams to one owner at a time:
    // opening it again stops the earlier stream, whose owner hears `failed`.
    virtual std::unique_ptr<CaptureStream> open(SessionPreset preset, StreamCallbacks callbacks) = 0;

    // Takes a still for the photo output. `currentFrame` is the latest frame
    // that the running stream delivered when the photo was asked for (null
    // when there was none); a backend without a still pipeline answers it.
    // `done` runs exactly once, on any thread, with the image (stored
    // orientation, any QImage format) or with an error and a null image.
    // Called on the thread that asked for the photo; must not block.
    using PhotoCompletion = std::function<void(QImage image, std::optional<CaptureError> error)>;
    virtual void capturePhoto(const QImage& currentFrame, PhotoCompletion done);
};

class CaptureDeviceRegistry {
public:
    // See the file comment; mediaType must be video.
    static std::shared_ptr<CaptureDevice> defaultDevice(DeviceType deviceType, MediaType mediaType,
                                                        DevicePosition position);

    // Makes `camera` the default front camera, in place of the system's
    // cameras; null gives the choice back to the system. For hosts, tests and
    // the demo: no library code changes to play a scripted camera.
    static void setDefaultFrontCamera(std::shared_ptr<CaptureDevice> camera);
    static std::shared_ptr<CaptureDevice> registeredFrontCamera();

    // The system's own cameras through QtMultimedia (empty without cameras,
    // or without a QCoreApplication). Reads them on the main queue: call it
    // there, or from a queue that the main queue never waits for.
    // Reads QtMultimedia's static device list, which makes no audio device
    // layer; the first use of QtMultimedia in the process also makes its
    // media backend, which with Qt 6.4's GStreamer backend connects to the
    // sound server (see the README's limits).
    static std::vector<std::shared_ptr<CaptureDevice>> systemDevices();
};

} // namespace vorq
