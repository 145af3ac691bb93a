#pragma once
// A real camera through QtMultimedia: QCamera in a QMediaCaptureSession,
// frames from a QVideoSink converted to 32-bit BGRA, photos from
// QImageCapture (or, when the still pipeline cannot answer, the current
// frame).
//
// The Qt objects live on the GUI thread, as QtMultimedia wants; open() hops
// there to start the camera and waits (off the GUI thread) until the camera
// is active or has failed, at most a few seconds.
//
// A camera that goes away while it runs is reported through the stream's
// `failed`: the camera's own error or stop, or its leaving QtMultimedia's
// device list, which a running camera reads twice a second. No
// QMediaDevices object is made: in Qt 6.4 one builds Qt's audio device layer,
// which connects to the sound server and waits for it on the GUI thread.
//
// Thread safety: as CaptureDevice. Needs a QGuiApplication.

#include "platform/capture/CaptureDevice.h"

#include <QCameraDevice>

#include <memory>
#include <mutex>

namespace vorq {

class QtCameraDevice : public CaptureDevice, public std::enable_shared_from_this<QtCameraDevice> {
public:
    explicit QtCameraDevice(const QCameraDevice& camera);
    ~QtCameraDevice() override;

    QString uniqueID() const override;
    QString localizedName() const override;
    DevicePosition position() const override;
    DeviceType deviceType() const override { return DeviceType::builtInWideAngleCamera; }

    void checkAvailable() override;
    std::unique_ptr<CaptureStream> open(SessionPreset preset, StreamCallbacks callbacks) override;
    // open() without asking first whether the camera is listed: the camera's
    // own start then tells one that is gone (CaptureError). Lets tests build
    // and release the whole pipeline where no camera exists.
    std::unique_ptr<CaptureStream> start(SessionPreset preset, StreamCallbacks callbacks);
    void capturePhoto(const QImage& currentFrame, PhotoCompletion done) override;

    struct Run;

private:
    QCameraDevice m_camera;
    std::mutex m_mutex;
    std::weak_ptr<Run> m_run;
};

} // namespace vorq
