#pragma once
// The real photos that scripts/fetch-test-photos.sh caches outside the work
// tree (astronaut.png, sample1.jpg to sample3.jpg, sample5.jpg), and named
// excerpts of them: single faces, group photos and pictures without a face.
//
// A photo that is missing fails the calling test (not a skip) with a message
// that says how to fetch it; the loaders then answer a null image.

#include "platform/vision/FaceDetector.h"

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <vector>

namespace vorq::test {

// Detector options of a test: a performance mode and a minimum face size.
vision::FaceDetectorOptions detectorOptions(vision::PerformanceMode mode, double minFaceSize);
// "fast" or "accurate", for test output.
const char* modeName(vision::PerformanceMode mode);

// ${VORQ_TEST_PHOTO_DIR} from the environment, else the folder the build was
// configured with.
QString testPhotoDir();

// The whole photo, upright, as 32-bit BGRA (QImage::Format_RGB32).
QImage testPhoto(const QString& fileName);

struct PhotoExcerpt {
    const char* name;     // names the excerpt in test output
    const char* fileName; // one of the fetched photos
    QRect region;         // in the photo's pixels
};

// One face each, the face about 40% of the excerpt's width, as dlib's
// frontal detector sees them.
const PhotoExcerpt& frontalFace();       // astronaut: looks straight into the camera
const PhotoExcerpt& faceTurnedLeft();    // sample1, left: the most turned of the photos (nose to the picture's left)
const PhotoExcerpt& faceTurnedRight();   // sample3, right: nose to the picture's right
const PhotoExcerpt& faceTurnedFarRight(); // sample5: turned further than a liveness turn needs
const PhotoExcerpt& faceLookingUp();     // sample5, top right: chin raised
const std::vector<PhotoExcerpt>& singleFaces(); // all of them, the three above included
// Pictures without a face: backgrounds of the photos.
const std::vector<PhotoExcerpt>& faceFreeExcerpts();

QImage excerpt(const PhotoExcerpt& excerpt);

// A head whose width was measured by hand on one of the photos: at the height
// of the eyes, from one side of the head's outline to the other, as it shows
// (hair lying on or beside the head and ears included). The face is the one
// whose face box holds faceCentre.
struct MeasuredHead {
    const char* name;
    const char* fileName;
    QPointF faceCentre;
    double left;  // x of the outline's left side, in the photo's pixels
    double right; // x of its right side
};
// Every face of the photos whose head outline can be read: eleven heads, with
// hair tied back, lying flat, long and loose or curly.
const std::vector<MeasuredHead>& measuredHeads();

// The stored pixels that, turned by `orientation`, show `upright`: what a
// camera would deliver for that picture.
QImage storedFor(const QImage& upright, vision::ImageOrientation orientation);

// A picture of `size` in the format of `content`: plain grey, with `content`
// scaled to `width` pixels wide drawn at its centre (its edges cut off where
// it is larger).
QImage placedOn(const QImage& content, int width, QSize size);

// A selfie as the camera screen frames it: a portrait picture of `size`,
// plain grey, with `content` scaled so that a head `headWidth` pixels wide in
// it spans `fraction` of the picture's width, the head's centre (`headCentre`
// in content's pixels) drawn at the centre of the picture, where the camera
// screen's oval is.
QImage selfie(const QImage& content, QPointF headCentre, double headWidth, double fraction,
              QSize size = QSize(720, 1280));

} // namespace vorq::test
