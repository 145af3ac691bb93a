/*
 * Loads the fetched test photos and serves fixed tables of regions and head measurements in them,
 * plus helpers that build test pictures. testPhoto finds the file through testPhotoDir, applies
 * its stored orientation and converts it to RGB32. excerpt reads the photo again on each call and
 * copies one region. Failures are reported to gtest with ADD_FAILURE and answered with a null
 * image, so callers assert on isNull. The named face accessors index one shared table, so
 * reordering it changes what they return.
 */
#include "support/TestPhotos.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImageReader>
#include <QPainter>
#include <QTransform>

namespace vorq::test {
namespace {

using vision::ImageOrientation;

// Built once on first use as a function-local static, so every accessor below returns a reference
// into the same vector.
const std::vector<PhotoExcerpt>& singleFaceTable()
{
    // Regions: 2.5 face widths square around the face frames the detector
    // gives on the whole photos.
    static const std::vector<PhotoExcerpt> table = {
        {"astronaut frontal", "astronaut.png", QRect(113, 17, 220, 220)},
        {"sample1 left, turned to the picture's left", "sample1.jpg", QRect(214, 213, 540, 540)},
        {"sample1 right, head tilted to the shoulder", "sample1.jpg", QRect(1289, 71, 540, 540)},
        {"sample1 middle, looking down", "sample1.jpg", QRect(667, 309, 540, 540)},
        {"sample2 right, looking down", "sample2.jpg", QRect(1311, 78, 452, 452)},
        {"sample3 left", "sample3.jpg", QRect(406, 214, 540, 540)},
        {"sample3 right, turned to the picture's right", "sample3.jpg", QRect(1337, 190, 540, 540)},
        {"sample3 middle", "sample3.jpg", QRect(830, 56, 648, 648)},
        {"sample5 middle left, turned far to the picture's right", "sample5.jpg", QRect(453, 286, 540, 540)},
        {"sample5 top right, looking up", "sample5.jpg", QRect(955, 99, 450, 450)},
    };
    return table;
}

} // namespace

vision::FaceDetectorOptions detectorOptions(vision::PerformanceMode mode, double minFaceSize)
{
    vision::FaceDetectorOptions result;
    result.performanceMode = mode;
    result.minFaceSize = minFaceSize;
    return result;
}

const char* modeName(vision::PerformanceMode mode)
{
    // Any mode other than fast is named accurate.
    return mode == vision::PerformanceMode::fast ? "fast" : "accurate";
}

QString testPhotoDir()
{
    const QByteArray fromEnvironment = qgetenv("VORQ_TEST_PHOTO_DIR");
    // An empty variable counts as unset, and the folder given at build time is used.
    return fromEnvironment.isEmpty() ? QStringLiteral(VORQ_TEST_PHOTO_DIR) : QString::fromLocal8Bit(fromEnvironment);
}

QImage testPhoto(const QString& fileName)
{
    const QString path = QDir(testPhotoDir()).filePath(fileName);
    QImageReader reader(path);
    // Applies the file's own orientation tag, so the pixels come out upright.
    reader.setAutoTransform(true);
    const QImage photo = reader.read();
    if (photo.isNull()) {
        ADD_FAILURE() << "Test photo " << path.toStdString() << " cannot be read ("
                      << reader.errorString().toStdString()
                      << "). Run scripts/fetch-test-photos.sh (with the same VORQ_TEST_PHOTO_DIR) first.";
        return {};
    }
    return photo.convertToFormat(QImage::Format_RGB32);
}

// Indices into singleFaceTable: 0 astronaut frontal, 1 sample1 left, 6 sample3 right, 8 sample5
// middle left, 9 sample5 top right.
const PhotoExcerpt& frontalFace() { return singleFaceTable()[0]; }
const PhotoExcerpt& faceTurnedLeft() { return singleFaceTable()[1]; }
const PhotoExcerpt& faceTurnedRight() { return singleFaceTable()[6]; }
const PhotoExcerpt& faceTurnedFarRight() { return singleFaceTable()[8]; }
const PhotoExcerpt& faceLookingUp() { return singleFaceTable()[9]; }
const std::vector<PhotoExcerpt>& singleFaces() { return singleFaceTable(); }

// left and right are x positions in the whole photo, so a head's width is right minus left, e.g.
// 302 - 153 = 149 pixels for the astronaut.
const std::vector<MeasuredHead>& measuredHeads()
{
    // Read off the photos by eye, to a few pixels: far finer than the
    // spread between heads (with hair tied back a head is about 1.0 face
    // widths wide, in loose curls about 1.5).
    static const std::vector<MeasuredHead> table = {
        {"astronaut, hair standing out", "astronaut.png", QPointF(223, 127), 153, 302},
        {"sample1 left, hair lying flat, turned", "sample1.jpg", QPointF(484, 484), 402, 648},
        {"sample1 middle, long loose hair", "sample1.jpg", QPointF(938, 580), 775, 1117},
        {"sample2 right, long loose hair", "sample2.jpg", QPointF(1538, 304), 1408, 1683},
        {"sample3 left, curls", "sample3.jpg", QPointF(675, 484), 522, 863},
        {"sample3 middle, hair tied back", "sample3.jpg", QPointF(1154, 380), 1090, 1350},
        {"sample3 right, hair lying flat, turned", "sample3.jpg", QPointF(1607, 460), 1455, 1687},
        {"sample5 top middle, hair tied back", "sample5.jpg", QPointF(881, 224), 764, 970},
        {"sample5 bottom left, long loose hair", "sample5.jpg", QPointF(484, 1034), 315, 623},
        {"sample5 top right, hair lying flat", "sample5.jpg", QPointF(1180, 324), 1100, 1299},
        {"sample5 right, long hair, turned", "sample5.jpg", QPointF(1488, 556), 1391, 1664},
    };
    return table;
}

const std::vector<PhotoExcerpt>& faceFreeExcerpts()
{
    static const std::vector<PhotoExcerpt> table = {
        {"sample1 dark window", "sample1.jpg", QRect(620, 0, 500, 400)},
        {"astronaut helmet and suit", "astronaut.png", QRect(290, 330, 222, 182)},
        {"sample3 door", "sample3.jpg", QRect(0, 0, 400, 700)},
        {"sample2 sofa and knees", "sample2.jpg", QRect(0, 900, 800, 460)},
    };
    return table;
}

QImage excerpt(const PhotoExcerpt& excerpt)
{
    const QImage photo = testPhoto(QString::fromUtf8(excerpt.fileName));
    if (photo.isNull())
        return {};
    // The region is checked here rather than left to copy, which would return an image of the
    // region's size even where the photo ends.
    if (!photo.rect().contains(excerpt.region)) {
        ADD_FAILURE() << "Excerpt " << excerpt.name << " reaches beyond " << excerpt.fileName;
        return {};
    }
    return photo.copy(excerpt.region);
}

QImage storedFor(const QImage& upright, ImageOrientation orientation)
{
    // Each orientation says how stored pixels turn into the upright picture;
    // the stored pixels are the upright ones turned back. Qt turns clockwise
    // for positive angles (y grows downwards).
    const auto turned = [&upright](qreal degrees) { return upright.transformed(QTransform().rotate(degrees)); };
    switch (orientation) {
    case ImageOrientation::up: return upright;
    case ImageOrientation::down: return turned(180);
    case ImageOrientation::left: return turned(90);   // shown after a counter-clockwise quarter turn
    case ImageOrientation::right: return turned(-90); // shown after a clockwise quarter turn
    case ImageOrientation::upMirrored: return upright.mirrored(true, false);
    case ImageOrientation::downMirrored: return upright.mirrored(false, true);
    // The mirrored cases are the same turn followed by a horizontal flip; downMirrored needs only
    // a vertical flip, which equals a 180-degree turn plus a horizontal flip.
    case ImageOrientation::leftMirrored: return turned(90).mirrored(true, false);
    case ImageOrientation::rightMirrored: return turned(-90).mirrored(true, false);
    }
    // Reached only for a value outside the listed enumerators; the upright image is returned
    // unchanged.
    return upright;
}

QImage placedOn(const QImage& content, int width, QSize size)
{
    // The canvas takes content's format, so the result has the format the caller passed in; the
    // grey fill shows wherever the scaled content does not reach.
    QImage canvas(size, content.format());
    canvas.fill(QColor(128, 128, 128));
    // Height follows the aspect ratio: a 220 x 220 excerpt with width 110 on a 640 x 480 canvas
    // becomes 110 x 110, drawn at (265, 185). Negative offsets crop content that is larger than
    // the canvas on both sides.
    const QImage scaled = content.scaledToWidth(width, Qt::SmoothTransformation);
    QPainter painter(&canvas);
    painter.drawImage(QPoint((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2), scaled);
    return canvas;
}

QImage selfie(const QImage& content, QPointF headCentre, double headWidth, double fraction, QSize size)
{
    QImage canvas(size, content.format());
    canvas.fill(QColor(128, 128, 128));
    // Maps headWidth content pixels onto fraction of the canvas width, e.g. headWidth 149,
    // fraction 0.5 and width 720 give 0.5 * 720 / 149, about 2.42.
    const double scale = fraction * size.width() / headWidth;
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Painter transforms apply to drawn points from the last one set: content is shifted so
    // headCentre sits at the origin, then scaled, then moved to the canvas centre.
    painter.translate(size.width() / 2.0, size.height() / 2.0);
    painter.scale(scale, scale);
    painter.translate(-headCentre);
    painter.drawImage(QPointF(0, 0), content);
    painter.end();
    return canvas;
}

} // namespace vorq::test
