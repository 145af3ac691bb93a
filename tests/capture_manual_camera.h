#pragma once
// A camera whose frames the test hands over one by one, on the calling
// thread: the outputs' hand-over rules can then be checked frame by frame,
// without clocks. open() can be made to fail or to wait for the test.

#include "platform/capture/CaptureDevice.h"

#include <QColor>
#include <QImage>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vorq::test {

class ManualCamera : public CaptureDevice {
public:
    QString uniqueID() const override { return QStringLiteral("manual"); }
    QString localizedName() const override { return QStringLiteral("Manual camera"); }
    DevicePosition position() const override { return DevicePosition::front; }
    DeviceType deviceType() const override { return DeviceType::builtInWideAngleCamera; }
    void checkAvailable() override {}

    std::unique_ptr<CaptureStream> open(SessionPreset, StreamCallbacks callbacks) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_opens;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_holdOpen; });
        if (!m_openError.isEmpty())
            throw CaptureError(m_openError);
        m_callbacks = std::move(callbacks);
        auto stream = std::make_unique<Stream>(this);
        m_streaming = true;
        return stream;
    }

    // Hands one frame to the running stream, on this thread; false when no
    // stream runs.
    bool emitFrame(const QImage& image)
    {
        std::function<void(SampleBuffer)> frame;
        qint64 number = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_streaming)
                return false;
            frame = m_callbacks.frame;
            number = m_next++;
        }
        frame(SampleBuffer{image, number, std::chrono::steady_clock::now().time_since_epoch().count()});
        return true;
    }
    // Hands a frame to callbacks of a stream even after it was stopped: a
    // frame that was on its way when the session stopped.
    void emitLateFrame(const QImage& image)
    {
        std::function<void(SampleBuffer)> frame;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            frame = m_callbacks.frame;
        }
        if (frame)
            frame(SampleBuffer{image, m_next++, 0});
    }
    void fail(const QString& error)
    {
        std::function<void(const CaptureError&)> failed;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            failed = m_callbacks.failed;
        }
        failed(CaptureError(error));
    }

    void setOpenError(const QString& error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_openError = error;
    }
    void holdOpen(bool hold)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdOpen = hold;
        m_changed.notify_all();
    }
    bool waitForOpenCalls(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_opens >= count; });
    }
    bool streaming() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_streaming;
    }
    int stopCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stops;
    }

    // A BGRA picture with one colour and the frame's number in its size.
    static QImage picture(QColor colour, QSize size = {64, 48})
    {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        return image;
    }

private:
    class Stream : public CaptureStream {
    public:
        explicit Stream(ManualCamera* camera) : m_camera(camera) {}
        ~Stream() override { stop(); }
        void stop() override
        {
            std::lock_guard<std::mutex> lock(m_camera->m_mutex);
            if (m_stopped)
                return;
            m_stopped = true;
            m_camera->m_streaming = false;
            ++m_camera->m_stops;
        }

    private:
        ManualCamera* m_camera;
        bool m_stopped = false;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    StreamCallbacks m_callbacks;
    bool m_streaming = false;
    bool m_holdOpen = false;
    QString m_openError;
    int m_opens = 0;
    int m_stops = 0;
    qint64 m_next = 0;
};

} // namespace vorq::test
