#pragma once
// dlib's trained frontal face detector (its five HOG filters and the
// scanner's configuration), as dlib's serialize() writes it.
//
// dlib keeps it compressed inside get_frontal_face_detector(), and its
// decompressor takes one to two seconds for these 155 kB (measured beside
// busy loops), in every process before the first frame can be scanned, and
// cannot be stopped when the application ends. Kept here as decoded, the
// same detector deserializes in about 15 ms, through a stream that stops
// (StoppableInput.h). tests/vision_loading_test.cpp checks that these are
// the bytes that dlib's decoder gives.

#include <string>

namespace vorq::vision {

std::string serializedFrontalFaceDetector();

} // namespace vorq::vision
