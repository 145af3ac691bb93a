#pragma once
// OpenCV's grey conversion and halving, run on the calling thread.
//
// OpenCV hands an image operation to its worker pool once the output exceeds
// about 65536 pixels. For a camera frame the jobs last a fraction of a
// millisecond, and the pool's workers then keep spinning for work well after
// they finished, costing more CPU than the job itself. These functions call
// the same OpenCV operations on bands of rows small enough to stay on the
// calling thread; each band's pixels depend only on its own rows, so the
// result is the same as one call on the whole image. The process-wide thread
// setting of OpenCV is left alone: it belongs to the host.
//
// Thread safety: plain functions; distinct outputs may be written on several
// threads at once.

#include <opencv2/core.hpp>

namespace vorq::vision {

// 8-bit B G R A to 8-bit grey, as cv::cvtColor(COLOR_BGRA2GRAY). `grey` is
// (re)allocated when its size or type does not fit; it must not share pixels
// with `bgra`.
void greyFromBgra(const cv::Mat& bgra, cv::Mat& grey);

// Halves an 8-bit grey image of even width and height, each pixel the mean of
// a 2x2 block, as cv::resize(INTER_AREA) to half the size. `half` must not
// share pixels with `grey`.
void halveGrey(const cv::Mat& grey, cv::Mat& half);

} // namespace vorq::vision
