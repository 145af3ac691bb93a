#pragma once
// Whether a painter puts a rectangle onto whole device pixels by a plain
// scale, as when a widget paints itself; a picture made at that size can then
// be drawn 1:1, with no filtering and no work for Qt's thread pool.
//
// Thread safety: none needed; it only reads the painter.

#include <QPainter>
#include <QRectF>

#include <optional>

namespace vorq {

struct DevicePixels {
    QRectF rect;  // `rect` in device pixels
    qreal scale;  // device pixels per point
};

// None when the painter turns, shears or stretches, or when the rectangle
// does not start and end on whole device pixels or covers none.
std::optional<DevicePixels> wholeDevicePixels(const QPainter& painter, const QRectF& rect);

} // namespace vorq
