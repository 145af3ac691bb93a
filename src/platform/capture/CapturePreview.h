#pragma once
// The live picture of a capture session, for the camera screen's image view
// to paint under its mask.
//
// The preview keeps the session's latest frame and signals frameChanged() on
// its own (GUI) thread, at most once per painted frame: frames that arrive
// faster than the GUI thread takes them replace each other, so a busy GUI
// thread never builds a backlog. paint() draws the frame turned upright by the
// video orientation (portrait: the front camera's frames read left mirrored,
// the others right, as a phone held upright shows them) and scaled by the
// gravity into the preview's frame rectangle, with bilinear filtering.
//
// When the painter maps the frame rectangle onto whole device pixels (a
// widget painting itself), each frame is turned and scaled once, on the
// calling thread, into a picture of the rectangle's device pixels, which is
// then drawn 1:1 and reused until the next frame or a change of size or
// turn. (Qt's raster engine would spread a transformed draw over the
// application's global thread pool, whose hand-overs cost more than the
// pixels.) Other painters get the transformed draw.
//
// Thread safety: a GUI object, made and used on the GUI thread; frames reach
// it from the camera's thread through a queued hand-over. The preview keeps
// its session alive.

#include "platform/capture/CaptureSession.h"

#include <QImage>
#include <QObject>
#include <QRectF>

#include <memory>
#include <utility>

class QPainter;

namespace vorq {

class CapturePreview : public QObject {
    Q_OBJECT

public:
    enum class VideoGravity {
        resizeAspect,     // the whole frame, centred, bars where it is narrower
        resizeAspectFill, // the frame covers the rectangle, edges cut off
    };
    // How the camera is held: the sensor's own landscape layout, or upright.
    enum class VideoOrientation { landscapeRight, portrait };

    explicit CapturePreview(std::shared_ptr<CaptureSession> session, QObject* parent = nullptr);
    ~CapturePreview() override;

    std::shared_ptr<CaptureSession> session() const { return m_session; }

    void setVideoGravity(VideoGravity gravity) { m_gravity = gravity; }
    VideoGravity videoGravity() const { return m_gravity; }

    // A preview has a connection once its session has a camera input; the
    // orientation applies to it.
    bool hasConnection() const;
    void setVideoOrientation(VideoOrientation orientation) { m_videoOrientation = orientation; }
    VideoOrientation videoOrientation() const { return m_videoOrientation; }

    // Where the picture goes, in the painting widget's coordinates; empty
    // until set (then nothing is painted).
    void setFrame(const QRectF& frame) { m_frame = frame; }
    QRectF frame() const { return m_frame; }

    // The latest frame as stored, and turned upright (a copy; for tests and
    // screenshots). Null before the first frame.
    QImage currentFrame() const { return m_current; }
    QImage uprightImage() const;

    // Draws the latest frame into frame() by the gravity, clipped to it. Does
    // nothing before the first frame or with an empty frame().
    void paint(QPainter& painter) const;

    // Frames shown since the preview was made.
    qint64 shownFrameCount() const { return m_shown; }

    // Whether paint() covers every point of `rect` with opaque pixels, so
    // that nothing painted before it shows there.
    bool coversOpaquely(const QRectF& rect) const;

signals:
    void frameChanged();

private:
    struct Mailbox;
    void takeFrame();
    vision::ImageOrientation orientation() const;

    // The latest frame as drawn 1:1 into the frame rectangle's device
    // pixels, and what it was drawn for.
    struct Scaled {
        QImage image;
        qint64 frameNumber = -1;
        QRectF deviceRect;
        VideoGravity gravity = VideoGravity::resizeAspect;
        vision::ImageOrientation turn = vision::ImageOrientation::up;
    };
    const QImage& scaledFrame(const QRectF& deviceRect, qreal deviceScale) const;
    // How much the gravity scales the upright picture to fit `area`.
    qreal gravityScale(const QSizeF& area, const QSizeF& upright) const;
    bool currentFrameOpaque() const;

    std::shared_ptr<CaptureSession> m_session;
    std::shared_ptr<Mailbox> m_mailbox;
    std::shared_ptr<void> m_observation;
    VideoGravity m_gravity = VideoGravity::resizeAspect;
    VideoOrientation m_videoOrientation = VideoOrientation::landscapeRight;
    QRectF m_frame;
    QImage m_current;
    qint64 m_shown = 0;
    mutable Scaled m_scaled;
    // Whether every pixel of frame number `first` has full alpha.
    mutable std::pair<qint64, bool> m_opaqueFrame{-1, false};
};

} // namespace vorq
