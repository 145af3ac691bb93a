#pragma once
// Colour, view-styling and image helpers shared by the screens and the
// liveness analysis. None of them keeps state.
//
// Thread safety: the colour and image functions are reentrant and may run on
// any thread. centerVerticalText and setImageTintColor touch widgets: GUI
// thread only.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <stdexcept>

class QPushButton;

namespace vorq {

class TextView;

// Colour text: one leading character of any kind (usually '#'), dropped
// unread, then a base-16 number whose low 24 bits are RRGGBB. Text that is
// empty, one character long or not an unsigned 32-bit hexadecimal number
// gives black. QColor cannot hold an alpha outside [0, 1]: alpha is clamped
// into that range (NaN counts as 0).
QColor UIColorFromHex(const QString& hexString, double alpha);
QColor CGColorFromHex(const QString& hexString, double alpha);

// Centres the text horizontally and moves it down so that its top sits at
// max((view height - fitted height) / 2, 1) from the view's top; the x of the
// content offset is kept. Acts once: run it again after the text or the
// view's size changes.
void centerVerticalText(TextView& view);

// Thrown by compress for a target or margin it cannot work with.
class CompressArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// JPEG data of `image` below `to` KiB plus `allowedMargin` of it, made by
// shrinking the picture (the JPEG quality stays 1.0). Each pass that is still
// too large shrinks the current picture by a factor that falls by 0.05 per
// five times the target.
//
// Returns empty bytes when it cannot get under the limit:
//  - the next factor would make the picture smaller than one pixel in width
//    or height (this includes a factor of zero or below), or
//  - the JPEG encoder gave nothing three times in a row (each such pass
//    redraws at the unchanged factor and tries again).
// Throws CompressArgumentError for `to` < 1, a `to` or limit beyond 64-bit
// integers, or an allowedMargin that is not a finite number.
QByteArray compress(const QImage& image, qint64 to, double allowedMargin);

// The image at `withPercentage` of its width and height (rounded to whole
// pixels), with the same device pixel ratio; `isOpaque` gives a picture
// without alpha. No image when the percentage is not a finite number or the
// result would be smaller than one pixel.
std::optional<QImage> resized(const QImage& image, double withPercentage, bool isOpaque);

// Every pixel of the image in `with`, keeping the pixel's coverage (alpha);
// `isOpaque` gives a picture without alpha whose uncovered pixels are black.
// No image for an empty image.
std::optional<QImage> tinted(const QImage& image, const QColor& with, bool isOpaque);

// Replaces the button's icon by its tinted version (none stays none) and
// keeps the colour in the button's "tintColor" property.
void setImageTintColor(QPushButton& button, const QColor& color);

// JPEG encoding at a quality from 0.0 to 1.0 (1.0 = the encoder's best);
// empty bytes when the image cannot be encoded.
QByteArray jpegData(const QImage& image, double quality);

namespace detail {

// The compression loop with its encoder and redraw replaced, so that the
// limits can be checked with exact byte counts.
using JpegEncoder = std::function<QByteArray(const QImage& image)>;
using ImageRedraw = std::function<std::optional<QImage>(const QImage& image, double factor)>;
QByteArray compress(const QImage& image, qint64 to, double allowedMargin,
                    const JpegEncoder& encode, const ImageRedraw& redraw);

} // namespace detail

} // namespace vorq
