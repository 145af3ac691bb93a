/*
 * A busy indicator that draws twelve spokes around its centre and fades each one by how far it
 * trails a moving phase. A QTimer ticks every 80 ms, moves the phase one spoke on and repaints.
 * Whether the timer is active is the only running state: isAnimating() reads it, and paintEvent
 * uses it to pick between the fading pattern and a flat, dimmed ring. If no colour is set, the
 * spoke colour comes from the nearest ancestor that fills its own background.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace vorq {

namespace {

// Also sets the rotation step (360 / 12 = 30 degrees) and the modulus of m_phase.
constexpr int kSpokes = 12;
// One full turn of the bright spoke takes 12 × 80 = 960 ms.
constexpr int kStepMs = 80;

} // namespace

ActivityIndicatorView::ActivityIndicatorView(QWidget* parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // A fixed policy makes the layout keep the 37×37 sizeHint instead of stretching the ring.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Stopped, and so hidden, until startAnimating().
    hide();
    // Each tick moves the brightest spoke one place; the modulo keeps m_phase in 0..11.
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_phase = (m_phase + 1) % kSpokes;
        update();
    });
}

void ActivityIndicatorView::startAnimating()
{
    // Calling QTimer::start on an active timer restarts its countdown, so repeated starts would
    // make the spin stutter without this check.
    if (!m_timer->isActive())
        m_timer->start(kStepMs);
    if (m_hidesWhenStopped)
        show();
    // Repaints at once so the spokes switch from the flat stopped alpha to the fading pattern.
    update();
}

void ActivityIndicatorView::stopAnimating()
{
    m_timer->stop();
    if (m_hidesWhenStopped)
        hide();
    update();
}

bool ActivityIndicatorView::isAnimating() const
{
    return m_timer->isActive();
}

void ActivityIndicatorView::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides)
{
    m_hidesWhenStopped = hides;
    // Turning hiding off keeps the current visibility, and turning it on while running does not
    // hide the view.
    if (hides && !isAnimating())
        hide();
}

QColor ActivityIndicatorView::effectiveColor() const
{
    if (m_color.isValid())
        return m_color;
    // The nearest background actually painted behind the indicator.
    QColor background = Qt::white;
    // Takes the first ancestor with autoFillBackground. If none has it, white is assumed, which
    // gives dark spokes.
    for (const QWidget* widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (widget->autoFillBackground()) {
            background = widget->palette().color(QPalette::Window);
            break;
        }
    }
    // A lightness below 0.5 means a dark background, so the spokes are drawn light, and the
    // reverse.
    return background.lightnessF() < 0.5 ? QColor(235, 235, 240) : QColor(99, 99, 102);
}

void ActivityIndicatorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The ring fits the shorter side. At 37×37: outer = 18.5, inner ≈ 8.3, thickness = max(2,
    // 37/11 ≈ 3.4).
    const double side = std::min(width(), height());
    const double outer = side / 2.0;
    const double inner = outer * 0.45;
    const double thickness = std::max(2.0, side / 11.0);
    painter.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the phase is the brightest; those behind it fade.
        const int age = (m_phase - i + kSpokes) % kSpokes;
        QColor spoke = effectiveColor();
        spoke.setAlphaF(isAnimating() ? 1.0 - 0.75 * double(age) / kSpokes : 0.5);
        painter.setPen(QPen(spoke, thickness, Qt::SolidLine, Qt::RoundCap));
        // The outer end is pulled in by half the thickness so the round cap ends on the outer
        // radius.
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + thickness / 2.0));
        painter.rotate(360.0 / kSpokes);
    }
}

} // namespace vorq
