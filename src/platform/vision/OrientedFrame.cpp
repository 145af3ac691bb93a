// The block average below is written for GCC to vectorise, which it does at
// -O3 only (at the build's -O2 it runs three times slower).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#include "platform/vision/OrientedFrame.h"
#include "platform/vision/SerialImageOps.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vorq::vision {
namespace {

// Maps a point of a w x h picture (corner coordinates, not pixel centres)
// through an orientation.
cv::Point2i turnPoint(ImageOrientation orientation, cv::Point2i p, int w, int h)
{
    switch (orientation) {
    case ImageOrientation::up: return p;
    case ImageOrientation::down: return {w - p.x, h - p.y};
    case ImageOrientation::left: return {p.y, w - p.x};
    case ImageOrientation::right: return {h - p.y, p.x};
    case ImageOrientation::upMirrored: return {w - p.x, p.y};
    case ImageOrientation::downMirrored: return {p.x, h - p.y};
    case ImageOrientation::leftMirrored: return {p.y, p.x};
    case ImageOrientation::rightMirrored: return {h - p.y, w - p.x};
    }
    return p;
}

// The orientation that undoes another: quarter turns go back the other way,
// mirrors undo themselves.
ImageOrientation inverse(ImageOrientation orientation)
{
    switch (orientation) {
    case ImageOrientation::left: return ImageOrientation::right;
    case ImageOrientation::right: return ImageOrientation::left;
    default: return orientation;
    }
}

cv::Rect turnRect(ImageOrientation orientation, const cv::Rect& r, int w, int h)
{
    const cv::Point2i a = turnPoint(orientation, r.tl(), w, h);
    const cv::Point2i b = turnPoint(orientation, r.br(), w, h);
    return {cv::Point2i(std::min(a.x, b.x), std::min(a.y, b.y)),
            cv::Point2i(std::max(a.x, b.x), std::max(a.y, b.y))};
}

void turnImage(ImageOrientation orientation, const cv::Mat& in, cv::Mat& out)
{
    switch (orientation) {
    case ImageOrientation::up: out = in; return;
    case ImageOrientation::down: cv::rotate(in, out, cv::ROTATE_180); return;
    case ImageOrientation::left: cv::rotate(in, out, cv::ROTATE_90_COUNTERCLOCKWISE); return;
    case ImageOrientation::right: cv::rotate(in, out, cv::ROTATE_90_CLOCKWISE); return;
    case ImageOrientation::upMirrored: cv::flip(in, out, 1); return;
    case ImageOrientation::downMirrored: cv::flip(in, out, 0); return;
    case ImageOrientation::leftMirrored: cv::transpose(in, out); return;
    case ImageOrientation::rightMirrored: {
        cv::Mat transposed;
        cv::transpose(in, transposed);
        cv::flip(transposed, out, -1);
        return;
    }
    }
    out = in;
}

// Shrinks by a whole factor, each pixel the mean of a block x block square,
// rounded as OpenCV's INTER_AREA rounds it, so the pixels are the same.
// OpenCV has a fast path for halving only; for larger factors its general
// loop takes about as long as the grey conversion. Here the block's rows are
// summed first, a whole row at a time, then each block's columns. Sum holds
// 255 * block * block.
template <typename Sum>
void shrinkByBlock(const cv::Mat& grey, int block, cv::Mat& out)
{
    const int width = grey.cols / block;
    const int height = grey.rows / block;
    const int used = width * block;
    cv::Mat shrunk(height, width, CV_8UC1);
    // Reused from frame to frame on each thread.
    thread_local std::vector<Sum> columns;
    columns.resize(size_t(used));
    Sum* const sums = columns.data();
    const float scale = 1.f / float(block * block);
    for (int y = 0; y < height; ++y) {
        const uchar* row = grey.ptr<uchar>(y * block);
        for (int x = 0; x < used; ++x)
            sums[x] = row[x];
        for (int r = 1; r < block; ++r) {
            row = grey.ptr<uchar>(y * block + r);
            for (int x = 0; x < used; ++x)
                sums[x] = Sum(sums[x] + row[x]);
        }
        uchar* const target = shrunk.ptr<uchar>(y);
        for (int x = 0; x < width; ++x) {
            std::uint32_t sum = 0;
            for (int k = 0; k < block; ++k)
                sum += sums[x * block + k];
            target[x] = cv::saturate_cast<uchar>(float(sum) * scale);
        }
    }
    out = shrunk;
}

void shrinkByBlock(const cv::Mat& grey, int block, cv::Mat& out)
{
    // 16-bit sums halve the work for the factors of camera frames.
    if (255 * block * block <= 0xffff)
        shrinkByBlock<std::uint16_t>(grey, block, out);
    else
        shrinkByBlock<std::uint32_t>(grey, block, out);
}

} // namespace

bool swapsAxes(ImageOrientation orientation)
{
    switch (orientation) {
    case ImageOrientation::left:
    case ImageOrientation::right:
    case ImageOrientation::leftMirrored:
    case ImageOrientation::rightMirrored:
        return true;
    default:
        return false;
    }
}

OrientedFrame::OrientedFrame(const cv::Mat& stored, ImageOrientation orientation)
    : m_stored(stored), m_orientation(orientation)
{
}

cv::Size OrientedFrame::uprightSize() const
{
    return swapsAxes(m_orientation) ? cv::Size(m_stored.rows, m_stored.cols) : m_stored.size();
}

cv::Rect OrientedFrame::uprightRect(const cv::Rect& storedRect) const
{
    return turnRect(m_orientation, storedRect, m_stored.cols, m_stored.rows);
}

cv::Rect OrientedFrame::storedRect(const cv::Rect& uprightRect) const
{
    const cv::Size upright = uprightSize();
    return turnRect(inverse(m_orientation), uprightRect, upright.width, upright.height);
}

GreyExcerpt OrientedFrame::grey(const cv::Rect& uprightRegion, double scale) const
{
    cv::Rect stored = storedRect(uprightRegion & cv::Rect(cv::Point(), uprightSize()));
    const auto sizeAt = [scale](const cv::Rect& r) {
        return cv::Size(std::max(1, int(std::lround(r.width * scale))),
                        std::max(1, int(std::lround(r.height * scale))));
    };

    cv::Mat grey;
    // OpenCV averages whole blocks of pixels quickly only when the shrink is
    // by a whole factor, so a large shrink goes in two steps: by the largest
    // whole factor (on a region trimmed to a multiple of it, losing under a
    // block at the far edges), then by what is left, where plain
    // interpolation no longer aliases.
    const int block = scale < 1.0 ? int(std::floor(1.0 / scale)) : 1;
    if (block >= 2) {
        stored.width -= stored.width % block;
        stored.height -= stored.height % block;
    }
    const cv::Size target = sizeAt(stored);
    if (stored.width < block || stored.height < block || stored.empty())
        return {cv::Mat(), cv::Point2d(), cv::Vec2d(scale, scale)};
    if (m_stored.channels() == 1)
        grey = m_stored(stored);
    else
        greyFromBgra(m_stored(stored), grey);
    // Halving has vector code in OpenCV; larger factors are left to ours.
    if (block == 2) {
        cv::Mat half;
        halveGrey(grey, half);
        grey = half;
    } else if (block > 2)
        shrinkByBlock(grey, block, grey);
    if (grey.size() != target)
        cv::resize(grey, grey, target, 0, 0, cv::INTER_LINEAR);

    GreyExcerpt excerpt;
    turnImage(m_orientation, grey, excerpt.image);
    const cv::Rect upright = uprightRect(stored);
    excerpt.origin = upright.tl();
    excerpt.scale = cv::Vec2d(double(excerpt.image.cols) / upright.width,
                              double(excerpt.image.rows) / upright.height);
    return excerpt;
}

} // namespace vorq::vision
