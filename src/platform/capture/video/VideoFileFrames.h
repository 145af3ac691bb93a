#pragma once
// The frames of a video file as a scripted camera's frame source:
//
//     ScriptedCamera::fromFrameSource(videoFileFrames(path), options)
//
// The file is read with OpenCV's videoio (any container and codec that
// OpenCV's backends read). At the end of the file a looping source starts
// over; a source that does not loop ends the run.
//
// This is not part of the shipped library: videoio brings a large closure of
// shared libraries (image, geospatial and medical formats) that no host needs.
// The demo host and the tests link it as the static library
// VorqIosFaceRecon_video.
//
// Thread safety: the source may be called from any thread; each reader it
// makes is used by one thread at a time.

#include "platform/capture/ScriptedCamera.h"

#include <QString>

namespace vorq {

// A missing file, or one that OpenCV cannot open, is reported (CaptureError)
// when an input is made of the camera.
ScriptedFrameSource videoFileFrames(const QString& path);

} // namespace vorq
