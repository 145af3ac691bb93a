/*
 * Accepts a rectangle only if the painter's device transform is at most a translation plus an
 * equal positive scale on both axes, and each mapped edge lies within 1e-6 of a whole pixel on a
 * non-empty result.
 */
#include "platform/ui/DevicePixels.h"

#include <QTransform>

#include <cmath>

namespace vorq {

std::optional<DevicePixels> wholeDevicePixels(const QPainter& painter, const QRectF& rect)
{
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxScale || !(device.m11() > 0) || device.m22() != device.m11())
        return std::nullopt;
    const QRectF mapped = device.mapRect(rect);
    const auto whole = [](qreal v) { return std::abs(v - std::round(v)) < 1e-6; };
    if (mapped.isEmpty() || !whole(mapped.left()) || !whole(mapped.top()) || !whole(mapped.right())
        || !whole(mapped.bottom()))
        return std::nullopt;
    return DevicePixels{mapped, device.m11()};
}

} // namespace vorq
