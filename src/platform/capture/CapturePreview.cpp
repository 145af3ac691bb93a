#include "platform/capture/CapturePreview.h"

#include "platform/capture/FrameOrientation.h"
#include "platform/dispatch/HandOff.h"
#include "platform/ui/DevicePixels.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

namespace vorq {
namespace {

// Bilinear weighting as Qt's raster engine does it (weights of 1/256), so that
// the picture matches a transformed draw.
inline quint32 interpolate256(quint32 x, quint32 a, quint32 y, quint32 b)
{
    quint32 t = (x & 0xff00ffu) * a + (y & 0xff00ffu) * b;
    t = (t >> 8) & 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a + ((y >> 8) & 0xff00ffu) * b;
    return (x & 0xff00ff00u) | t;
}

// Pixels of ARGB32 frames are premultiplied as they are read, as Qt does.
template <bool premultiply>
inline quint32 readPixel(const quint32* row, int x)
{
    const quint32 pixel = row[x];
    if constexpr (premultiply)
        return qAlpha(pixel) == 255 ? pixel : qPremultiply(pixel);
    else
        return pixel;
}

// Where a line of target pixels falls along one axis of the stored frame:
// for each target pixel the two stored pixels around its centre's point
// (repeating the edge pixel beyond the outermost centres) and the weight of
// the second, in 1/256.
struct Tap {
    int first;
    int second;
    quint32 weight;
};

// Target pixels [begin, end) at stored position origin + step * (i + 0.5),
// on an axis of `length` stored pixels.
std::vector<Tap> taps(int begin, int end, double origin, double step, int length)
{
    std::vector<Tap> result;
    result.reserve(size_t(std::max(0, end - begin)));
    for (int i = begin; i < end; ++i) {
        // Measured from the pixels' centres, in 1/65536 of a pixel.
        const qint64 position = std::llround((origin + step * (i + 0.5) - 0.5) * 65536.0);
        const int whole = int(position >> 16);
        result.push_back(Tap{std::clamp(whole, 0, length - 1), std::clamp(whole + 1, 0, length - 1),
                             quint32(position >> 8) & 0xffu});
    }
    return result;
}

template <bool premultiply>
inline quint32 sample(const quint32* rowA, const quint32* rowB, const Tap& column, quint32 rowWeight)
{
    const quint32 upper = interpolate256(readPixel<premultiply>(rowA, column.first), 256 - column.weight,
                                         readPixel<premultiply>(rowA, column.second), column.weight);
    const quint32 lower = interpolate256(readPixel<premultiply>(rowB, column.first), 256 - column.weight,
                                         readPixel<premultiply>(rowB, column.second), column.weight);
    return interpolate256(upper, 256 - rowWeight, lower, rowWeight);
}

// Draws into `target` the picture of `stored` (32-bit, one of RGB32, ARGB32,
// ARGB32_Premultiplied) that `targetToStored` (a scale, possibly turned by
// quarters or mirrored) maps the target's pixels onto: each target pixel
// whose centre falls on the stored frame gets the four stored pixels around
// that point, weighted by distance; the others stay transparent. Returns
// whether every target pixel came out opaque.
template <bool premultiply>
bool resample(const QImage& stored, const QTransform& targetToStored, QImage& target)
{
    const int sw = stored.width();
    const int sh = stored.height();
    const int tw = target.width();
    const int th = target.height();
    // The target pixels whose centres fall on the stored frame: the frame's
    // rectangle seen from the target.
    const QRectF onTarget = targetToStored.inverted().mapRect(QRectF(0, 0, sw, sh));
    const int left = std::clamp(int(std::ceil(onTarget.left() - 0.5)), 0, tw);
    const int right = std::clamp(int(std::ceil(onTarget.right() - 0.5)), left, tw);
    const int top = std::clamp(int(std::ceil(onTarget.top() - 0.5)), 0, th);
    const int bottom = std::clamp(int(std::ceil(onTarget.bottom() - 0.5)), top, th);
    const bool covered = left == 0 && top == 0 && right == tw && bottom == th;
    if (!covered)
        target.fill(Qt::transparent);

    const uchar* const bits = stored.constBits();
    const qsizetype bytesPerLine = stored.bytesPerLine();
    const auto storedRow = [&](int y) { return reinterpret_cast<const quint32*>(bits + y * bytesPerLine); };
    const auto targetRow = [&](int y) { return reinterpret_cast<quint32*>(target.scanLine(y)); };
    quint32 alphaOfAll = 0xff000000u;
    // RGB32 pixels are opaque whatever their fourth byte holds.
    const quint32 opaque = target.format() == QImage::Format_RGB32 ? 0xff000000u : 0u;
    // A quarter turn swaps the axes: target columns then run along stored
    // rows, and target rows along stored columns.
    const bool swapped = targetToStored.m11() == 0;
    if (!swapped) {
        const std::vector<Tap> columns = taps(left, right, targetToStored.dx(), targetToStored.m11(), sw);
        const std::vector<Tap> rows = taps(top, bottom, targetToStored.dy(), targetToStored.m22(), sh);
        for (int y = top; y < bottom; ++y) {
            const Tap& row = rows[size_t(y - top)];
            const quint32* rowA = storedRow(row.first);
            const quint32* rowB = storedRow(row.second);
            quint32* out = targetRow(y) + left;
            for (const Tap& column : columns) {
                const quint32 pixel = sample<premultiply>(rowA, rowB, column, row.weight) | opaque;
                alphaOfAll &= pixel;
                *out++ = pixel;
            }
        }
    } else {
        const std::vector<Tap> rows = taps(left, right, targetToStored.dy(), targetToStored.m12(), sh);
        const std::vector<Tap> columns = taps(top, bottom, targetToStored.dx(), targetToStored.m21(), sw);
        // A target row reads one stored column pair down hundreds of stored
        // rows; in bands of target columns the rows a band reads stay in the
        // cache from one target row to the next.
        constexpr int band = 32;
        std::vector<const quint32*> rowPointers(rows.size() * 2);
        for (size_t i = 0; i < rows.size(); ++i) {
            rowPointers[2 * i] = storedRow(rows[i].first);
            rowPointers[2 * i + 1] = storedRow(rows[i].second);
        }
        for (int bandLeft = left; bandLeft < right; bandLeft += band) {
            const int bandRight = std::min(right, bandLeft + band);
            for (int y = top; y < bottom; ++y) {
                const Tap& column = columns[size_t(y - top)];
                quint32* out = targetRow(y);
                for (int x = bandLeft; x < bandRight; ++x) {
                    const size_t i = size_t(x - left);
                    const quint32 pixel =
                        sample<premultiply>(rowPointers[2 * i], rowPointers[2 * i + 1], column, rows[i].weight)
                        | opaque;
                    alphaOfAll &= pixel;
                    out[x] = pixel;
                }
            }
        }
    }
    return covered && alphaOfAll == 0xff000000u;
}

} // namespace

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

qreal CapturePreview::gravityScale(const QSizeF& area, const QSizeF& upright) const
{
    const qreal sx = area.width() / upright.width();
    const qreal sy = area.height() / upright.height();
    return m_gravity == VideoGravity::resizeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
}

bool CapturePreview::currentFrameOpaque() const
{
    if (!m_current.hasAlphaChannel())
        return true;
    if (m_opaqueFrame.first != m_shown) {
        bool opaque = true;
        if (m_current.format() != QImage::Format_ARGB32 && m_current.format() != QImage::Format_ARGB32_Premultiplied) {
            opaque = false; // not a camera frame; not worth a look
        } else {
            for (int y = 0; y < m_current.height() && opaque; ++y) {
                const auto* row = reinterpret_cast<const quint32*>(m_current.constScanLine(y));
                quint32 alphaOfAll = 0xff000000u;
                for (int x = 0; x < m_current.width(); ++x)
                    alphaOfAll &= row[x];
                opaque = alphaOfAll == 0xff000000u;
            }
        }
        m_opaqueFrame = {m_shown, opaque};
    }
    return m_opaqueFrame.second;
}

bool CapturePreview::coversOpaquely(const QRectF& rect) const
{
    // Only the fill gravity covers its whole frame whatever the proportions.
    return !m_current.isNull() && !m_frame.isEmpty() && m_frame.contains(rect)
        && m_gravity == VideoGravity::resizeAspectFill && currentFrameOpaque();
}

const QImage& CapturePreview::scaledFrame(const QRectF& deviceRect, qreal deviceScale) const
{
    const vision::ImageOrientation turn = orientation();
    if (m_scaled.frameNumber == m_shown && m_scaled.deviceRect.size() == deviceRect.size()
        && m_scaled.gravity == m_gravity && m_scaled.turn == turn && m_scaled.image.devicePixelRatio() == deviceScale)
        return m_scaled.image;

    const QSize size = deviceRect.size().toSize();
    const bool premultiplied = m_current.format() == QImage::Format_ARGB32_Premultiplied;
    const bool straightAlpha = m_current.format() == QImage::Format_ARGB32;
    const QImage frame = premultiplied || straightAlpha || m_current.format() == QImage::Format_RGB32
        ? m_current
        : m_current.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // An opaque frame that fills the whole rectangle makes an opaque picture;
    // otherwise the picture keeps transparent bars.
    const QImage::Format format = frame.format() == QImage::Format_RGB32 && m_gravity == VideoGravity::resizeAspectFill
        ? QImage::Format_RGB32
        : QImage::Format_ARGB32_Premultiplied;
    // The buffer of the previous frame is written over when it fits.
    if (m_scaled.image.size() != size || m_scaled.image.format() != format)
        m_scaled.image = QImage(size, format);

    // A target pixel's point, turned into the stored frame's: from the
    // target's centre to the upright picture's centre at the gravity's scale.
    const QSizeF upright = uprightSize(frame.size(), turn);
    const qreal scale = gravityScale(QSizeF(size), upright);
    const QTransform targetToStored = QTransform::fromTranslate(-size.width() / 2.0, -size.height() / 2.0)
        * QTransform::fromScale(1 / scale, 1 / scale)
        * QTransform::fromTranslate(upright.width() / 2, upright.height() / 2)
        * storedToUpright(frame.size(), turn).inverted();
    if (straightAlpha)
        resample<true>(frame, targetToStored, m_scaled.image);
    else
        resample<false>(frame, targetToStored, m_scaled.image);
    m_scaled.image.setDevicePixelRatio(deviceScale);
    m_scaled.frameNumber = m_shown;
    m_scaled.deviceRect = deviceRect;
    m_scaled.gravity = m_gravity;
    m_scaled.turn = turn;
    return m_scaled.image;
}

void CapturePreview::paint(QPainter& painter) const
{
    if (m_current.isNull() || m_frame.isEmpty())
        return;
    if (const std::optional<DevicePixels> device = wholeDevicePixels(painter, m_frame)) {
        // Exactly the frame's rectangle: no clip needed.
        painter.drawImage(m_frame.topLeft(), scaledFrame(device->rect, device->scale));
        return;
    }

    const vision::ImageOrientation turn = orientation();
    const QSizeF upright = uprightSize(m_current.size(), turn);
    const qreal scale = gravityScale(m_frame.size(), upright);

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
