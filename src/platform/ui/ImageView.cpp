/*
 * A QLabel that shows either a still image or a looping sequence of images. Whichever is current
 * is rescaled to the widget each time the frame, the picture or the size changes. A QTimer drives
 * the sequence: its activity is the animating state, each timeout advances m_frameIndex modulo the
 * count, and showDisplayedImage redraws. Opacity is applied through a graphics effect, so the
 * pixmap stays unchanged.
 */
#include "platform/ui/ImageView.h"

#include <QGraphicsOpacityEffect>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vorq {

ImageView::ImageView(QWidget* parent)
    : QLabel(parent)
    , m_timer(new QTimer(this))
    , m_opacity(new QGraphicsOpacityEffect(this))
{
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TranslucentBackground);
    m_opacity->setOpacity(1.0);
    setGraphicsEffect(m_opacity);
    // A precise timer keeps each frame's interval close to the requested milliseconds.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &ImageView::advanceFrame);
}

void ImageView::setImage(const QImage& image)
{
    m_image = image;
    // While animating, the new still is only stored, and it appears when the animation stops.
    if (!isAnimating())
        showDisplayedImage();
}

void ImageView::setAnimationImages(const QList<QImage>& images)
{
    m_animationImages = images;
    m_frameIndex = 0;
    // When not animating, the images are only stored for a later startAnimating().
    if (!isAnimating())
        return;
    // Emptying the list mid-run stops the animation, which puts the still back.
    if (m_animationImages.isEmpty()) {
        stopAnimating();
        return;
    }
    m_timer->start(frameIntervalMs());
    showDisplayedImage();
}

void ImageView::setAnimationDuration(double seconds)
{
    // NaN, infinity and non-positive values become 0, which means the default 1/30 s per frame.
    m_animationDuration = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    if (isAnimating())
        m_timer->setInterval(frameIntervalMs());
}

int ImageView::frameIntervalMs() const
{
    // A count of at least 1 avoids dividing by zero. Ten frames with duration 0 give a cycle of
    // 10/30 s and 33 ms per frame. Four frames over 2 s give 500 ms per frame.
    const qsizetype count = std::max<qsizetype>(1, m_animationImages.size());
    const double cycle = m_animationDuration > 0 ? m_animationDuration : double(count) / 30.0;
    return std::max(1, int(std::lround(cycle * 1000.0 / double(count))));
}

void ImageView::startAnimating()
{
    // A running animation is left alone, so a repeated start does not jump back to frame 0.
    if (m_animationImages.isEmpty() || isAnimating())
        return;
    m_frameIndex = 0;
    m_timer->start(frameIntervalMs());
    showDisplayedImage();
}

void ImageView::stopAnimating()
{
    if (!isAnimating())
        return;
    m_timer->stop();
    // Rewinds so the next start begins at frame 0; showDisplayedImage then shows the still.
    m_frameIndex = 0;
    showDisplayedImage();
}

bool ImageView::isAnimating() const
{
    return m_timer->isActive();
}

double ImageView::alpha() const
{
    return m_opacity->opacity();
}

void ImageView::setAlpha(double alpha)
{
    // NaN becomes 0 (invisible), and other values are clamped to 0..1.
    m_opacity->setOpacity(std::clamp(std::isfinite(alpha) ? alpha : 0.0, 0.0, 1.0));
}

QImage ImageView::displayedImage() const
{
    // An out-of-range index falls back to the still.
    if (isAnimating() && m_frameIndex < m_animationImages.size())
        return m_animationImages.at(m_frameIndex);
    return m_image;
}

void ImageView::advanceFrame()
{
    if (m_animationImages.isEmpty()) {
        stopAnimating();
        return;
    }
    // After the last frame the index wraps to 0.
    m_frameIndex = (m_frameIndex + 1) % int(m_animationImages.size());
    showDisplayedImage();
}

void ImageView::showDisplayedImage()
{
    const QImage picture = displayedImage();
    // A null picture or a zero-size view clears the pixmap so nothing stale stays on screen;
    // resizeEvent redraws once there is a size.
    if (picture.isNull() || width() <= 0 || height() <= 0) {
        setPixmap(QPixmap());
        return;
    }
    // Scales to physical pixels. A 100×100 view at ratio 2 scales into 200×200 and tags the pixmap
    // with ratio 2, so it covers 100×100 points sharply.
    const qreal ratio = devicePixelRatioF();
    QPixmap pixmap = QPixmap::fromImage(
        picture.scaled(size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    setPixmap(pixmap);
}

QSize ImageView::sizeHint() const
{
    // The copy on screen is scaled to the view: were it the hint, a view made
    // smaller once would ask for that smaller size from then on.
    const QSize largest = maximumSize();
    // Both maxima must be set; if only one side is bounded, QLabel's hint is used.
    if (largest.width() < QWIDGETSIZE_MAX && largest.height() < QWIDGETSIZE_MAX)
        return largest;
    return QLabel::sizeHint();
}

void ImageView::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // Each resize rescales from the source image, so repeated resizes do not add up loss.
    showDisplayedImage();
}

} // namespace vorq
