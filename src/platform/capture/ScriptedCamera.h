#pragma once
// A camera that plays pictures: the files of a folder (JPEG and PNG, in name
// order), pictures in memory, or the pictures of a frame source (such as a
// video file, read by the capture video component outside the library, see
// platform/capture/video/VideoFileFrames.h), at a given frame rate, looping,
// as a front wide-angle camera. Photos are the current frame. Tests and the
// demo host register one with CaptureDeviceRegistry::setDefaultFrontCamera().
//
// The pictures are taken as the upright picture the user sees on screen.
// Each is scaled to the upright frame size (720x1280 by default, the "high"
// preset held upright) by the fit, and stored as a front camera held upright
// stores it: turned on its side, so that the frame orientation "left
// mirrored" turns it upright again. Decoded pictures are kept (up to a memory
// budget), so a looping folder decodes each file once.
//
// A picture that cannot be read is skipped with a log line; when none can,
// the camera fails (its session stops with the error). The camera can also be
// told to vanish mid-run, to fail its photos, or to refuse to open.
//
// Thread safety: every member may be called from any thread. Frames are
// produced on the camera's own thread, paced by a steady clock; a frame that
// is due while the previous one is still being made is skipped, never
// delivered late in a burst.

#include "platform/capture/CaptureDevice.h"

#include <QList>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vorq {

// One run's pictures from a frame source, read on the camera's thread.
class ScriptedFrameReader {
public:
    virtual ~ScriptedFrameReader() = default;
    // The next upright picture, in any QImage format. A null picture with
    // `fatal` set ends the run with that error; a null picture without it
    // skips a picture that cannot be read.
    virtual QImage next(QString* fatal) = 0;
};

// Opens a reader at the first picture; `loop` says whether the reader starts
// over after the last picture or ends the run. Throws CaptureError, with a
// text that says why, when the pictures cannot be played. Called when an
// input is made of the camera and when each run starts, from any thread.
using ScriptedFrameSource = std::function<std::unique_ptr<ScriptedFrameReader>(bool loop)>;

struct ScriptedCameraOptions {
    double framesPerSecond = 30.0;
    bool loop = true; // false: the camera vanishes after the last picture
    // The upright picture's size; an empty size keeps each picture's own.
    QSize uprightFrameSize{720, 1280};
    enum class Fit { fill, fit } fit = Fit::fill; // fill crops, fit adds black bars
    // False stores the pictures upright (frame orientation "up").
    bool storeAsFrontCameraSensor = true;
    QString uniqueID = QStringLiteral("scripted-front-camera");
    QString localizedName = QStringLiteral("Scripted front camera");
    DevicePosition position = DevicePosition::front;
};

class ScriptedCamera : public CaptureDevice, public std::enable_shared_from_this<ScriptedCamera> {
    struct PrivateTag {};

public:
    // The JPEG and PNG files of `folder` (by extension, case-insensitive),
    // sorted by name. A missing folder or one without such files is reported
    // when an input is made of the camera (checkAvailable()).
    static std::shared_ptr<ScriptedCamera> fromImageFolder(const QString& folder,
                                                           ScriptedCameraOptions options = {});
    // The pictures of a frame source, played at options.framesPerSecond
    // (not at a video's own rate) and not kept. Checked when an input is made.
    static std::shared_ptr<ScriptedCamera> fromFrameSource(ScriptedFrameSource source,
                                                           ScriptedCameraOptions options = {});
    // Pictures in memory, upright, any QImage format.
    static std::shared_ptr<ScriptedCamera> fromImages(QList<QImage> pictures,
                                                      ScriptedCameraOptions options = {});

    ScriptedCamera(PrivateTag, ScriptedCameraOptions options);
    ~ScriptedCamera() override;

    QString uniqueID() const override { return m_options.uniqueID; }
    QString localizedName() const override { return m_options.localizedName; }
    DevicePosition position() const override { return m_options.position; }
    DeviceType deviceType() const override { return DeviceType::builtInWideAngleCamera; }

    void checkAvailable() override;
    std::unique_ptr<CaptureStream> open(SessionPreset preset, StreamCallbacks callbacks) override;
    void capturePhoto(const QImage& currentFrame, PhotoCompletion done) override;

    // ---- Scripting

    // The camera disappears: a running stream stops with the error "The
    // camera was disconnected." and the camera cannot be opened again until
    // reconnect().
    void vanish();
    void reconnect();
    // Refuse to open (checkAvailable() and open() throw `error`); an empty
    // text opens again.
    void setOpenFailure(const QString& error);
    // Photos fail with `error` (no data); an empty text takes photos again.
    void setPhotoFailure(const QString& error);
    // Frames are delivered as this QImage format instead of 32-bit BGRA, to
    // exercise the outputs' conversion; Format_Invalid sends null images.
    // QImage::Format_ARGB32 (the default) restores BGRA.
    void setDeliveredFormat(QImage::Format format);

    const ScriptedCameraOptions& options() const { return m_options; }
    // Frames delivered by all runs, and runs opened, so far.
    qint64 deliveredFrameCount() const { return m_framesDelivered.load(); }
    int openCount() const { return m_opens.load(); }
    // Whether the camera's thread runs now: from open() until the thread
    // has ended, which is shortly after its stream was stopped.
    bool isStreaming() const;

    struct Source;
    struct Run;

private:
    ScriptedCameraOptions m_options;
    std::shared_ptr<Source> m_source;
    mutable std::mutex m_mutex;
    std::weak_ptr<Run> m_run; // the current stream, if any
    QString m_openFailure;
    QString m_photoFailure;
    bool m_vanished = false;
    QImage::Format m_deliveredFormat = QImage::Format_ARGB32;
    std::atomic<qint64> m_framesDelivered{0};
    std::atomic<int> m_opens{0};
};

} // namespace vorq
