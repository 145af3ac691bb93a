/*
 * Holds a shape's path and paint settings and draws them with a QPainter. Every setter that
 * changes something calls the change handler, so the view that shows the layer can repaint.
 */
#include "platform/ui/ShapeLayer.h"

#include <QPainter>
#include <QPen>

namespace vorq {

// Like the layers the screens were designed with: a black fill and no stroke
// until told otherwise.
ShapeLayer::ShapeLayer()
    : m_fillColor(Qt::black)
{
}

void ShapeLayer::setPath(const QPainterPath& path)
{
    m_path = path;
    // The path always takes the layer's fill rule, replacing whatever rule it came with.
    m_path.setFillRule(m_fillRule);
    changed();
}

void ShapeLayer::setStrokeColor(const QColor& color)
{
    // Setting the same value again calls no handler. setPath, unlike the other setters, always
    // notifies.
    if (color == m_strokeColor)
        return;
    m_strokeColor = color;
    changed();
}

void ShapeLayer::setFillColor(const QColor& color)
{
    if (color == m_fillColor)
        return;
    m_fillColor = color;
    changed();
}

void ShapeLayer::setLineWidth(double width)
{
    if (width == m_lineWidth)
        return;
    m_lineWidth = width;
    changed();
}

void ShapeLayer::setFillRule(Qt::FillRule rule)
{
    if (rule == m_fillRule)
        return;
    m_fillRule = rule;
    m_path.setFillRule(rule);
    changed();
}

void ShapeLayer::paint(QPainter& painter) const
{
    if (m_path.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // An invalid or fully transparent colour skips the fill. The stroke also needs a positive
    // width.
    if (m_fillColor.isValid() && m_fillColor.alpha() > 0)
        painter.fillPath(m_path, m_fillColor);
    if (m_strokeColor.isValid() && m_strokeColor.alpha() > 0 && m_lineWidth > 0) {
        QPen pen(m_strokeColor, m_lineWidth);
        painter.strokePath(m_path, pen);
    }
    painter.restore();
}

void ShapeLayer::setChangeHandler(std::function<void()> handler)
{
    m_changeHandler = std::move(handler);
}

void ShapeLayer::changed()
{
    // Without a handler, changes go unreported.
    if (m_changeHandler)
        m_changeHandler();
}

} // namespace vorq
