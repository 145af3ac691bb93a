#include "platform/vision/HeadPose.h"

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace vorq::vision {
namespace {

struct ModelPoint {
    int landmark;
    double x; // to the picture's right, mm
    double y; // downwards, mm
    double z; // depth behind the nose tip, mm
};

// The generic face, nose tip at the origin, seen from the front.
//
// x and y are the landmark model's own mean face (the shape it starts every
// fit from), scaled to millimetres (1 box width = 157 mm, which makes the
// outer eye corners 90 mm apart) and made symmetric. A face that the predictor
// places like its average face therefore reads zero, rather than the constant
// pitch offset that hand-measured generic faces show: the predictor puts the
// jaw line and the brows where its training faces had them, not where a skull
// has them.
//
// z comes from average adult head proportions. The jaw line carries most of
// the depth: its upper ends lie near the ears, far behind the nose, so they
// move most when the head turns.
//
// Eyelids and lips are left out: blinking and talking move them without any
// turn of the head.
constexpr ModelPoint genericFace[] = {
    {0, -73.9, -35.3, 90.0},  {1, -73.4, -15.8, 80.0},  {2, -71.3, 3.7, 70.0},
    {3, -67.2, 22.8, 60.0},   {4, -59.6, 40.5, 50.0},   {5, -47.9, 55.9, 40.0},
    {6, -33.6, 68.7, 33.0},   {7, -17.8, 79.0, 28.0},   {8, 0.0, 82.1, 25.0},
    {9, 17.8, 79.0, 28.0},    {10, 33.6, 68.7, 33.0},   {11, 47.9, 55.9, 40.0},
    {12, 59.6, 40.5, 50.0},   {13, 67.2, 22.8, 60.0},   {14, 71.3, 3.7, 70.0},
    {15, 73.4, -15.8, 80.0},  {16, 73.9, -35.3, 90.0},                          // jaw line
    {17, -59.8, -49.6, 50.0}, {18, -50.6, -57.9, 38.0}, {19, -37.7, -60.3, 30.0},
    {20, -24.3, -58.4, 25.0}, {21, -11.8, -53.2, 22.0}, {22, 11.8, -53.2, 22.0},
    {23, 24.3, -58.4, 25.0},  {24, 37.7, -60.3, 30.0},  {25, 50.6, -57.9, 38.0},
    {26, 59.8, -49.6, 50.0},                                                    // brows
    {27, 0.0, -37.9, 22.0},   {28, 0.0, -25.3, 15.0},   {29, 0.0, -12.8, 8.0},
    {30, 0.0, 0.0, 0.0},      {31, -15.0, 8.7, 20.0},   {32, -7.8, 11.3, 16.0},
    {33, 0.0, 13.6, 14.0},    {34, 7.8, 11.3, 16.0},    {35, 15.0, 8.7, 20.0},  // nose
    {36, -44.9, -36.3, 40.0}, {39, -18.9, -34.5, 28.0}, {42, 18.9, -34.5, 28.0},
    {45, 44.9, -36.3, 40.0},                                                    // eye corners
    {48, -28.7, 32.0, 35.0},  {54, 28.7, 32.0, 35.0},                           // mouth corners
};

// The width, in the millimetres of genericFace, of the face box that the
// landmark model's mean face fills (dlib's detector box: cheek to cheek).
constexpr double modelFaceWidth = 157.0;

double degrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}

} // namespace

HeadAngles headPose(const FaceLandmarks& landmarks, cv::Size pictureSize)
{
    constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
    std::vector<cv::Point3d> model;
    std::vector<cv::Point2d> image;
    model.reserve(std::size(genericFace));
    image.reserve(std::size(genericFace));
    for (const ModelPoint& point : genericFace) {
        model.emplace_back(point.x, point.y, point.z);
        image.push_back(landmarks[size_t(point.landmark)]);
    }

    const double focal = std::max(pictureSize.width, pictureSize.height);
    const cv::Matx33d camera(focal, 0, pictureSize.width / 2.0,
                             0, focal, pictureSize.height / 2.0,
                             0, 0, 1);
    cv::Vec3d rotation, translation;
    // A shallow object such as a face fits almost as well turned one way as
    // turned the mirror way; a local solver started from nothing often lands
    // on the mirror pose. SQPnP finds the global best fit.
    bool solved = false;
    try {
        solved = cv::solvePnP(model, image, camera, cv::noArray(), rotation, translation, false,
                              cv::SOLVEPNP_SQPNP);
    } catch (const cv::Exception&) {
        solved = false;
    }
    if (!solved)
        return {notANumber, notANumber, notANumber};

    cv::Matx33d turn;
    cv::Rodrigues(rotation, turn);
    // Where the nose points, in camera space (x right, y down, z away from the
    // camera): the model's "towards the camera" axis, turned with the head.
    const cv::Vec3d nose = -cv::Vec3d(turn(0, 2), turn(1, 2), turn(2, 2));
    // The angles are read against the line from the camera to the face, not
    // against the camera's axis: a face anywhere in the picture that looks
    // into the camera reads zero. The picture's shape shows the turn against
    // that line; the turn against the axis would add the face's direction
    // from the camera, which depends on the guessed focal length.
    const cv::Vec3d ahead = cv::normalize(translation);
    const cv::Vec3d right = cv::normalize(cv::Vec3d(0, 1, 0).cross(ahead));
    const cv::Vec3d down = ahead.cross(right);
    const double x = nose.dot(right), y = nose.dot(down), z = nose.dot(ahead);
    // Reading yaw and pitch from the one direction of the nose keeps a tilt of
    // the head towards a shoulder out of both.
    const double yaw = degrees(std::atan2(x, -z));
    const double pitch = degrees(std::atan2(-y, std::hypot(x, z)));
    // The scale of the fit where the face is: at the depth of the mean of the
    // model points, not at the nose tip in front of them, so that it depends
    // little on the guessed focal length (it is what a fit without
    // perspective would find) even for a face close to the camera.
    cv::Vec3d centroid(0, 0, 0);
    for (const cv::Point3d& point : model)
        centroid += cv::Vec3d(point.x, point.y, point.z);
    centroid *= 1.0 / double(model.size());
    const double depth = (turn * centroid + translation)[2];
    const double headWidth = depth > 0 ? headWidthPerFaceWidth * modelFaceWidth * focal / depth : notANumber;
    if (!std::isfinite(yaw) || !std::isfinite(pitch) || !std::isfinite(headWidth))
        return {notANumber, notANumber, notANumber};
    return {pitch, yaw, headWidth};
}

} // namespace vorq::vision
