// What each frame orientation means, pinned to the camera platforms' own
// definition rather than to turns and flips: which side of the upright
// picture the first stored row lies along, and which side the first stored
// column lies along. The detector's upright picture, and the stored frames
// that the other vision tests build with test::storedFor, must both follow it.
#include "platform/vision/OrientedFrame.h"
#include "platform/vision/SerialImageOps.h"
#include "support/TestPhotos.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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

// The grey conversion and halving that the detector runs in bands on its own
// thread give OpenCV's pixels exactly, at band edges and on frames of any
// proportions (camera frames, odd sizes, one band, many narrow bands).
TEST(VisionSerialImageOps, bandsGiveTheSamePixelsAsOneOpenCvCall)
{
    const cv::Size sizes[] = {{1280, 720}, {720, 1280}, {641, 367}, {3000, 40}, {24, 3000}, {2, 2}};
    cv::RNG random(20240611);
    for (const cv::Size size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        cv::Mat bgra(size, CV_8UC4);
        random.fill(bgra, cv::RNG::UNIFORM, 0, 256);
        // A region of a larger frame, as the detector's excerpts are.
        cv::Mat wider(size.height + 3, size.width + 5, CV_8UC4);
        random.fill(wider, cv::RNG::UNIFORM, 0, 256);
        const cv::Mat region = wider(cv::Rect(cv::Point(3, 1), size));
        for (const cv::Mat& input : {bgra, region}) {
            cv::Mat expected, grey;
            cv::cvtColor(input, expected, cv::COLOR_BGRA2GRAY);
            greyFromBgra(input, grey);
            ASSERT_EQ(grey.size(), expected.size());
            EXPECT_EQ(cv::norm(grey, expected, cv::NORM_INF), 0);

            const cv::Mat even = expected(cv::Rect(0, 0, size.width & ~1, size.height & ~1));
            cv::Mat expectedHalf, half;
            cv::resize(even, expectedHalf, cv::Size(even.cols / 2, even.rows / 2), 0, 0, cv::INTER_AREA);
            halveGrey(even, half);
            ASSERT_EQ(half.size(), expectedHalf.size());
            EXPECT_EQ(cv::norm(half, expectedHalf, cv::NORM_INF), 0);
        }
    }
}

} // namespace
} // namespace vorq::vision
