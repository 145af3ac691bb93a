/*
 * A push button that paints itself. It builds a rounded-rectangle outline, fills it and shades it
 * while pressed, then centres the icon and title inside, optionally clipped to the outline. The
 * border is stroked last, on top of the content. The setters store the layer properties, turning
 * invalid widths and radii into 0, and request a repaint. sizeHint pads the content, using a
 * smaller, even padding for icon-only buttons.
 */
#include "platform/ui/Button.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vorq {

namespace {

// Horizontal and vertical padding on each side of a titled button's content.
constexpr int kPaddingX = 20;
constexpr int kPaddingY = 12;
constexpr int kIconGap = 8;
// An icon alone: a 24-point icon makes the 44-point touch target.
constexpr int kIconPadding = 10;

} // namespace

Button::Button(QWidget* parent)
    : QPushButton(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

QColor Button::titleColor() const
{
    // An unset title colour falls back to the palette's ButtonText colour, so the result is never
    // invalid.
    return m_titleColor.isValid() ? m_titleColor : palette().color(QPalette::ButtonText);
}

void Button::setTitleColor(const QColor& color)
{
    m_titleColor = color;
    update();
}

void Button::setLayerBackgroundColor(const QColor& color)
{
    m_fill = color;
    update();
}

void Button::setLayerBorderColor(const QColor& color)
{
    m_borderColor = color;
    update();
}

void Button::setLayerBorderWidth(double width)
{
    // NaN, infinity, zero and negative values all become 0, and a width of 0 means paintEvent
    // draws no frame.
    m_borderWidth = std::isfinite(width) && width > 0 ? width : 0.0;
    update();
}

void Button::setLayerCornerRadius(double radius)
{
    m_cornerRadius = std::isfinite(radius) && radius > 0 ? radius : 0.0;
    update();
}

void Button::setClipsToBounds(bool clips)
{
    m_clipsToBounds = clips;
    update();
}

QSize Button::sizeHint() const
{
    const QFontMetrics metrics(font());
    const bool hasIcon = !icon().isNull();
    const bool hasText = !text().isEmpty();
    // Example: a title 60 wide and 16 high with a 24×24 icon gives width 60 + 24 + 8 = 92 and
    // height 24, so the hint is 132×48. An icon alone gives 44×44.
    int width = hasText ? metrics.horizontalAdvance(text()) : 0;
    int height = hasText ? metrics.height() : 0;
    if (hasIcon) {
        width += iconSize().width() + (hasText ? kIconGap : 0);
        height = std::max(height, iconSize().height());
    }
    if (!hasText)
        return QSize(width + 2 * kIconPadding, height + 2 * kIconPadding);
    return QSize(width + 2 * kPaddingX, height + 2 * kPaddingY);
}

QSize Button::minimumSizeHint() const
{
    // Layouts then never squeeze the button below its padded content.
    return sizeHint();
}

void Button::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity covers everything drawn after it: fill, shade, icon, title and border.
    if (!isEnabled())
        painter.setOpacity(0.4);

    // The stroke is centred on the path, so insetting by half the border width keeps it inside the
    // widget. A width of 2 insets each side by 1.
    const double inset = m_borderWidth / 2.0;
    const QRectF shape = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // The radius is capped at half the shorter side. A 40-high button with radius 30 and a 2-wide
    // border gets a 38-high shape and radius 19.
    const double radius = std::min(m_cornerRadius, std::min(shape.width(), shape.height()) / 2.0);
    QPainterPath outline;
    outline.addRoundedRect(shape, radius, radius);

    if (m_fill.isValid() && m_fill.alpha() > 0)
        painter.fillPath(outline, m_fill);
    // A translucent grey drawn over the fill marks the pressed state.
    if (isDown())
        painter.fillPath(outline, QColor(128, 128, 128, 70));

    // save/restore limits the clip to the icon and title, so the border drawn afterwards is not
    // clipped.
    painter.save();
    if (m_clipsToBounds)
        painter.setClipPath(outline);
    const bool hasIcon = !icon().isNull();
    const QString title = text();
    const QFontMetrics metrics(font());
    const int textWidth = title.isEmpty() ? 0 : metrics.horizontalAdvance(title);
    const int iconWidth = hasIcon ? iconSize().width() : 0;
    const int gap = hasIcon && !title.isEmpty() ? kIconGap : 0;
    // Content narrower than the button is centred. Wider content is clamped so x starts at 0, and
    // the title is elided to fit.
    const int contentWidth = std::min(width(), iconWidth + gap + textWidth);
    int x = (width() - contentWidth) / 2;
    if (hasIcon) {
        const QSize size = iconSize();
        const QRect iconRect(x, (height() - size.height()) / 2, size.width(), size.height());
        icon().paint(&painter, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        x += size.width() + gap;
    }
    if (!title.isEmpty()) {
        painter.setFont(font());
        painter.setPen(titleColor());
        // The text box runs from after the icon to the right edge. elidedText cuts the title with
        // an ellipsis when it is wider than that.
        const QRect textRect(x, 0, width() - x, height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                         metrics.elidedText(title, Qt::ElideRight, textRect.width()));
    }
    painter.restore();

    // A frame needs both a positive width and a valid colour.
    if (m_borderWidth > 0 && m_borderColor.isValid()) {
        painter.setPen(QPen(m_borderColor, m_borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
    }
}

} // namespace vorq
