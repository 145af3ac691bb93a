#include "platform/capture/FrameOrientation.h"

#include "platform/vision/OrientedFrame.h"

#include <opencv2/core.hpp>

namespace vorq {

using vision::ImageOrientation;

QSize uprightSize(QSize stored, ImageOrientation orientation)
{
    return vision::swapsAxes(orientation) ? stored.transposed() : stored;
}

QTransform storedToUpright(QSize stored, ImageOrientation orientation)
{
    const qreal w = stored.width();
    const qreal h = stored.height();
    // QTransform(m11, m12, m21, m22, dx, dy): x' = m11 x + m21 y + dx,
    // y' = m12 x + m22 y + dy.
    switch (orientation) {
    case ImageOrientation::up: return {};
    case ImageOrientation::down: return QTransform(-1, 0, 0, -1, w, h);
    case ImageOrientation::left: return QTransform(0, -1, 1, 0, 0, w);
    case ImageOrientation::right: return QTransform(0, 1, -1, 0, h, 0);
    case ImageOrientation::upMirrored: return QTransform(-1, 0, 0, 1, w, 0);
    case ImageOrientation::downMirrored: return QTransform(1, 0, 0, -1, 0, h);
    case ImageOrientation::leftMirrored: return QTransform(0, 1, 1, 0, 0, 0);
    case ImageOrientation::rightMirrored: return QTransform(0, -1, -1, 0, h, w);
    }
    return {};
}

namespace {

// The picture mirrored along its main diagonal, in one pass: the front
// camera's everyday case, on every frame of a scripted video.
QImage transposed(const QImage& image)
{
    if (image.depth() != 32)
        return {};
    QImage result(image.height(), image.width(), image.format());
    const cv::Mat in(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                     size_t(image.bytesPerLine()));
    cv::Mat out(result.height(), result.width(), CV_8UC4, result.bits(), size_t(result.bytesPerLine()));
    cv::transpose(in, out);
    return result;
}

} // namespace

QImage uprightImage(const QImage& stored, ImageOrientation orientation)
{
    if (orientation == ImageOrientation::leftMirrored && stored.depth() == 32)
        return transposed(stored);
    // Quarter turns and mirrors only: Qt's exact paths, no resampling.
    const auto turned = [&stored](qreal degrees) { return stored.transformed(QTransform().rotate(degrees)); };
    switch (orientation) {
    case ImageOrientation::up: return stored;
    case ImageOrientation::down: return stored.mirrored(true, true);
    case ImageOrientation::left: return turned(-90);
    case ImageOrientation::right: return turned(90);
    case ImageOrientation::upMirrored: return stored.mirrored(true, false);
    case ImageOrientation::downMirrored: return stored.mirrored(false, true);
    case ImageOrientation::leftMirrored: return turned(90).mirrored(true, false);
    case ImageOrientation::rightMirrored: return turned(-90).mirrored(true, false);
    }
    return stored;
}

QImage storedImage(const QImage& upright, ImageOrientation orientation)
{
    // Mirrors and half turns undo themselves; a quarter turn is undone by
    // the quarter turn the other way.
    switch (orientation) {
    case ImageOrientation::left: return uprightImage(upright, ImageOrientation::right);
    case ImageOrientation::right: return uprightImage(upright, ImageOrientation::left);
    default: return uprightImage(upright, orientation);
    }
}

} // namespace vorq
