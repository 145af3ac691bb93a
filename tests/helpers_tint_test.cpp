/*
 * Tests two tint helpers. tinted() recolours an image and keeps each pixel's coverage as its
 * alpha, or flattens the result onto black when asked for an opaque result. setImageTintColor()
 * applies that to a button's icon and stores the colour in the button's "tintColor" property.
 * Every test starts from shape(), which gives three kinds of pixel: fully covered at (10,10), half
 * covered at (15,10) and uncovered at (0,0).
 */
#include "utils/Utils.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <gtest/gtest.h>

namespace vorq {
namespace {

// A red disc-like square in the middle, half-covered edge pixels at its
// border column, fully transparent around it.
QImage shape()
{
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Covers columns and rows 5 to 14, so (10,10) is fully covered.
    painter.fillRect(5, 5, 10, 10, Qt::red);
    // One column at x = 15 with alpha 128 gives the half-covered edge pixel read at (15,10).
    painter.fillRect(15, 5, 1, 10, QColor(255, 0, 0, 128));
    return image;
}

TEST(Tint, CoveredPixelsTakeTheColourAndUncoveredStayTransparent)
{
    const QColor blue(0, 64, 255);
    const std::optional<QImage> result = tinted(shape(), blue, false);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), QSize(20, 20));

    EXPECT_EQ(result->pixelColor(10, 10), blue);
    EXPECT_EQ(result->pixelColor(0, 0).alpha(), 0);
    const QColor edge = result->pixelColor(15, 10);
    // The tolerances absorb rounding of a pixel that is only half covered.
    EXPECT_NEAR(edge.alpha(), 128, 1) << "coverage is kept";
    EXPECT_NEAR(edge.blue(), 255, 2);
    EXPECT_NEAR(edge.red(), 0, 2);
}

TEST(Tint, OpaqueResultHasNoAlphaAndIsBlackWhereUncovered)
{
    const std::optional<QImage> result = tinted(shape(), Qt::white, true);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->hasAlphaChannel());
    EXPECT_EQ(result->pixelColor(10, 10), QColor(Qt::white));
    // In the opaque result an uncovered pixel is black, not transparent.
    EXPECT_EQ(result->pixelColor(0, 0), QColor(Qt::black));
}

TEST(Tint, ATranslucentColourScalesTheCoverage)
{
    const std::optional<QImage> result = tinted(shape(), QColor(0, 255, 0, 128), false);
    ASSERT_TRUE(result);
    EXPECT_NEAR(result->pixelColor(10, 10).alpha(), 128, 1);
    // The colour's alpha multiplies the coverage: 128/255 × 128 ≈ 64 at the edge pixel, while the
    // full pixel keeps 128.
    EXPECT_NEAR(result->pixelColor(15, 10).alpha(), 64, 2);
}

TEST(Tint, KeepsTheDevicePixelRatioAndRefusesAnEmptyImage)
{
    QImage image = shape();
    image.setDevicePixelRatio(3.0);
    const std::optional<QImage> result = tinted(image, Qt::green, false);
    ASSERT_TRUE(result);
    EXPECT_DOUBLE_EQ(result->devicePixelRatio(), 3.0);
    // The size stays 20×20 in device pixels; only the ratio is carried over.
    EXPECT_EQ(result->size(), QSize(20, 20));
    // A null QImage yields std::nullopt rather than an empty image.
    EXPECT_FALSE(tinted(QImage(), Qt::green, false));
}

TEST(ButtonTint, IconBecomesItsShapeInTheColour)
{
    QPushButton button;
    button.setIcon(QIcon(QPixmap::fromImage(shape())));
    const QColor colour(10, 200, 30);

    setImageTintColor(button, colour);

    ASSERT_FALSE(button.icon().isNull());
    // Reading the icon back at 20×20 checks the picture the button would actually paint.
    const QImage shown = button.icon().pixmap(QSize(20, 20)).toImage();
    ASSERT_EQ(shown.size(), QSize(20, 20));
    EXPECT_EQ(shown.pixelColor(10, 10), colour);
    EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(button.property("tintColor").value<QColor>(), colour);
}

TEST(ButtonTint, KeepsTheLargestPictureOfTheIcon)
{
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(shape()));
    // A second, larger picture; the tinted icon must still offer 64×64.
    icon.addPixmap(QPixmap::fromImage(shape().scaled(64, 64)));
    QPushButton button;
    button.setIcon(icon);

    setImageTintColor(button, Qt::blue);

    EXPECT_TRUE(button.icon().availableSizes().contains(QSize(64, 64)));
}

TEST(ButtonTint, ButtonWithoutIconKeepsNoneAndStoresTheColour)
{
    // A button with only text, so there is no icon to tint.
    QPushButton button("Próximo");

    setImageTintColor(button, Qt::blue);

    EXPECT_TRUE(button.icon().isNull());
    EXPECT_EQ(button.property("tintColor").value<QColor>(), QColor(Qt::blue));
}

} // namespace
} // namespace vorq
