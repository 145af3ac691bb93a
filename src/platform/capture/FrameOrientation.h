#pragma once
// Turning stored camera frames into their upright picture and back, exactly
// (pixel for pixel), and the painter transform that does the same without a
// copy.
//
// Thread safety: pure functions.

#include "platform/vision/FaceDetector.h"

#include <QImage>
#include <QSize>
#include <QTransform>

namespace vorq {

// The size of the upright picture of a frame stored at `stored`.
QSize uprightSize(QSize stored, vision::ImageOrientation orientation);

// Maps points of a frame stored at `stored` (corner coordinates) to the
// upright picture.
QTransform storedToUpright(QSize stored, vision::ImageOrientation orientation);

// The upright picture of a stored frame (a copy, unless the orientation is
// "up").
QImage uprightImage(const QImage& stored, vision::ImageOrientation orientation);
// The stored frame that shows `upright` once turned by `orientation`.
QImage storedImage(const QImage& upright, vision::ImageOrientation orientation);

} // namespace vorq
