#pragma once
// Head pose (pitch and yaw, in degrees) from the 68 face landmarks of one
// face, with the conventions of FaceDetector.h: pitch positive when the head
// turns up, yaw negative when the nose points to the picture's left side.
//
// The landmarks are fitted to a generic 3D face with OpenCV's solvePnP, for a
// camera whose optical centre is the picture's centre and whose focal length
// is the picture's longer side (a field of view of about 53° across it, in
// the range of phone cameras). The angles are the head's turn away from
// looking into the camera, wherever the face is in the picture.
//
// Thread safety: a pure function; callable from any thread.

#include <opencv2/core/types.hpp>

#include <array>

namespace vorq::vision {

struct HeadAngles {
    double pitch;
    double yaw;
};

using FaceLandmarks = std::array<cv::Point2d, 68>;

// Both angles are NaN when no pose fits the landmarks, so every threshold
// test on them fails.
HeadAngles headPose(const FaceLandmarks& landmarks, cv::Size pictureSize);

} // namespace vorq::vision
