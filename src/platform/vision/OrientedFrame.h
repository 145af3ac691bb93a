#pragma once
// A stored BGRA frame seen as its upright picture: grey excerpts of the
// upright picture at any scale, without turning the whole frame first.
//
// Coordinates named "upright" are pixels of the upright picture at full
// resolution; "stored" ones are pixels of the frame as stored.
//
// Thread safety: the object only reads the frame; distinct objects are
// independent, one object may be read from several threads.

#include "platform/vision/FaceDetector.h"

#include <opencv2/core.hpp>

namespace vorq::vision {

// A grey image of a region of the upright picture:
// image pixel = (upright point - origin) * scale, per axis.
struct GreyExcerpt {
    cv::Mat image;
    cv::Point2d origin;
    cv::Vec2d scale;

    cv::Point2d toUpright(const cv::Point2d& imagePoint) const
    {
        return {origin.x + imagePoint.x / scale[0], origin.y + imagePoint.y / scale[1]};
    }
    cv::Point2d toImage(const cv::Point2d& uprightPoint) const
    {
        return {(uprightPoint.x - origin.x) * scale[0], (uprightPoint.y - origin.y) * scale[1]};
    }
};

class OrientedFrame {
public:
    // stored: 8-bit, either 4 channels (B G R A in memory) or 1 channel (the
    // frame already converted to grey, so that regions read more than once
    // are converted once). The frame must outlive this object, and so must
    // it for the excerpts, which may share its pixels.
    OrientedFrame(const cv::Mat& stored, ImageOrientation orientation);

    cv::Size uprightSize() const;

    // The region (clipped to the picture) as grey pixels, shrunk or enlarged
    // by scale.
    GreyExcerpt grey(const cv::Rect& uprightRegion, double scale) const;

    cv::Rect storedRect(const cv::Rect& uprightRect) const;
    cv::Rect uprightRect(const cv::Rect& storedRect) const;

private:
    cv::Mat m_stored;
    ImageOrientation m_orientation;
};

// Whether the orientation turns the picture by a quarter, swapping width and
// height.
bool swapsAxes(ImageOrientation orientation);

} // namespace vorq::vision
