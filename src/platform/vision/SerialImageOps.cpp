/*
 * Runs OpenCV's grey conversion and 2x2 halving on horizontal bands of rows. bandRows picks a band
 * height from the output width, and each function allocates its output once, then fills it band by
 * band through row views.
 */
#include "platform/vision/SerialImageOps.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace vorq::vision {
namespace {

// OpenCV splits a job into (output pixels / 65536) stripes, rounded, and runs
// a job of one stripe on the calling thread.
constexpr int serialOutputPixels = 1 << 16;

int bandRows(int outputColumns, int multiple)
{
    // For example, 640 output columns give 65536 / 640 = 102 rows (65280 output pixels). A width
    // over 65536 still gets one row, and the result is rounded down to a multiple of `multiple`
    // but never below it.
    const int rows = std::max(1, serialOutputPixels / std::max(1, outputColumns));
    return std::max(multiple, rows - rows % multiple);
}

} // namespace

void greyFromBgra(const cv::Mat& bgra, cv::Mat& grey)
{
    CV_Assert(bgra.type() == CV_8UC4);
    grey.create(bgra.size(), CV_8UC1);
    const int band = bandRows(bgra.cols, 1);
    for (int top = 0; top < bgra.rows; top += band) {
        const int bottom = std::min(bgra.rows, top + band);
        cv::Mat out = grey.rowRange(top, bottom);
        cv::cvtColor(bgra.rowRange(top, bottom), out, cv::COLOR_BGRA2GRAY);
    }
}

void halveGrey(const cv::Mat& grey, cv::Mat& half)
{
    CV_Assert(grey.type() == CV_8UC1 && grey.cols % 2 == 0 && grey.rows % 2 == 0);
    half.create(grey.rows / 2, grey.cols / 2, CV_8UC1);
    const int band = bandRows(half.cols, 1);
    for (int top = 0; top < half.rows; top += band) {
        const int bottom = std::min(half.rows, top + band);
        cv::Mat out = half.rowRange(top, bottom);
        // Output rows top..bottom come from input rows 2*top..2*bottom, so each band reads whole
        // 2x2 blocks; the even-height assertion keeps those rows inside the input.
        cv::resize(grey.rowRange(2 * top, 2 * bottom), out, out.size(), 0, 0, cv::INTER_AREA);
    }
}

} // namespace vorq::vision
