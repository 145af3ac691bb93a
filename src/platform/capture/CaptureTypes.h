#pragma once
// Values shared by the camera capture layer: device kinds and positions, the
// capture error, one video frame (a sample buffer) and one still photo.
//
// Frames are stored as the camera's sensor delivers them. For a front camera
// held upright (portrait) that is the picture turned on its side: the frame
// orientation "left mirrored" (vision::ImageOrientation::leftMirrored) turns
// the stored pixels into the upright, mirrored picture that the user sees.
//
// Thread safety: plain values; copies may travel between threads. A sample
// buffer's image is implicitly shared and never written after delivery, so
// copying a buffer or turning it into a vision::VisionImage copies no pixels.

#include "platform/vision/FaceDetector.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <stdexcept>

namespace vorq {

enum class DevicePosition { unspecified, back, front };
enum class DeviceType { builtInWideAngleCamera };
enum class MediaType { video };
// The session preset: "high" is the camera's high-quality video format;
// frames are 1280x720 as stored (720x1280 upright) where the camera can.
enum class SessionPreset { high };

// A failure of the capture layer, with a text fit for a console line.
class CaptureError : public std::runtime_error {
public:
    explicit CaptureError(const QString& localizedDescription);
    QString localizedDescription() const { return m_description; }

private:
    QString m_description;
};

// One video frame.
struct SampleBuffer {
    // 32-bit BGRA in memory (QImage::Format_ARGB32, Format_RGB32 or
    // Format_ARGB32_Premultiplied on a little-endian machine), as stored by
    // the camera. A video-data output never hands over any other format.
    QImage image;
    // Counts the frames of one camera run from 0.
    qint64 frameNumber = 0;
    // When the camera produced the frame: nanoseconds of std::chrono::steady_clock.
    qint64 captureTimeNs = 0;

    // The frame as the face detector takes it, marked with the orientation
    // that turns it upright. Shares the pixels.
    vision::VisionImage visionImage(vision::ImageOrientation orientation) const
    {
        return {image, orientation};
    }
};

// Whether the image's memory layout is 32-bit BGRA (see SampleBuffer::image).
bool isBgra32(const QImage& image);

enum class PhotoCodec { jpeg };

struct PhotoSettings {
    PhotoCodec codec = PhotoCodec::jpeg;
    bool highResolutionPhotoEnabled = false;
};

// A still photo as the photo output delivers it.
class CapturePhoto {
public:
    CapturePhoto() = default;
    explicit CapturePhoto(QByteArray jpegData) : m_data(std::move(jpegData)) {}

    // The photo as a JPEG file (the frame's stored pixels, without an
    // orientation tag), or nothing when the photo could not be taken.
    std::optional<QByteArray> fileDataRepresentation() const
    {
        if (m_data.isEmpty())
            return std::nullopt;
        return m_data;
    }

private:
    QByteArray m_data;
};

} // namespace vorq
