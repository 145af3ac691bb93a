// What each frame orientation means, pinned to the camera platforms' own
// definition rather than to turns and flips: which side of the upright
// picture the first stored row lies along, and which side the first stored
// column lies along. The detector's upright picture, and the stored frames
// that the other vision tests build with test::storedFor, must both follow it.
#include "platform/vision/OrientedFrame.h"
#include "support/TestPhotos.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace vorq::vision {
namespace {

enum class Side { top, bottom, left, right };

struct OrientationMeaning {
    const char* name;
    ImageOrientation orientation;
    Side firstRow;
    Side firstColumn;
};

const OrientationMeaning meanings[] = {
    {"up", ImageOrientation::up, Side::top, Side::left},
    {"upMirrored", ImageOrientation::upMirrored, Side::top, Side::right},
    {"down", ImageOrientation::down, Side::bottom, Side::right},
    {"downMirrored", ImageOrientation::downMirrored, Side::bottom, Side::left},
    {"leftMirrored", ImageOrientation::leftMirrored, Side::left, Side::top},
    {"right", ImageOrientation::right, Side::right, Side::top},
    {"rightMirrored", ImageOrientation::rightMirrored, Side::right, Side::bottom},
    {"left", ImageOrientation::left, Side::left, Side::bottom},
};

// Where stored pixel (x, y) shows in an upright picture of uprightSize.
cv::Point uprightPixel(const OrientationMeaning& m, int x, int y, cv::Size uprightSize)
{
    const int lastX = uprightSize.width - 1, lastY = uprightSize.height - 1;
    if (m.firstRow == Side::top || m.firstRow == Side::bottom)
        return {m.firstColumn == Side::left ? x : lastX - x, m.firstRow == Side::top ? y : lastY - y};
    return {m.firstRow == Side::left ? y : lastX - y, m.firstColumn == Side::top ? x : lastY - x};
}

// A stored frame of 5 x 3 grey pixels, every one of its own shade.
constexpr int storedWidth = 5, storedHeight = 3;
int shadeAt(int x, int y) { return 10 + 15 * (y * storedWidth + x); }

QImage storedPattern()
{
    QImage stored(storedWidth, storedHeight, QImage::Format_RGB32);
    for (int y = 0; y < storedHeight; ++y)
        for (int x = 0; x < storedWidth; ++x)
            stored.setPixel(x, y, qRgb(shadeAt(x, y), shadeAt(x, y), shadeAt(x, y)));
    return stored;
}

cv::Size uprightSizeOf(const OrientationMeaning& m)
{
    const bool turned = m.firstRow == Side::left || m.firstRow == Side::right;
    return turned ? cv::Size(storedHeight, storedWidth) : cv::Size(storedWidth, storedHeight);
}

TEST(VisionOrientation, theDetectorSeesEachStoredPixelWhereTheOrientationShowsIt)
{
    const QImage stored = storedPattern();
    const cv::Mat bgra(stored.height(), stored.width(), CV_8UC4, const_cast<uchar*>(stored.constBits()),
                       size_t(stored.bytesPerLine()));
    for (const OrientationMeaning& m : meanings) {
        const OrientedFrame frame(bgra, m.orientation);
        const cv::Size upright = uprightSizeOf(m);
        ASSERT_EQ(frame.uprightSize(), upright) << m.name;
        const GreyExcerpt whole = frame.grey(cv::Rect(cv::Point(), upright), 1.0);
        ASSERT_EQ(whole.image.size(), upright) << m.name;
        for (int y = 0; y < storedHeight; ++y) {
            for (int x = 0; x < storedWidth; ++x) {
                const cv::Point at = uprightPixel(m, x, y, upright);
                EXPECT_EQ(int(whole.image.at<uchar>(at)), shadeAt(x, y))
                    << m.name << ": stored (" << x << ", " << y << ") at upright (" << at.x << ", " << at.y << ")";
            }
        }

        // An excerpt of the upright picture: the same pixels, placed by its
        // origin. The upright picture is at least 3 x 3.
        const cv::Rect part(1, 1, 2, 2);
        const GreyExcerpt excerpt = frame.grey(part, 1.0);
        ASSERT_EQ(excerpt.image.size(), part.size()) << m.name;
        EXPECT_EQ(excerpt.origin, cv::Point2d(part.tl())) << m.name;
        for (int y = 0; y < part.height; ++y)
            for (int x = 0; x < part.width; ++x)
                EXPECT_EQ(excerpt.image.at<uchar>(y, x), whole.image.at<uchar>(part.y + y, part.x + x))
                    << m.name << ": excerpt pixel (" << x << ", " << y << ")";
    }
}

TEST(VisionOrientation, theTestFramesAreStoredAsTheOrientationSays)
{
    // The upright picture of each orientation, and the stored frame that
    // test::storedFor makes of it, must match pixel for pixel.
    for (const OrientationMeaning& m : meanings) {
        const cv::Size size = uprightSizeOf(m);
        QImage upright(size.width, size.height, QImage::Format_RGB32);
        for (int y = 0; y < storedHeight; ++y)
            for (int x = 0; x < storedWidth; ++x) {
                const cv::Point at = uprightPixel(m, x, y, size);
                upright.setPixel(at.x, at.y, qRgb(shadeAt(x, y), 0, 0));
            }
        const QImage stored = test::storedFor(upright, m.orientation);
        ASSERT_EQ(stored.size(), QSize(storedWidth, storedHeight)) << m.name;
        for (int y = 0; y < storedHeight; ++y)
            for (int x = 0; x < storedWidth; ++x)
                EXPECT_EQ(qRed(stored.pixel(x, y)), shadeAt(x, y)) << m.name << ": stored (" << x << ", " << y << ")";
    }
}

} // namespace
} // namespace vorq::vision
