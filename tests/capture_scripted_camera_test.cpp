// The scripted camera: plays a folder of pictures in name order or a video,
// looping, at no more than its frame rate, stores each picture as a front
// camera held upright does, skips what it cannot read, and can vanish, fail
// its photos or refuse to open.

#include "platform/Log.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/FrameOrientation.h"
#include "platform/capture/ScriptedCamera.h"
#include "platform/capture/video/VideoFileFrames.h"
#include "platform/dispatch/LibraryThreads.h"
#include "support/TestPhotos.h"
#include "support/FlowHarness.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <opencv2/videoio.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <mutex>
#include <vector>

using namespace vorq;

namespace {

// Collects what a camera's stream delivers. The callbacks share the state,
// so a camera thread that is still finishing a frame after its stream was
// dropped never writes into a collector that is gone.
struct Collector {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<SampleBuffer> frames;
        QString failure;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    CaptureDevice::StreamCallbacks callbacks()
    {
        CaptureDevice::StreamCallbacks callbacks;
        callbacks.frame = [state = state](SampleBuffer frame) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->frames.push_back(std::move(frame));
            state->changed.notify_all();
        };
        callbacks.failed = [state = state](const CaptureError& error) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->failure = error.localizedDescription();
            state->changed.notify_all();
        };
        return callbacks;
    }
    bool waitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        return state->changed.wait_for(lock, std::chrono::seconds(20), [&] { return state->frames.size() >= count; });
    }
    bool waitForFailure()
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        return state->changed.wait_for(lock, std::chrono::seconds(20), [&] { return !state->failure.isEmpty(); });
    }
    std::vector<SampleBuffer> snapshot()
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->frames;
    }
    QString failure()
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->failure;
    }
};

QImage filled(QColor colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The colour at the centre of a frame's upright picture.
QColor centreColour(const SampleBuffer& frame, vision::ImageOrientation orientation)
{
    const QImage upright = uprightImage(frame.image, orientation);
    return upright.pixelColor(upright.width() / 2, upright.height() / 2);
}

bool near(QColor a, QColor b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// The first `count` frames of a fresh run of the camera.
std::vector<SampleBuffer> play(const std::shared_ptr<ScriptedCamera>& camera, size_t count)
{
    Collector collector;
    auto stream = camera->open(SessionPreset::high, collector.callbacks());
    EXPECT_TRUE(collector.waitFor(count)) << "the camera delivered fewer than " << count << " frames";
    stream.reset();
    EXPECT_TRUE(collector.failure().isEmpty()) << collector.failure().toStdString();
    return collector.snapshot();
}

TEST(ScriptedCameraTest, playsTheFolderInNameOrderLoopingAndStoredAsAnUprightFrontCamera)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Written out of order, in both formats and cases, beside a file that is no picture.
    ASSERT_TRUE(filled(Qt::blue, {300, 400}).save(dir.filePath(QStringLiteral("c.png"))));
    ASSERT_TRUE(filled(Qt::red, {300, 400}).save(dir.filePath(QStringLiteral("a.JPG")), "JPEG", 95));
    ASSERT_TRUE(filled(Qt::green, {300, 400}).save(dir.filePath(QStringLiteral("b.jpeg")), "JPEG", 95));
    writeFile(dir.filePath(QStringLiteral("notes.txt")), "not a picture");

    const auto frames = play(ScriptedCamera::fromImageFolder(dir.path(), ScriptedCameraOptions{.framesPerSecond = 120}), 7);
    ASSERT_GE(frames.size(), 7u);
    const QColor expected[] = {Qt::red, Qt::green, Qt::blue};
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].frameNumber, qint64(i));
        EXPECT_TRUE(isBgra32(frames[i].image));
        // Stored as the sensor holds it (1280x720), upright through "left mirrored".
        EXPECT_EQ(frames[i].image.size(), QSize(1280, 720));
        EXPECT_TRUE(near(centreColour(frames[i], vision::ImageOrientation::leftMirrored), expected[i % 3]))
            << centreColour(frames[i], vision::ImageOrientation::leftMirrored).name().toStdString();
    }
}

TEST(ScriptedCameraTest, theStoredFrameTurnsBackIntoThePictureExactly)
{
    // Four quadrants, so that any turn or mirror shows.
    QImage picture(720, 1280, QImage::Format_RGB32);
    picture.fill(Qt::white);
    for (int y = 0; y < 1280; ++y)
        for (int x = 0; x < 720; ++x)
            picture.setPixelColor(x, y, QColor(x < 360 ? 255 : 0, y < 640 ? 255 : 0, (x * 7 + y) % 256));
    const auto frames = play(ScriptedCamera::fromImages({picture}), 1);
    ASSERT_FALSE(frames.empty());
    const SampleBuffer frame = frames.front();
    EXPECT_EQ(uprightImage(frame.image, vision::ImageOrientation::leftMirrored).convertToFormat(QImage::Format_RGB32),
              picture);
}

TEST(ScriptedCameraTest, picturesAreBroughtToTheFrameSizeByTheFit)
{
    // A wide picture: red left half, blue right half.
    QImage wide(800, 400, QImage::Format_RGB32);
    wide.fill(Qt::red);
    for (int y = 0; y < 400; ++y)
        for (int x = 400; x < 800; ++x)
            wide.setPixelColor(x, y, Qt::blue);

    struct Case {
        ScriptedCameraOptions::Fit fit;
        QColor top;     // upright picture, centre of the top edge
        QColor nearLeft; // upright picture, a tenth in from the left, mid-height
    };
    const Case cases[] = {
        {ScriptedCameraOptions::Fit::fill, Qt::red, Qt::red},    // cropped to the middle: red meets blue at the centre
        {ScriptedCameraOptions::Fit::fit, Qt::black, Qt::red},   // whole picture, black bars above and below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.fit));
        ScriptedCameraOptions options;
        options.uprightFrameSize = QSize(360, 640);
        options.fit = c.fit;
        options.storeAsFrontCameraSensor = false;
        const auto frames = play(ScriptedCamera::fromImages({wide}, options), 1);
        ASSERT_FALSE(frames.empty());
        const QImage frame = frames.front().image;
        ASSERT_EQ(frame.size(), QSize(360, 640));
        EXPECT_TRUE(near(frame.pixelColor(170, 2), c.top)) << frame.pixelColor(170, 2).name().toStdString();
        EXPECT_TRUE(near(frame.pixelColor(36, 320), c.nearLeft)) << frame.pixelColor(36, 320).name().toStdString();
    }
}

TEST(ScriptedCameraTest, aFrameThatFallsDueWhileTheLastIsHandledIsSkippedNotDeliveredLate)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto period = std::chrono::milliseconds(20);
    auto camera = ScriptedCamera::fromImages({filled(Qt::gray, {72, 128})},
                                             ScriptedCameraOptions{.framesPerSecond = 50});
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Clock::time_point> arrivals;
    std::vector<qint64> taken;
    Clock::time_point stallEnd;
    CaptureDevice::StreamCallbacks callbacks;
    callbacks.frame = [&](SampleBuffer frame) {
        const auto now = Clock::now();
        if (frame.frameNumber == 2) {
            // A consumer that holds the camera's thread for five frames.
            std::this_thread::sleep_for(5 * period);
        }
        std::lock_guard<std::mutex> lock(mutex);
        arrivals.push_back(now);
        taken.push_back(frame.captureTimeNs);
        if (frame.frameNumber == 2)
            stallEnd = Clock::now();
        changed.notify_all();
    };
    auto stream = camera->open(SessionPreset::high, callbacks);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrivals.size() >= 8; }));
    }
    stream.reset();
    // The callbacks write into this test's locals: let the camera's thread end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !camera->isStreaming(); }, vorq::test::FlowHarness::scaledTimeout(10000)));
    std::lock_guard<std::mutex> lock(mutex);
    // Load can only delay a frame; after the stall the camera keeps to its
    // clock instead of catching up with a burst of the frames it missed.
    const auto burst = std::count_if(arrivals.begin() + 3, arrivals.end(),
                                     [&](Clock::time_point t) { return t < stallEnd + 2 * period; });
    EXPECT_LE(burst, 2);
    for (size_t i = 1; i < taken.size(); ++i)
        EXPECT_GE(taken[i] - taken[i - 1], std::chrono::nanoseconds(period).count() - 1000) << "frame " << i;
}

TEST(ScriptedCameraTest, unreadablePicturesAreSkippedAndACameraWithNoneFails)
{
    QStringList logged;
    std::mutex logMutex;
    Log::setObserver([&](Log::Channel, LogLevel, const QString& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        logged.append(line);
    });

    QTemporaryDir dir;
    ASSERT_TRUE(filled(Qt::red, {90, 160}).save(dir.filePath(QStringLiteral("1.png"))));
    writeFile(dir.filePath(QStringLiteral("2.jpg")), "\xFF\xD8\xFF garbage");
    for (const auto& frame : play(ScriptedCamera::fromImageFolder(dir.path(), ScriptedCameraOptions{.framesPerSecond = 200}), 3))
        EXPECT_TRUE(near(centreColour(frame, vision::ImageOrientation::leftMirrored), Qt::red));
    {
        std::lock_guard<std::mutex> lock(logMutex);
        EXPECT_FALSE(logged.filter(QStringLiteral("2.jpg")).isEmpty()) << logged.join('\n').toStdString();
    }

    QFile::remove(dir.filePath(QStringLiteral("1.png")));
    auto camera = ScriptedCamera::fromImageFolder(dir.path(), ScriptedCameraOptions{.framesPerSecond = 200});
    Collector collector;
    auto stream = camera->open(SessionPreset::high, collector.callbacks());
    ASSERT_TRUE(collector.waitForFailure());
    EXPECT_EQ(collector.failure(), QStringLiteral("None of the scripted camera's pictures can be read."));
    EXPECT_TRUE(collector.snapshot().empty());
    Log::setObserver({});
}

// A frame source that plays a script of pictures once: a null picture is one
// that cannot be read; after the last the run ends with `endText`.
class ScriptReader : public ScriptedFrameReader {
public:
    ScriptReader(QList<QImage> pictures, QString endText) : m_pictures(std::move(pictures)), m_endText(std::move(endText)) {}

    QImage next(QString* fatal) override
    {
        if (m_index >= m_pictures.size()) {
            *fatal = m_endText;
            return {};
        }
        return m_pictures.at(m_index++);
    }

private:
    QList<QImage> m_pictures;
    QString m_endText;
    qsizetype m_index = 0;
};

TEST(ScriptedCameraTest, playsAFrameSourceSkippingWhatItCannotReadUntilTheSourceEndsTheRun)
{
    std::atomic<int> opened{0};
    std::atomic<bool> loopAsked{true};
    ScriptedFrameSource source = [&](bool loop) -> std::unique_ptr<ScriptedFrameReader> {
        ++opened;
        loopAsked = loop;
        return std::make_unique<ScriptReader>(
            QList<QImage>{filled(Qt::red, {90, 160}), QImage(), filled(Qt::green, {180, 320}).convertToFormat(QImage::Format_RGB888)},
            QStringLiteral("The script is over."));
    };
    ScriptedCameraOptions options;
    options.framesPerSecond = 120;
    options.loop = false;
    auto camera = ScriptedCamera::fromFrameSource(source, options);
    ASSERT_NO_THROW(CaptureDeviceInput::create(camera));
    EXPECT_EQ(opened.load(), 1); // making the input checks the source
    EXPECT_FALSE(loopAsked.load());

    Collector collector;
    auto stream = camera->open(SessionPreset::high, collector.callbacks());
    ASSERT_TRUE(collector.waitForFailure());
    EXPECT_EQ(collector.failure(), QStringLiteral("The script is over."));
    const auto frames = collector.snapshot();
    ASSERT_EQ(frames.size(), 2u);
    const QColor expected[] = {Qt::red, Qt::green};
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].frameNumber, qint64(i));
        EXPECT_TRUE(isBgra32(frames[i].image));
        EXPECT_EQ(frames[i].image.size(), QSize(1280, 720)); // brought to the frame size, on its side
        EXPECT_TRUE(near(centreColour(frames[i], vision::ImageOrientation::leftMirrored), expected[i]));
    }

    // A source that cannot be played is refused when an input is made, with its own text.
    auto broken = ScriptedCamera::fromFrameSource([](bool) -> std::unique_ptr<ScriptedFrameReader> {
        throw CaptureError(QStringLiteral("The script cannot be read."));
    });
    try {
        CaptureDeviceInput::create(broken);
        ADD_FAILURE() << "a source that throws made an input";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("The script cannot be read."));
    }
    EXPECT_THROW(CaptureDeviceInput::create(ScriptedCamera::fromFrameSource({})), CaptureError);
}

TEST(ScriptedCameraTest, playsAVideoFileLoopingAtTheCamerasFrameRateOrOnceWithoutLooping)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.avi"));
    {
        cv::VideoWriter writer(path.toStdString(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5,
                               cv::Size(160, 90));
        ASSERT_TRUE(writer.isOpened());
        const cv::Scalar colours[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}}; // BGR: red, green, blue
        for (const auto& colour : colours)
            writer.write(cv::Mat(90, 160, CV_8UC3, colour));
    }
    ScriptedCameraOptions options;
    options.framesPerSecond = 120;
    options.uprightFrameSize = QSize(); // the video's own size
    auto camera = ScriptedCamera::fromFrameSource(videoFileFrames(path), options);
    ASSERT_NO_THROW(CaptureDeviceInput::create(camera));
    const auto frames = play(camera, 7);
    ASSERT_GE(frames.size(), 7u);
    const QColor expected[] = {Qt::red, Qt::green, Qt::blue};
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].image.size(), QSize(90, 160)); // stored on its side
        EXPECT_TRUE(near(centreColour(frames[i], vision::ImageOrientation::leftMirrored), expected[i % 3], 20))
            << centreColour(frames[i], vision::ImageOrientation::leftMirrored).name().toStdString();
    }

    options.loop = false;
    auto once = ScriptedCamera::fromFrameSource(videoFileFrames(path), options);
    Collector collector;
    auto stream = once->open(SessionPreset::high, collector.callbacks());
    ASSERT_TRUE(collector.waitForFailure());
    EXPECT_EQ(collector.failure(), QStringLiteral("The scripted camera has played its video."));
    EXPECT_EQ(collector.snapshot().size(), 3u);

    for (const QString& unreadable : {dir.filePath(QStringLiteral("missing.mp4")), dir.path()}) {
        SCOPED_TRACE(unreadable.toStdString());
        auto missing = ScriptedCamera::fromFrameSource(videoFileFrames(unreadable));
        EXPECT_THROW(CaptureDeviceInput::create(missing), CaptureError);
    }
    writeFile(dir.filePath(QStringLiteral("noise.avi")), "not a video");
    auto noise = ScriptedCamera::fromFrameSource(videoFileFrames(dir.filePath(QStringLiteral("noise.avi"))));
    EXPECT_THROW(CaptureDeviceInput::create(noise), CaptureError);
}

TEST(ScriptedCameraTest, aCameraThatVanishesStopsItsSessionAndCannotBeOpenedUntilReconnected)
{
    auto camera = ScriptedCamera::fromImages({filled(Qt::red, {90, 160})}, ScriptedCameraOptions{.framesPerSecond = 100});
    auto session = CaptureSession::create();
    session->addInput(CaptureDeviceInput::create(camera));
    session->startRunning();
    ASSERT_TRUE(QTest::qWaitFor([&] { return camera->deliveredFrameCount() >= 2; }, vorq::test::FlowHarness::scaledTimeout(10000)));

    camera->vanish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isRunning(); }, vorq::test::FlowHarness::scaledTimeout(10000)));
    ASSERT_TRUE(session->lastRuntimeError().has_value());
    EXPECT_EQ(session->lastRuntimeError()->localizedDescription(), QStringLiteral("The camera was disconnected."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !camera->isStreaming(); }, vorq::test::FlowHarness::scaledTimeout(10000)));
    EXPECT_THROW(CaptureDeviceInput::create(camera), CaptureError);
    session->startRunning();
    EXPECT_FALSE(session->isRunning());

    camera->reconnect();
    session->startRunning();
    EXPECT_TRUE(session->isRunning());
    session->stopRunning();

    // Refusing to open, and the end of a camera that does not loop.
    camera->setOpenFailure(QStringLiteral("The camera is in use by another application."));
    try {
        CaptureDeviceInput::create(camera);
        ADD_FAILURE() << "an input was made of a camera that refuses to open";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("The camera is in use by another application."));
    }
    auto once = ScriptedCamera::fromImages({filled(Qt::red, {90, 160})},
                                           ScriptedCameraOptions{.framesPerSecond = 100, .loop = false});
    Collector collector;
    auto stream = once->open(SessionPreset::high, collector.callbacks());
    ASSERT_TRUE(collector.waitForFailure());
    EXPECT_EQ(collector.snapshot().size(), 1u);
}

TEST(ScriptedCameraTest, aStreamDroppedOnTheCamerasOwnThreadStopsAndItsThreadIsJoined)
{
    // The camera's thread may hold the last reference to its run: a frame
    // handler that drops the stream. The thread must still end and be joined,
    // not be left running on a run that is gone.
    auto camera = ScriptedCamera::fromImages({filled(Qt::red, {90, 160})}, ScriptedCameraOptions{.framesPerSecond = 100});
    struct Held {
        std::mutex mutex;
        std::unique_ptr<CaptureStream> stream;
        std::atomic<bool> dropped{false};
    };
    auto held = std::make_shared<Held>();
    CaptureDevice::StreamCallbacks callbacks;
    callbacks.frame = [held](SampleBuffer) {
        std::unique_ptr<CaptureStream> last;
        {
            std::lock_guard<std::mutex> lock(held->mutex);
            last = std::move(held->stream);
        }
        if (last) {
            last.reset();
            held->dropped = true;
        }
    };
    {
        auto stream = camera->open(SessionPreset::high, std::move(callbacks));
        std::lock_guard<std::mutex> lock(held->mutex);
        held->stream = std::move(stream);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->dropped.load(); }, vorq::test::FlowHarness::scaledTimeout(20000)));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !camera->isStreaming() && LibraryThreads::running(LibraryThreads::Stage::camera) == 0; }, vorq::test::FlowHarness::scaledTimeout(20000)))
        << "the camera's thread was not joined";
}

TEST(ScriptedCameraTest, aSecondSessionTakesTheCameraOverAndTheFirstHearsOfIt)
{
    auto camera = ScriptedCamera::fromImages({filled(Qt::red, {90, 160})}, ScriptedCameraOptions{.framesPerSecond = 100});
    Collector first;
    auto firstStream = camera->open(SessionPreset::high, first.callbacks());
    ASSERT_TRUE(first.waitFor(1));
    Collector second;
    auto secondStream = camera->open(SessionPreset::high, second.callbacks());
    ASSERT_TRUE(first.waitForFailure());
    EXPECT_EQ(first.failure(), QStringLiteral("The camera was taken over by another capture session."));
    ASSERT_TRUE(second.waitFor(2));
    EXPECT_EQ(camera->openCount(), 2);
}

} // namespace

namespace {

// The contract between the camera and the face detector: a picture played as
// the front camera, marked "left mirrored" as the camera screen marks every
// frame of a phone held upright, shows the detector the picture itself.
TEST(ScriptedCameraTest, theDetectorFindsTheFaceOfAPlayedPhotoInTheFrameAsTheScreenMarksIt)
{
    const QImage photo = test::excerpt(test::frontalFace());
    ASSERT_FALSE(photo.isNull());
    ScriptedCameraOptions options;
    options.fit = ScriptedCameraOptions::Fit::fit; // the whole photo, nothing cut off
    const auto frames = play(ScriptedCamera::fromImages({photo}, options), 1);
    ASSERT_FALSE(frames.empty());
    const SampleBuffer frame = frames.front();
    const auto detector = vision::faceDetector(vision::FaceDetectorOptions{});
    const auto upright = detector->results(frame.visionImage(vision::ImageOrientation::leftMirrored));
    EXPECT_EQ(upright.size(), 1u);
    // Read as stored, the face lies on its side, where the frontal detector finds none.
    EXPECT_TRUE(detector->results(frame.visionImage(vision::ImageOrientation::up)).empty());
}

} // namespace
