#include "platform/capture/video/VideoFileFrames.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace vorq {

namespace {

std::unique_ptr<cv::VideoCapture> openVideo(const QString& path)
{
    if (!QFileInfo(path).isFile())
        throw CaptureError(QStringLiteral("The scripted camera's video %1 does not exist.").arg(path));
    auto capture = std::make_unique<cv::VideoCapture>();
    bool opened = false;
    try {
        // FFmpeg reads the usual files. Letting OpenCV try every backend on a
        // file it cannot read also wakes GStreamer and the USB depth-camera
        // backend, which probe devices and keep what they allocated.
        opened = capture->open(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG);
    } catch (const cv::Exception&) {
        opened = false;
    }
    if (!opened || !capture->isOpened())
        throw CaptureError(QStringLiteral("The scripted camera cannot read the video %1.").arg(path));
    return capture;
}

class VideoReader : public ScriptedFrameReader {
public:
    VideoReader(std::unique_ptr<cv::VideoCapture> capture, bool loop)
        : m_capture(std::move(capture))
        , m_loop(loop)
    {
    }

    QImage next(QString* fatal) override
    {
        cv::Mat picture;
        if (!m_capture->read(picture) || picture.empty()) {
            // At the end: start over once; a video that gives nothing then is broken.
            if (m_loop && m_capture->set(cv::CAP_PROP_POS_FRAMES, 0))
                m_capture->read(picture);
            if (picture.empty()) {
                *fatal = m_loop ? QStringLiteral("The scripted camera's video cannot be read any further.")
                                : QStringLiteral("The scripted camera has played its video.");
                return {};
            }
        }
        QImage upright(picture.cols, picture.rows, QImage::Format_RGB32);
        cv::Mat bgra(picture.rows, picture.cols, CV_8UC4, upright.bits(), size_t(upright.bytesPerLine()));
        switch (picture.channels()) {
        case 1: cv::cvtColor(picture, bgra, cv::COLOR_GRAY2BGRA); break;
        case 3: cv::cvtColor(picture, bgra, cv::COLOR_BGR2BGRA); break;
        case 4: picture.copyTo(bgra); break;
        default:
            *fatal = QStringLiteral("The scripted camera's video has frames it cannot read.");
            return {};
        }
        return upright;
    }

private:
    std::unique_ptr<cv::VideoCapture> m_capture;
    bool m_loop;
};

} // namespace

ScriptedFrameSource videoFileFrames(const QString& path)
{
    return [path](bool loop) -> std::unique_ptr<ScriptedFrameReader> {
        return std::make_unique<VideoReader>(openVideo(path), loop);
    };
}

} // namespace vorq
