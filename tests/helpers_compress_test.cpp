/*
 * Tests JPEG compression toward a byte target in three ways: detail::compress driven by a scripted
 * encoder and redraw, the public compress on generated photos, and resized on its own. The rows
 * require several rules. Data is accepted only when strictly below the target (300 x 1024 bytes)
 * plus the margin. Each oversized encoding lowers the scale factor by 0.05 x (size / target / 5 +
 * 1) in integer division, and the redraw works on the already shrunk picture. Three empty
 * encodings in a row end the search, and a factor falling to zero gives empty data.
 */
#include "utils/Utils.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace vorq {
namespace {

constexpr qint64 kTarget = 300 * 1024; // 307200
constexpr qint64 kLimit = 368640;      // 307200 * 1.2

// Scripted encoder and redraw: the encoder answers the given byte counts in
// turn (0 = nothing), the redraw records each factor and really redraws.
struct ScriptedCompression {
    // Byte counts the encoder answers, in order; counts left over mean fewer encodings happened
    // than scripted.
    std::deque<qint64> sizes;
    // The size of the picture handed to each encoding, in order.
    std::vector<QSize> encodedSizes;
    // The factor handed to each redraw, in order.
    std::vector<double> factors;

    QByteArray run(const QImage& image)
    {
        return detail::compress(
            image, 300, 0.2,
            [this](const QImage& working) {
                encodedSizes.push_back(working.size());
                // An extra call is reported and answered with one byte, so the run goes on and the
                // other expectations still show what happened.
                if (sizes.empty()) {
                    ADD_FAILURE() << "the encoder was called more often than scripted";
                    return QByteArray(1, 'x');
                }
                const qint64 size = sizes.front();
                sizes.pop_front();
                return QByteArray(size, 'j');
            },
            [this](const QImage& working, double factor) {
                factors.push_back(factor);
                // Redraws the current working picture rather than the original, which is why
                // factors compound.
                return resized(working, factor, true);
            });
    }
};

QImage plainImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    return image;
}

// Fine noise over gradients: JPEG cannot squeeze it much, like a real photo.
QImage noisyImage(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Seeded noise of 0 to 95 over both gradients makes pixels irregular, yet the same on
            // every run.
            const int noise = int(random.bounded(96));
            row[x] = qRgb((x * 255 / width + noise) % 256, (y * 255 / height + noise) % 256, (noise * 2) % 256);
        }
    }
    return image;
}

QSize decodedSize(const QByteArray& jpeg)
{
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // Width and height of the JPEG as QImageReader reports them; an invalid size if the bytes are
    // not a readable JPEG.
    return reader.size();
}

struct LimitCase {
    const char* name;
    std::deque<qint64> sizes;
    qint64 expectedBytes;
    std::vector<double> expectedFactors;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class CompressionLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CompressionLimit, AcceptsOnlyDataStrictlyBelowTheLimit)
{
    const LimitCase c = GetParam();
    // The script holds the row's byte counts, and the plain picture's content never matters, so
    // only those counts decide the path.
    ScriptedCompression script{c.sizes};

    const QByteArray data = script.run(plainImage(400, 300));

    EXPECT_EQ(data.size(), c.expectedBytes);
    ASSERT_EQ(script.factors.size(), c.expectedFactors.size());
    for (size_t i = 0; i < c.expectedFactors.size(); ++i)
        EXPECT_NEAR(script.factors[i], c.expectedFactors[i], 1e-12) << "redraw " << i;
    EXPECT_TRUE(script.sizes.empty()) << "every scripted encoding was used";
}

// The limit is 368,640 bytes: kLimit - 1 is returned while kLimit itself shrinks. In
// factor_keeps_falling, kLimit has ratio 1 (one step, 0.95), 1,500,000 ratio 4 (one step, 0.90),
// and 3,100,000 ratio 10 (three steps, 0.75). An empty encoding redraws at the unchanged factor,
// and the third empty one in a row returns empty data after only two redraws.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressionLimit,
    ::testing::Values(
        LimitCase{"one_byte_below_the_limit_is_returned", {kLimit - 1}, kLimit - 1, {}},
        LimitCase{"exactly_the_limit_is_shrunk", {kLimit, 1000}, 1000, {0.95}},
        // 3,100,000 / 307,200 = 10, 10 / 5 + 1 = 3 steps of 0.05
        LimitCase{"ratio_10_falls_by_0_15", {3'100'000, 1000}, 1000, {0.85}},
        // 1,500,000 / 307,200 = 4, 4 / 5 + 1 = 1 step
        LimitCase{"ratio_4_falls_by_0_05", {1'500'000, 1000}, 1000, {0.95}},
        LimitCase{"ratio_5_falls_by_0_10", {5 * kTarget, 1000}, 1000, {0.90}},
        LimitCase{"factor_keeps_falling_from_where_it_was", {kLimit, 1'500'000, 3'100'000, 1000}, 1000, {0.95, 0.90, 0.75}},
        LimitCase{"no_data_redraws_at_the_unchanged_factor", {0, 1000}, 1000, {1.0}},
        LimitCase{"no_data_after_a_fall_keeps_that_factor", {kLimit, 0, 1000}, 1000, {0.95, 0.95}},
        LimitCase{"three_encodings_without_data_in_a_row_give_up", {0, 0, 0}, 0, {1.0, 1.0}},
        LimitCase{"data_between_failures_restarts_the_count", {0, 0, kLimit, 0, 0, 1000}, 1000, {1.0, 1.0, 0.95, 0.95, 0.95}},
        // 95 times the target: 95 / 5 + 1 = 20 steps, the factor reaches zero
        LimitCase{"huge_first_jpeg_ends_empty", {95 * kTarget}, 0, {}},
        LimitCase{"first_jpeg_just_below_the_zero_fall_shrinks_to_a_twentieth", {94 * kTarget, 1000}, 1000, {0.05}}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(Compression, FactorsCompoundOnTheAlreadyShrunkPicture)
{
    // 2000x1000 at ratio 4 twice: 0.95 gives 1900x950, then 0.90 applied to that gives 1710x855.
    ScriptedCompression script{{1'500'000, 1'500'000, 1000}};

    script.run(plainImage(2000, 1000));

    ASSERT_EQ(script.encodedSizes.size(), 3u);
    EXPECT_EQ(script.encodedSizes[1], QSize(1900, 950));
    EXPECT_EQ(script.encodedSizes[2], QSize(1710, 855)) << "0.95 x 0.90 = 0.855 of the start";
}

TEST(Compression, PictureThatNeverGetsSmallEnoughEndsEmptyWithinTwentyPasses)
{
    ScriptedCompression script;
    // Every encoding sits at the limit, ratio 1, so each pass takes exactly 0.05 off and 1.0
    // reaches zero after 20 passes.
    script.sizes.assign(40, kLimit);

    const QByteArray data = script.run(plainImage(4000, 3000));

    EXPECT_TRUE(data.isEmpty());
    EXPECT_LE(script.encodedSizes.size(), 20u) << "each pass lowers the factor by at least 0.05";
}

TEST(Compression, SmallPhotoComesBackAtFullSizeWithoutRedraw)
{
    const QImage photo = noisyImage(320, 240, 7);
    ScriptedCompression counting;
    // Scripts the real first JPEG's size, so the detail run below takes the same path as compress
    // does.
    counting.sizes = {jpegData(photo, 1.0).size()};
    ASSERT_LT(counting.sizes.front(), kLimit) << "fixture must already be below the limit";

    const QByteArray data = compress(photo, 300, 0.2);

    EXPECT_EQ(decodedSize(data), QSize(320, 240));
    EXPECT_EQ(data, jpegData(photo, 1.0)) << "the first JPEG, at quality 1.0";
    counting.run(photo);
    // No recorded factor means the first JPEG was kept without any redraw.
    EXPECT_TRUE(counting.factors.empty());
}

TEST(Compression, LargePhotoShrinksUntilItsJpegIsBelowTheLimit)
{
    const QImage photo = noisyImage(1600, 1200, 11);
    const QByteArray first = jpegData(photo, 1.0);
    ASSERT_GE(first.size(), kLimit) << "fixture must start above the limit";

    const QByteArray data = compress(photo, 300, 0.2);

    ASSERT_FALSE(data.isEmpty());
    EXPECT_LT(data.size(), kLimit);
    const QSize size = decodedSize(data);
    EXPECT_LT(size.width(), 1600);
    // Both sides shrink by the same factor, so the 4:3 shape survives up to rounding.
    EXPECT_NEAR(double(size.width()) / size.height(), 4.0 / 3.0, 0.01) << "the shape is kept";
}

TEST(Compression, NullImageGivesEmptyBytes)
{
    EXPECT_TRUE(compress(QImage(), 300, 0.2).isEmpty());
}

TEST(Compression, RejectsTargetsAndMarginsItCannotWorkWith)
{
    const QImage image = plainImage(10, 10);
    // Rejection is expected for a non-positive target, for a target whose 1024-byte units overflow
    // qint64 (max / 1000), for a margin that is not finite, and for a target that fits but whose
    // limit at margin 1.0 doubles past qint64.
    EXPECT_THROW(compress(image, 0, 0.2), CompressArgumentError);
    EXPECT_THROW(compress(image, -300, 0.2), CompressArgumentError);
    EXPECT_THROW(compress(image, std::numeric_limits<qint64>::max() / 1000, 0.2), CompressArgumentError);
    EXPECT_THROW(compress(image, 300, std::numeric_limits<double>::quiet_NaN()), CompressArgumentError);
    EXPECT_THROW(compress(image, 300, std::numeric_limits<double>::infinity()), CompressArgumentError);
    EXPECT_THROW(compress(image, std::numeric_limits<qint64>::max() / 1024, 1.0), CompressArgumentError);
}

TEST(Resize, ScalesAndKeepsTheDevicePixelRatio)
{
    QImage image(400, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(2.0);

    // Halving 400x200 gives 200x100; opaque true drops the alpha channel, yet the device pixel
    // ratio of 2 is carried over.
    const std::optional<QImage> opaque = resized(image, 0.5, true);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->size(), QSize(200, 100));
    EXPECT_DOUBLE_EQ(opaque->devicePixelRatio(), 2.0);
    EXPECT_FALSE(opaque->hasAlphaChannel());

    const std::optional<QImage> clear = resized(image, 0.5, false);
    ASSERT_TRUE(clear);
    // Opaque false keeps the alpha channel, and a transparent source stays transparent.
    EXPECT_TRUE(clear->hasAlphaChannel());
    EXPECT_EQ(qAlpha(clear->pixel(100, 50)), 0);
}

TEST(Resize, DrawsThePictureIntoTheWholeCanvas)
{
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    // Left half red, right half blue, so a half-size copy must show both halves in place.
    QPainter(&image).fillRect(50, 0, 50, 100, Qt::blue);

    const std::optional<QImage> half = resized(image, 0.5, true);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->pixelColor(5, 25), QColor(Qt::red));
    EXPECT_EQ(half->pixelColor(45, 25), QColor(Qt::blue));
    EXPECT_EQ(half->pixelColor(49, 49), QColor(Qt::blue)) << "the far corner is painted, not black";
}

TEST(Resize, GivesNoImageBelowOnePixelOrForNonsenseFactors)
{
    const QImage image = plainImage(100, 10);
    // Zero, negative, NaN and infinite factors give no image, and so does 0.04, which makes the 10
    // px side 0.4 px.
    for (double factor : {0.0, -0.5, 0.04, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(resized(image, factor, true)) << "factor " << factor;
    EXPECT_TRUE(resized(image, 0.05, true)) << "5 x 0.5 px rounds up to one pixel";
    // A null image gives nothing, even at factor 1.
    EXPECT_FALSE(resized(QImage(), 1.0, true));
}

} // namespace
} // namespace vorq
