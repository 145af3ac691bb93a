/*
 * Holds the UI and image helpers: colours from hexadecimal text, JPEG encoding, compression to a
 * byte target, resizing, tinting and vertical text centring. The public compress hands
 * detail::compress the JPEG encoder and an opaque resize, and detail::compress alternates between
 * them until the data fits. resized and tinted draw onto canvases made by blankCanvas, which keeps
 * the source's device pixel ratio.
 */
#include "utils/Utils.h"

#include "platform/Graphemes.h"
#include "platform/ui/TextView.h"

#include <QBuffer>
#include <QIcon>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace vorq {
namespace {

// Everything after the first user-perceived character. A flag, an emoji
// sequence or a letter with a combining accent counts as one character.
QString dropFirstCharacter(const QString& text)
{
    if (text.isEmpty())
        return text;
    const std::optional<qsizetype> end = endOfGraphemeClusters(text, 1);
    if (!end) {
        // Without ICU's data, at least never split a surrogate pair.
        const int width = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
        return text.mid(width);
    }
    return text.mid(*end);
}

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    // Only ASCII hexadecimal digits count; any other character, including non-ASCII digits, gives
    // -1.
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The text, whole, as an unsigned 32-bit base-16 number: one optional sign,
// then ASCII hexadecimal digits only. A minus sign only goes with zero.
std::optional<quint32> parseUnsigned32Hex(const QString& text)
{
    qsizetype i = 0;
    bool negative = false;
    // "+ff" gives 255, "-0" gives 0 and "-1" gives no value.
    if (!text.isEmpty() && (text.at(0) == u'+' || text.at(0) == u'-')) {
        negative = text.at(0) == u'-';
        i = 1;
    }
    // Empty text, or a sign alone, has no digits and is refused.
    if (i >= text.size())
        return std::nullopt;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hexDigitValue(text.at(i));
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + quint64(digit);
        // The check runs after every digit in 64 bits, so one more multiply cannot overflow. For
        // example, "100000000" (nine digits) is refused on its ninth digit.
        if (value > std::numeric_limits<quint32>::max())
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    return quint32(value);
}

QColor colorFromHex(const QString& hexString, double alpha)
{
    // "#FF8000" loses its first character, then parses as 0xFF8000, giving red 1.0, green 128/255
    // ≈ 0.502 and blue 0. Text of one character, or text that does not parse, gives 0 and so
    // black.
    const QString digits = dropFirstCharacter(hexString);
    const quint32 value = digits.isEmpty() ? 0 : parseUnsigned32Hex(digits).value_or(0);
    // Only the low 24 bits are read, so a leading byte of an eight-digit value has no effect.
    const double red = double((value >> 16) & 0xFF) / 255.0;
    const double green = double((value >> 8) & 0xFF) / 255.0;
    const double blue = double(value & 0xFF) / 255.0;
    // QColor turns an alpha outside [0, 1] into an invalid colour.
    const double opacity = std::isnan(alpha) ? 0.0 : std::clamp(alpha, 0.0, 1.0);
    return QColor::fromRgbF(float(red), float(green), float(blue), float(opacity));
}

// Pixel size of `size` scaled by `factor`, rounded; none below one pixel.
std::optional<QSize> scaledPixelSize(const QSize& size, double factor)
{
    // NaN and infinite factors are refused, and so are negative ones, since they round below one
    // pixel.
    if (!std::isfinite(factor))
        return std::nullopt;
    const double width = std::round(size.width() * factor);
    const double height = std::round(size.height() * factor);
    // For example, 4000x3000 at 0.5 gives 2000x1500, while 4000x3000 at 0.0001 rounds to 0x0 and
    // gives no size.
    constexpr double largest = 1 << 20; // well beyond any camera and within QImage's reach
    if (width < 1 || height < 1 || width > largest || height > largest)
        return std::nullopt;
    return QSize(int(width), int(height));
}

QImage blankCanvas(const QSize& pixelSize, qreal devicePixelRatio, bool isOpaque)
{
    // An opaque canvas starts black in RGB32; any other starts transparent in premultiplied ARGB.
    QImage canvas(pixelSize, isOpaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return canvas;
    // The kept device pixel ratio makes deviceIndependentSize in resized the logical size that the
    // drawn image fills.
    canvas.setDevicePixelRatio(devicePixelRatio);
    canvas.fill(isOpaque ? Qt::black : Qt::transparent);
    return canvas;
}

constexpr double kQuality = 1.0;
constexpr double kFactorStep = 0.05;
constexpr qint64 kRatioDivisor = 5;
constexpr int kMaxEmptyEncodingsInARow = 3;

} // namespace

QColor UIColorFromHex(const QString& hexString, double alpha)
{
    return colorFromHex(hexString, alpha);
}

QColor CGColorFromHex(const QString& hexString, double alpha)
{
    return colorFromHex(hexString, alpha);
}

void centerVerticalText(TextView& view)
{
    view.setTextAlignment(Qt::AlignHCenter);
    constexpr double zoomScale = 1.0; // the view never zooms
    // sizeThatFits with unbounded height gives the height the text needs at the view's width.
    const double fittedHeight =
        view.sizeThatFits(QSizeF(view.width(), std::numeric_limits<double>::max())).height();
    const double inset = (view.height() - fittedHeight * zoomScale) * 0.5;
    // A view of height 100 with 40 of text gets an inset of 30 and a content offset of -30. Text
    // taller than the view gives a negative inset, and the offset stays at -1.
    const double top = std::max(inset, 1.0);
    view.setContentOffset(QPointF(view.contentOffset().x(), -top));
}

QByteArray jpegData(const QImage& image, double quality)
{
    if (image.isNull())
        return {};
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // The quality is clamped to [0, 1] and mapped onto the writer's 0 to 100 scale, so 1.0 becomes
    // 100.
    writer.setQuality(int(std::lround(std::clamp(quality, 0.0, 1.0) * 100)));
    // A null image or a failed write gives an empty array, which compress counts as an empty
    // encoding.
    if (!writer.write(image))
        return {};
    return data;
}

QByteArray compress(const QImage& image, qint64 to, double allowedMargin)
{
    // The redraw is opaque, so any alpha in the picture is flattened onto black after the first
    // shrink.
    return detail::compress(
        image, to, allowedMargin,
        [](const QImage& working) { return jpegData(working, kQuality); },
        [](const QImage& working, double factor) { return resized(working, factor, true); });
}

namespace detail {

QByteArray compress(const QImage& image, qint64 to, double allowedMargin,
                    const JpegEncoder& encode, const ImageRedraw& redraw)
{
    constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
    // The target is in KiB, and the upper bound keeps to * 1024 within 64 bits.
    if (to < 1 || to > int64Max / 1024)
        throw CompressArgumentError("compress: the target must be from 1 to "
                                    + std::to_string(int64Max / 1024) + " KiB, got " + std::to_string(to));
    if (!std::isfinite(allowedMargin))
        throw CompressArgumentError("compress: allowedMargin must be a finite fraction such as 0.2");
    const qint64 target = to * 1024;
    // With to = 100 and a margin of 0.2, target is 102400 and limit is 122880. A margin of -1 or
    // less makes the limit zero or negative, so nothing fits and shrinking goes on until no pixel
    // is left, giving empty data.
    const double limitValue = std::trunc(double(target) * (1.0 + allowedMargin));
    // 2^63 is the first double past the 64-bit range.
    if (!(limitValue < 9223372036854775808.0))
        throw CompressArgumentError("compress: the target with its margin does not fit in 64 bits;"
                                    " pass a smaller target or margin");
    const qint64 limit = qint64(limitValue);

    double factor = 1.0;
    QImage working = image;
    int emptyEncodingsInARow = 0;
    for (;;) {
        const QByteArray data = encode(working);
        if (!data.isEmpty()) {
            emptyEncodingsInARow = 0;
            const qint64 byteCount = data.size();
            // The ratio is integer division and grows the step in fives. 300000 bytes against
            // 102400 gives ratio 2, 2 / 5 + 1 = 1, and a drop of 0.05; a ratio of 12 drops 0.15.
            const qint64 ratio = byteCount / target;
            if (byteCount < limit)
                return data;
            // The factor applies to the already shrunk working image, so the scales compound:
            // after drops to 0.95 and then 0.90, the picture is 0.855 of the original.
            factor = factor - kFactorStep * double(ratio / kRatioDivisor + 1);
        } else if (++emptyEncodingsInARow >= kMaxEmptyEncodingsInARow) {
            return {};
        }
        // A factor that leaves less than a pixel can never give a picture.
        if (!scaledPixelSize(working.size(), factor))
            return {};
        std::optional<QImage> redrawn = redraw(working, factor);
        if (!redrawn)
            return {};
        working = std::move(*redrawn);
    }
}

} // namespace detail

std::optional<QImage> resized(const QImage& image, double withPercentage, bool isOpaque)
{
    if (image.isNull())
        return std::nullopt;
    const std::optional<QSize> pixelSize = scaledPixelSize(image.size(), withPercentage);
    if (!pixelSize)
        return std::nullopt;
    QImage canvas = blankCanvas(*pixelSize, image.devicePixelRatio(), isOpaque);
    if (canvas.isNull())
        return std::nullopt;
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The whole source is drawn, smoothed, into the whole canvas at its logical size, so width and
    // height scale independently by the same factor.
    painter.drawImage(QRectF(QPointF(0, 0), canvas.deviceIndependentSize()), image);
    painter.end();
    return canvas;
}

std::optional<QImage> tinted(const QImage& image, const QColor& with, bool isOpaque)
{
    if (image.isNull())
        return std::nullopt;
    // The picture's coverage in the colour: SourceIn keeps the colour only
    // where the picture has alpha.
    QImage coverage = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&coverage);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(QPointF(0, 0), coverage.deviceIndependentSize()), with);
    }
    // A non-opaque result keeps transparency wherever the picture had none of its own coverage.
    if (!isOpaque)
        return coverage;
    // An opaque result puts the coverage over black, so uncovered areas come out black.
    QImage canvas = blankCanvas(image.size(), image.devicePixelRatio(), true);
    if (canvas.isNull())
        return std::nullopt;
    QPainter painter(&canvas);
    painter.drawImage(QPointF(0, 0), coverage);
    painter.end();
    return canvas;
}

void setImageTintColor(QPushButton& button, const QColor& color)
{
    const QIcon icon = button.icon();
    QIcon tintedIcon;
    if (!icon.isNull()) {
        // The largest picture the icon holds, so that the tinted icon looks
        // as sharp as the original at any size.
        QSize size = button.iconSize();
        const QList<QSize> available = icon.availableSizes();
        // Areas are compared as 64-bit products, so large sizes compare correctly.
        if (!available.isEmpty())
            size = *std::max_element(available.begin(), available.end(), [](const QSize& a, const QSize& b) {
                return qint64(a.width()) * a.height() < qint64(b.width()) * b.height();
            });
        const QImage picture = icon.pixmap(size).toImage();
        if (const std::optional<QImage> result = tinted(picture, color, false))
            tintedIcon = QIcon(QPixmap::fromImage(*result));
    }
    // A null icon, or a tint that fails, leaves the button with an empty icon.
    button.setIcon(tintedIcon);
    // The colour is also kept in the button's dynamic "tintColor" property.
    button.setProperty("tintColor", color);
}

} // namespace vorq
