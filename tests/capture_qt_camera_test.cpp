// The QtMultimedia camera and the device registry beside a sound server that
// accepts and never answers: looking cameras up, and building, failing and
// releasing a camera's pipeline, must not make Qt connect to it (Qt's audio
// device layer would then hold the GUI thread for libpulse's whole time-out).
//
// The media backend is chosen once per process, when QtMultimedia is first
// used. Qt 6.4's GStreamer backend, its default on Linux, watches all of
// GStreamer's devices, PulseAudio's too, and so connects to the sound server
// whatever the caller does (see the README's limits). These tests run the
// FFmpeg backend, which reads cameras from V4L2 alone: any connection they see
// is one that the library's own calls caused.
//
// Without a camera on the machine only the "no camera" paths run: the
// registry's lookup, and a camera that is not there failing to start.

#include "platform/capture/QtCameraDevice.h"
#include "platform/dispatch/DispatchQueue.h"
#include "support/FlowHarness.h"
#include "support/SilentAudioServer.h"

#include <QCameraDevice>
#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <gtest/gtest.h>
#include <optional>

using namespace vorq;
using vorq::test::FlowHarness;
using vorq::test::SilentAudioServer;

namespace {

class QtCameraBesideASilentSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both before the process's first use of QtMultimedia, which reads
        // them; ctest runs each test in a process of its own.
        server.serveThisProcess();
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    }

    // Runs `work` on the main thread, or on a serial queue while the main
    // loop spins (the library looks cameras up and opens them from its
    // queues, which hop to the main queue).
    template <typename Work>
    void run(bool onMainThread, Work work)
    {
        if (onMainThread) {
            work();
            return;
        }
        auto queue = DispatchQueue::serial(QStringLiteral("camera-test"));
        std::atomic<bool> done{false};
        queue->async([&] {
            work();
            done = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, FlowHarness::scaledTimeout(30000)))
            << "the work on the queue did not end";
    }

    SilentAudioServer server;
};

struct Caller {
    const char* name;
    bool onMainThread;
};
const Caller kCallers[] = {{"main thread", true}, {"serial queue", false}};

TEST_F(QtCameraBesideASilentSoundServer, theRegistryLooksCamerasUpWithoutConnecting)
{
    for (const Caller& caller : kCallers) {
        SCOPED_TRACE(caller.name);
        run(caller.onMainThread, [] {
            CaptureDeviceRegistry::setDefaultFrontCamera(nullptr);
            const auto devices = CaptureDeviceRegistry::systemDevices();
            const auto front = CaptureDeviceRegistry::defaultDevice(DeviceType::builtInWideAngleCamera,
                                                                    MediaType::video, DevicePosition::front);
            if (devices.empty())
                EXPECT_EQ(front, nullptr) << "no camera on this machine, yet a front camera was answered";
            for (const auto& device : devices)
                EXPECT_NO_THROW(device->checkAvailable()) << device->localizedName().toStdString();
        });
    }
    EXPECT_EQ(server.accepted(), 0) << "Qt connected to the sound server to look cameras up";
}

// The whole pipeline is built (camera, capture session, video sink, still
// capture and the watch for a camera that goes away), refuses to start, and
// is released on the main queue.
TEST_F(QtCameraBesideASilentSoundServer, aCameraThatIsNotThereFailsToStartWithQtsReasonWithoutConnecting)
{
    for (const Caller& caller : kCallers) {
        SCOPED_TRACE(caller.name);
        auto gone = std::make_shared<QtCameraDevice>(QCameraDevice());
        std::atomic<int> frames{0};
        std::atomic<int> failures{0};
        CaptureDevice::StreamCallbacks callbacks;
        callbacks.frame = [&](SampleBuffer) { ++frames; };
        callbacks.failed = [&](const CaptureError&) { ++failures; };

        std::optional<QString> checkError;
        std::optional<QString> startError;
        run(caller.onMainThread, [&] {
            try {
                gone->checkAvailable();
            } catch (const CaptureError& error) {
                checkError = error.localizedDescription();
            }
            try {
                auto stream = gone->start(SessionPreset::high, callbacks);
                ADD_FAILURE() << "a camera that is not there started";
            } catch (const CaptureError& error) {
                startError = error.localizedDescription();
            }
        });
        ASSERT_TRUE(checkError.has_value()) << "a camera that is not there was taken for present";
        EXPECT_TRUE(checkError->contains(QStringLiteral("no longer connected"))) << checkError->toStdString();
        ASSERT_TRUE(startError.has_value());
        // Qt's own reason, read when the camera was made, not the time-out
        // of a start that never settles.
        EXPECT_FALSE(startError->isEmpty());
        EXPECT_FALSE(startError->contains(QStringLiteral("in time"))) << startError->toStdString();

        // The release was handed to the main queue; let it run, and the
        // watch's timer with it had it survived.
        QTest::qWait(FlowHarness::scaledTimeout(1200));
        EXPECT_EQ(frames.load(), 0);
        EXPECT_EQ(failures.load(), 0) << "a stream that never started reported a failure";
    }
    EXPECT_EQ(server.accepted(), 0) << "Qt connected to the sound server for the camera's pipeline";
}

} // namespace
