#pragma once
// The on-device face detector: finds the faces of one camera frame and gives
// each face's head pose.
//
// A detector is asked for with a set of options and is kept by the factory,
// one per set of options. It takes a 32-bit BGRA frame together with the
// orientation that turns the stored pixels into the upright picture, and works
// on that upright picture, as the camera screen shows it.
//
// Angles, in degrees, read in the upright picture:
// - pitch is positive when the head turns up (the nose points to the top of
//   the picture) and negative when it turns down;
// - yaw is negative when the nose points to the left side of the picture and
//   positive when it points to the right side. Frames of the front camera are
//   marked with a mirrored orientation, so their upright picture is the
//   mirror image the user sees on screen: there a negative yaw means the user
//   turned the head to their own left.
// A face looking straight into the camera reads about zero for both.
//
// Thread safety: faceDetector() and setFaceDetectorProvider() may be called
// from any thread. A detector may be used from several threads at the same
// time; results() is synchronous and runs on the calling thread (the camera's
// frame queue, never the main queue, since the first call loads the landmark
// model, which takes about a second, unless prepare() has done so already).
// prepare() may run on any thread but the main queue, also while results()
// runs.

#include <QImage>
#include <QRectF>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace vorq::vision {

enum class PerformanceMode { fast, accurate };

struct FaceDetectorOptions {
    PerformanceMode performanceMode = PerformanceMode::fast;
    // The smallest face worth reporting, as the fraction of the upright
    // picture's width that the head spans (Face::headWidth, not the tighter
    // Face::frame); must be in (0, 1]. Faces whose head is estimated more
    // than 4 % narrower are not reported; the larger it is, the faster fast
    // mode runs.
    double minFaceSize = 0.1;

    friend bool operator==(const FaceDetectorOptions&, const FaceDetectorOptions&) = default;
};

// How the stored pixels must be turned to show the upright picture, with the
// meaning that the camera platforms give these names:
// up            as stored
// down          turned 180°
// left          turned 90° counter-clockwise
// right         turned 90° clockwise (the back camera held upright)
// upMirrored    mirrored left to right
// downMirrored  mirrored top to bottom
// leftMirrored  mirrored along the main diagonal (rows become columns; the
//               front camera held upright)
// rightMirrored mirrored along the other diagonal
enum class ImageOrientation { up, down, left, right, upMirrored, downMirrored, leftMirrored, rightMirrored };

// One camera frame. The frame should be 32-bit BGRA in memory
// (QImage::Format_ARGB32, Format_ARGB32_Premultiplied or Format_RGB32 on a
// little-endian machine), as the camera delivers it; a frame in any other
// format is converted first, which costs a copy.
struct VisionImage {
    QImage frame;
    ImageOrientation orientation = ImageOrientation::up;
};

struct Face {
    // In pixels of the upright picture at full resolution: the box from the
    // brows to the chin and from cheek to cheek.
    QRectF frame;
    double pitch = 0;
    double yaw = 0;
    // The width of the head, in pixels of the upright picture at full
    // resolution, estimated from the face's landmarks (see
    // headWidthPerFaceWidth in HeadPose.h): what minFaceSize is compared
    // with. Wider than the frame (about 1.2 times for a face looking into
    // the camera), and kept when the head turns, as the head's outline is.
    double headWidth = 0;
};

class FaceDetectionError : public std::exception {
public:
    explicit FaceDetectionError(QString description);
    const char* what() const noexcept override;
    QString localizedDescription() const;

private:
    QString m_description;
    QByteArray m_what;
};

class FaceDetector {
public:
    virtual ~FaceDetector();
    // The faces of one frame, possibly none. Throws FaceDetectionError when
    // the frame cannot be read (empty, too small or too large, unknown
    // orientation), when the options are out of range, when the landmark
    // model cannot be loaded, or when the detection itself fails (memory
    // runs out); never any other exception.
    virtual std::vector<Face> results(const VisionImage& image) = 0;

    // Loads ahead what the first results() would load (the real detector's
    // landmark model and scanner), so that the first frame is answered
    // sooner. Never throws: a model that cannot be loaded is reported by
    // results(), as without it. Does nothing by default.
    virtual void prepare();
};

// The detector for a set of options: the same detector for equal options.
// Never null.
std::shared_ptr<FaceDetector> faceDetector(const FaceDetectorOptions& options);

// Test and demo support: while a provider is installed, faceDetector() answers
// what the provider gives for the options (asked on every call; a provider
// that answers no detector gets one whose results() throw). An empty function
// restores the real detector.
using FaceDetectorProvider = std::function<std::shared_ptr<FaceDetector>(const FaceDetectorOptions&)>;
void setFaceDetectorProvider(FaceDetectorProvider provider);

} // namespace vorq::vision
