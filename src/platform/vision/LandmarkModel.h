#pragma once
// The 68-point face landmark model (dlib's shape predictor), loaded once per
// process on first use.
//
// The first call to landmarkModel() reads the model file (about a second for
// the 100 MB file); later calls answer the same model while the path names
// the same file. A file that is missing, unreadable or not a 68-point model is
// a FaceDetectionError with a message that names the file; the failure is
// remembered, so a broken install costs one attempt, not one per frame.
// Changing the path (setLandmarkModelPath, or the environment variable below
// while no path is set) forgets the model and the failure, and the next call
// loads again.
//
// A load stops, within one block of the file, when the application ends
// (StoppableInput.h): the call throws LoadingStopped, and neither the half-read
// model nor a failure is kept, so a later application loads it again.
//
// Thread safety: all functions may be called from any thread. Concurrent first
// calls load the file once; the others wait for it. The model answered is
// immutable and safe to use from several threads at once without locking (see
// LandmarkPredictor.h), so one model serves every thread.

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace vorq::vision {

class LandmarkPredictor;

std::shared_ptr<const LandmarkPredictor> landmarkModel();

// Where the model is looked for: the file named by the environment variable
// VORQ_LANDMARK_MODEL_PATH when it is set and not empty (read at every call of
// landmarkModel(), so a host sets it before the first detection), else
// shape_predictor_68_face_landmarks.dat in the dlib data folder chosen when
// the library was built (VORQ_DLIB_DATA_DIR, by default /usr/share/dlib).
QString defaultLandmarkModelPath();
QString landmarkModelPath();
// Test support: points the detector at another model file (an empty path
// restores the default). Detections in flight keep the model they started with.
void setLandmarkModelPath(const QString& path);
// Test support: how many times a model file has been read in this process.
qint64 landmarkModelLoadCount();
// Test support: runs `observer` on the loading thread before each block of a
// model file is read, with the bytes read so far (an empty function removes
// it). It runs while the model is locked: it must not call the functions above.
void setLandmarkModelReadObserver(std::function<void(qint64 bytesRead)> observer);

} // namespace vorq::vision
