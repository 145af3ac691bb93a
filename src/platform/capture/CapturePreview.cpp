#include "platform/capture/CapturePreview.h"

#include "platform/capture/FrameOrientation.h"
#include "platform/dispatch/HandOff.h"

#include <QPainter>

#include <mutex>
#include <optional>

namespace vorq {

// Frames from the camera's thread wait here for the GUI thread; a newer frame
// replaces one that waits, and at most one hand-over is queued at a time.
struct CapturePreview::Mailbox {
    std::mutex mutex;
    std::optional<SampleBuffer> latest;
    bool posted = false;
};

CapturePreview::CapturePreview(std::shared_ptr<CaptureSession> session, QObject* parent)
    : QObject(parent)
    , m_session(std::move(session))
    , m_mailbox(std::make_shared<Mailbox>())
{
    if (!m_session)
        return;
    // The observation ends in the destructor, under the session's lock, before
    // this object goes: no hand-over is posted to a preview that is gone, and
    // Qt drops the ones still queued for it.
    m_observation = m_session->observeFrames([this, mailbox = m_mailbox](const SampleBuffer& frame) {
        {
            std::lock_guard<std::mutex> lock(mailbox->mutex);
            mailbox->latest = frame;
            if (mailbox->posted)
                return;
            mailbox->posted = true;
        }
        QMetaObject::invokeMethod(this, detail::handedOff([this] { takeFrame(); }), Qt::QueuedConnection);
    });
}

CapturePreview::~CapturePreview()
{
    m_observation.reset();
}

bool CapturePreview::hasConnection() const
{
    return m_session && !m_session->inputs().empty();
}

void CapturePreview::takeFrame()
{
    std::optional<SampleBuffer> frame;
    {
        std::lock_guard<std::mutex> lock(m_mailbox->mutex);
        frame.swap(m_mailbox->latest);
        m_mailbox->posted = false;
    }
    if (!frame)
        return;
    m_current = frame->image;
    ++m_shown;
    emit frameChanged();
}

vision::ImageOrientation CapturePreview::orientation() const
{
    const auto inputs = m_session ? m_session->inputs() : std::vector<std::shared_ptr<CaptureDeviceInput>>{};
    const bool front = !inputs.empty() && inputs.front()->device()->position() == DevicePosition::front;
    // A front camera's picture is shown mirrored, as in a looking-glass.
    if (m_videoOrientation == VideoOrientation::portrait)
        return front ? vision::ImageOrientation::leftMirrored : vision::ImageOrientation::right;
    return front ? vision::ImageOrientation::upMirrored : vision::ImageOrientation::up;
}

QImage CapturePreview::uprightImage() const
{
    if (m_current.isNull())
        return {};
    return vorq::uprightImage(m_current, orientation());
}

void CapturePreview::paint(QPainter& painter) const
{
    if (m_current.isNull() || m_frame.isEmpty())
        return;
    const vision::ImageOrientation turn = orientation();
    const QSizeF upright = uprightSize(m_current.size(), turn);
    const qreal sx = m_frame.width() / upright.width();
    const qreal sy = m_frame.height() / upright.height();
    const qreal scale = m_gravity == VideoGravity::resizeAspectFill ? std::max(sx, sy) : std::min(sx, sy);

    painter.save();
    painter.setClipRect(m_frame, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.translate(m_frame.center());
    painter.scale(scale, scale);
    painter.translate(-upright.width() / 2, -upright.height() / 2);
    // Applied to the stored pixels first: no turned copy of the frame.
    painter.setTransform(storedToUpright(m_current.size(), turn), true);
    painter.drawImage(QPointF(0, 0), m_current);
    painter.restore();
}

} // namespace vorq
