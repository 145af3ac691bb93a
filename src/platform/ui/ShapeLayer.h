#pragma once
// A shape drawn over the camera picture: the oval outline of the camera
// screen. It holds what to draw (path, fill, stroke, line width, fill rule);
// the camera image view paints its layers in order and repaints when one of
// them changes.
//
// Shared by the camera screen and the liveness analysis as a
// std::shared_ptr<ShapeLayer>.
//
// Thread safety: none; use it on the GUI thread only.

#include <QColor>
#include <QPainterPath>

#include <functional>

class QPainter;

namespace vorq {

class ShapeLayer {
public:
    ShapeLayer();

    QPainterPath path() const { return m_path; }
    void setPath(const QPainterPath& path);

    // An invalid colour draws nothing (no stroke, no fill).
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor& color);

    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor& color);

    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width);

    // Qt::OddEvenFill leaves holes where sub-paths overlap an even number of
    // times (a screen-sized rectangle with an oval cut out of it).
    Qt::FillRule fillRule() const { return m_fillRule; }
    void setFillRule(Qt::FillRule rule);

    // Fills, then strokes, the path in the painter's coordinates.
    void paint(QPainter& painter) const;

    // Called after every change that alters what is drawn; the view that
    // shows the layer sets it to schedule a repaint.
    void setChangeHandler(std::function<void()> handler);

private:
    void changed();

    QPainterPath m_path;
    QColor m_strokeColor;
    QColor m_fillColor;
    double m_lineWidth = 1.0;
    Qt::FillRule m_fillRule = Qt::WindingFill;
    std::function<void()> m_changeHandler;
};

} // namespace vorq
