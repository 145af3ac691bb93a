#pragma once
// Head pose (pitch and yaw, in degrees) and the width of the head (in
// pixels) from the 68 face landmarks of one face, with the conventions of
// FaceDetector.h: pitch positive when the head turns up, yaw negative when the
// nose points to the picture's left side.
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
    // The width that the head spans in the picture, in pixels: the face's
    // width at the scale that the fit finds for it, times
    // headWidthPerFaceWidth. The fit takes the turn of the head into
    // account, so a face turned away from the camera keeps its size.
    double headWidth;
};

using FaceLandmarks = std::array<cv::Point2d, 68>;

// How much wider the head is than the face (dlib's face box, cheek to
// cheek). The minimum face size means the width of the head relative to the
// width of the picture (as on the platform the system was written for); the
// head's width is this many face widths at the scale of the fit.
//
// Calibrated on the real test photos: on each face whose head outline can be
// read, the head was measured by hand at the height of the eyes, from one side
// of its outline to the other (hair lying on or beside the head included, as
// it shows in the picture; ears included), and divided by the face width that
// headPose() fits (the width of the face box that the landmark model's mean
// face fills, at the fit's scale, with the landmarks of the real detector).
// The eleven faces of astronaut.png, sample1, sample2, sample3 and sample5
// gave 0.99 to 1.69 (hair tied back or lying flat at the low end, loose long
// hair and curls at the high end). The factor is their median, 1.20. So a head in
// a mass of hair reads up to 30 % narrower than it shows, and one with hair
// tied back up to a fifth wider. On the camera screen these heads, framed to
// fill the oval (80 % of the width), read above the minimum of 0.6, all but
// the one in the most hair (1.69), which is seen from 90 %. The measurements are in tests/support/TestPhotos.cpp
// (measuredHeads), and tests/vision_head_width_test.cpp checks the estimate
// against them.
inline constexpr double headWidthPerFaceWidth = 1.20;

// All three values are NaN when no pose fits the landmarks, so every
// threshold test on them fails.
HeadAngles headPose(const FaceLandmarks& landmarks, cv::Size pictureSize);

} // namespace vorq::vision
