#pragma once
// The real face detector: dlib's HOG frontal face detector finds the faces,
// dlib's 68-point shape predictor places their landmarks, and HeadPose turns
// those into pitch and yaw.
//
// Each face's head width is estimated from its landmarks (HeadPose.h) and
// compared with the minimum face size, which means the width of the head
// relative to the upright picture's width: dlib's face box is much tighter
// than a head, and comes in steps of 6/5 in size. A face whose head is
// estimated at the minimum is never dropped; heads more than 4 % narrower
// are.
//
// Fast mode shrinks the upright picture so that the face of the smallest
// wanted head spans the box that matches the scanner's 80-pixel window (81
// pixels), and places the landmarks on an excerpt around each face shrunk to
// about 200 pixels across the face. Accurate mode scans a picture about twice
// as large (enlarged when faces may be small) and places the landmarks at full
// resolution.
//
// Thread safety: results() may run on several threads at once. HOG scanning
// keeps working state, so every thread gets its own scanner, a copy of one
// built once per process; the landmark model is shared (see LandmarkModel.h).

#include "platform/vision/FaceDetector.h"

namespace vorq::vision {

class DlibFaceDetector final : public FaceDetector {
public:
    explicit DlibFaceDetector(const FaceDetectorOptions& options);

    std::vector<Face> results(const VisionImage& image) override;
    // Loads the landmark model and builds the scanner that every thread's
    // own scanner is copied from. Both stop early when the application ends
    // (StoppableInput.h), and a later application loads them again.
    void prepare() override;

    const FaceDetectorOptions& options() const { return m_options; }

private:
    std::vector<Face> detect(const VisionImage& image) const;

    FaceDetectorOptions m_options;
};

} // namespace vorq::vision
