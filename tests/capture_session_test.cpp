// The capture session with its video-data and photo outputs: frames reach the
// delegate on its serial queue as 32-bit BGRA without copies, late frames are
// discarded (never more than one waiting), stopping and removing close the
// gate at once, broken frames and cameras leave a log line and a sound state,
// and photos arrive as JPEG on the main queue, or without data and with an
// error.

#include "capture_manual_camera.h"

#include "platform/Log.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/ScriptedCamera.h"
#include "platform/dispatch/DispatchQueue.h"
#include "support/FlowHarness.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace vorq;
using vorq::test::ManualCamera;

namespace {

// Records every frame with the thread it arrived on; can hold the delegate
// inside a call until the test lets it go.
class RecordingDelegate : public VideoDataOutputSampleBufferDelegate {
public:
    // Records the buffer and its thread, wakes any waitForFrames caller, then blocks until
    // hold(false). The wait hands the mutex back, so the readers and hold() still run while a call
    // is held. A held call keeps the delegate's serial queue busy, and that is what makes every
    // frame sent in the meantime a late frame.
    void captureOutput(VideoDataOutput&, const SampleBuffer& sampleBuffer) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_frames.push_back(sampleBuffer);
        m_threads.push_back(QThread::currentThread());
        m_changed.notify_all();
        // The predicate is checked again on every wake, so a notify meant for a reader, or another
        // frame's push, does not end the hold early.
        m_changed.wait(lock, [this] { return !m_hold; });
    }

    // Sets whether captureOutput calls stay blocked. notify_all lets a call that is already
    // waiting see a false value at once. TearDown calls hold(false) so that no held call outlives
    // its test.
    void hold(bool hold)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = hold;
        m_changed.notify_all();
    }
    // Returns true as soon as count frames have been recorded, and false after 10 seconds. A frame
    // counts when it enters captureOutput, so after hold(true) and one frame, waitForFrames(1) is
    // already true while that call is still blocked.
    bool waitForFrames(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_frames.size() >= count; });
    }
    // Frame numbers in delivery order, copied under the lock; the tests compare them with
    // sequences such as {0, 5}.
    std::vector<qint64> frameNumbers() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<qint64> numbers;
        for (const auto& frame : m_frames)
            numbers.push_back(frame.frameNumber);
        return numbers;
    }
    // Returns copies, so the caller reads them without holding the lock while frames keep
    // arriving.
    std::vector<SampleBuffer> frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    std::vector<QThread*> threads() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    // Mutable so the const readers can lock it. m_changed is notified on every push and on every
    // change of m_hold.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SampleBuffer> m_frames;
    std::vector<QThread*> m_threads;
    bool m_hold = false;
};

// Waits until the queue has run everything queued before this call.
void drain(const std::shared_ptr<DispatchQueue>& queue)
{
    // A serial queue runs blocks in order, so this empty block returns only after every block
    // queued earlier has run. A second drain also waits for any block queued while the first one
    // was waiting.
    queue->sync([] {});
}

// Collects every log line for as long as the object lives. The destructor removes the observer, so
// the lambda that captures this is never called after the object is gone. The mutex guards the
// list against observer calls made from other threads.
struct LogLines {
    LogLines()
    {
        Log::setObserver([this](Log::Channel, LogLevel, const QString& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.append(line);
        });
    }
    ~LogLines() { Log::setObserver({}); }
    // QStringList::filter keeps the lines that contain part, comparing case-sensitively.
    QStringList matching(const QString& part) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines.filter(part);
    }
    mutable std::mutex mutex;
    QStringList lines;
};

// Each test starts with a chain of camera, input, session and a BGRA video output whose delegate
// runs on its own serial queue. Tests with tables of cases call SetUp and TearDown themselves for
// every case, replacing the objects made before the test body, so each case starts from fresh
// objects.
class CaptureSessionTest : public ::testing::Test {
public:
    void SetUp() override
    {
        camera = std::make_shared<ManualCamera>();
        session = CaptureSession::create();
        session->addInput(CaptureDeviceInput::create(camera));
        output = std::make_shared<VideoDataOutput>();
        // Asks for 32-bit BGRA frames; the first test checks each delivered image with isBgra32.
        output->setVideoSettings(VideoDataOutput::PixelFormat::bgra32);
        delegate = std::make_shared<RecordingDelegate>();
        queue = DispatchQueue::serial(QStringLiteral("camera.frame.processing.queue"));
        output->setSampleBufferDelegate(delegate, queue);
        session->addOutput(output);
    }
    // Releases a held delegate call before stopping, so a blocked call does not keep the frame
    // queue busy. delegate is null after the case that releases it.
    void TearDown() override
    {
        if (delegate)
            delegate->hold(false);
        session->stopRunning();
    }

    // Public: the tables of cases below act on the fixture.
    std::shared_ptr<ManualCamera> camera;
    std::shared_ptr<CaptureSession> session;
    std::shared_ptr<VideoDataOutput> output;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<DispatchQueue> queue;
};

TEST_F(CaptureSessionTest, framesReachTheDelegateOnItsQueueAsBgraWithoutCopies)
{
    // isRunning is checked as soon as startRunning returns, before any frame is sent.
    session->startRunning();
    ASSERT_TRUE(session->isRunning());
    const QImage sent = ManualCamera::picture(Qt::red, {1280, 720});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(camera->emitFrame(sent));
        drain(queue); // one at a time: none is late
    }
    ASSERT_EQ(delegate->frameNumbers(), (std::vector<qint64>{0, 1, 2}));

    QThread* frameThread = nullptr;
    // The queue's own thread is found by running a block on it; every recorded delivery thread
    // must equal it.
    queue->sync([&] { frameThread = QThread::currentThread(); });
    for (QThread* thread : delegate->threads())
        EXPECT_EQ(thread, frameThread);

    const SampleBuffer received = delegate->frames().front();
    EXPECT_TRUE(isBgra32(received.image));
    const vision::VisionImage forDetector = received.visionImage(vision::ImageOrientation::leftMirrored);
    // Equal pixel addresses rather than equal pixels: the detector image must share the memory of
    // the QImage the camera sent.
    EXPECT_EQ(forDetector.frame.constBits(), sent.constBits()) << "the frame was copied on its way";
    EXPECT_EQ(forDetector.orientation, vision::ImageOrientation::leftMirrored);
    // 3 delivered and 0 dropped, since each frame was drained before the next one was sent.
    EXPECT_EQ(output->deliveredFrameCount(), 3);
    EXPECT_EQ(output->droppedFrameCount(), 0);
}

TEST_F(CaptureSessionTest, lateFramesAreDiscardedSoThatAtMostOneWaitsBehindTheDelegate)
{
    struct Case {
        bool discardLate;
        std::vector<qint64> seen;
        qint64 dropped;
    };
    // With discarding, frames 1 to 5 arrive while frame 0 is held and each one replaces the one
    // waiting. That gives 4 dropped plus 2 seen, which accounts for the 6 frames sent.
    const Case cases[] = {
        {true, {0, 5}, 4},              // 1..4 replaced one another while 0 was handled
        {false, {0, 1, 2, 3, 4, 5}, 0}, // every frame queued
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.discardLate ? "discarding late frames" : "keeping every frame");
        // Fresh objects per case, so frame numbering and drop counts do not carry over from the
        // previous case.
        SetUp();
        output->setAlwaysDiscardsLateVideoFrames(c.discardLate);
        session->startRunning();
        // The hold is set before frame 0 is sent, and waitForFrames(1) confirms that frame is
        // inside the delegate before frames 1 to 5 go out, so all five are late.
        delegate->hold(true);
        camera->emitFrame(ManualCamera::picture(Qt::red));
        ASSERT_TRUE(delegate->waitForFrames(1));
        for (int i = 1; i <= 5; ++i)
            camera->emitFrame(ManualCamera::picture(Qt::green));
        delegate->hold(false);
        // Waiting for the expected count and then draining twice leaves no delivery still queued
        // that the equality check could miss.
        ASSERT_TRUE(delegate->waitForFrames(c.seen.size()));
        drain(queue);
        drain(queue);
        EXPECT_EQ(delegate->frameNumbers(), c.seen);
        EXPECT_EQ(output->droppedFrameCount(), c.dropped);
        TearDown();
    }
}

TEST_F(CaptureSessionTest, stoppingOrRemovingTheOutputClosesTheGateAtOnce)
{
    struct Case {
        const char* name;
        // close is one way of shutting delivery; the third case drops the delegate instead of
        // touching the session or the output.
        std::function<void(CaptureSessionTest&)> close;
    };
    const Case cases[] = {
        {"stopRunning", [](CaptureSessionTest& t) { t.session->stopRunning(); }},
        {"removeOutput", [](CaptureSessionTest& t) { t.session->removeOutput(t.output); }},
        {"delegate released", [](CaptureSessionTest& t) { t.delegate.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        session->startRunning();
        auto recorder = delegate; // stays readable when the case drops the delegate
        recorder->hold(true);
        camera->emitFrame(ManualCamera::picture(Qt::red));
        ASSERT_TRUE(recorder->waitForFrames(1));
        camera->emitFrame(ManualCamera::picture(Qt::green)); // waits behind the delegate
        // Releasing the delegate is checked separately: its call under way may still deliver, so
        // only an upper bound on deliveries holds.
        if (std::string(c.name) == "delegate released") {
            // The output holds the delegate weakly. The call under way keeps a
            // reference of its own, released on the main queue; until then a
            // frame that was already waiting may still reach the delegate.
            std::weak_ptr<RecordingDelegate> weak = delegate;
            // Drops the test's own reference, so the fixture's pointer, which c.close resets, and
            // the call under way are all that keep the delegate alive.
            recorder.reset();
            c.close(*this);
            // lock() still succeeds because the held call owns a reference; releasing the hold
            // lets that call return.
            weak.lock()->hold(false);
            drain(queue);
            // qWaitFor runs the event loop, which the release on the main queue needs.
            EXPECT_TRUE(QTest::qWaitFor([&] { return weak.expired(); }, vorq::test::FlowHarness::scaledTimeout(5000)))
                << "the delegate's reference from the frame queue was never released";
            drain(queue);
            const qint64 delivered = output->deliveredFrameCount();
            // At most frames 0 and 1: the one that was held and the one that was waiting.
            EXPECT_LE(delivered, 2);
            camera->emitFrame(ManualCamera::picture(Qt::blue));
            drain(queue);
            // A frame sent after the release adds no delivery.
            EXPECT_EQ(output->deliveredFrameCount(), delivered);
            // continue skips the shared tail, which reads recorder, already reset here.
            continue;
        }
        c.close(*this);
        camera->emitLateFrame(ManualCamera::picture(Qt::blue)); // on its way as the gate closed
        recorder->hold(false);
        drain(queue);
        drain(queue);
        // Only frame 0 is seen. The waiting green frame and the late blue one are both refused
        // after close, even though the delegate's queue is free again.
        EXPECT_EQ(recorder->frameNumbers(), (std::vector<qint64>{0}));
        TearDown();
    }
}

TEST_F(CaptureSessionTest, framesInAnotherFormatAreConvertedOrDroppedWithOneLogLinePerRun)
{
    // The observer is installed before the run starts, so the line from the first broken frame is
    // caught.
    LogLines log;
    session->startRunning();
    // An RGB888 frame, not BGRA, must arrive converted with its colour intact at (5, 5).
    QImage rgb(32, 24, QImage::Format_RGB888);
    rgb.fill(QColor(10, 20, 30));
    camera->emitFrame(rgb);
    drain(queue);
    camera->emitFrame(QImage()); // a frame without a picture
    // A second broken frame in the same run is dropped and counted but not logged again: 2
    // dropped, 1 matching line.
    camera->emitFrame(QImage());
    drain(queue);

    const auto frames = delegate->frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(isBgra32(frames[0].image));
    EXPECT_EQ(frames[0].image.pixelColor(5, 5), QColor(10, 20, 30));
    EXPECT_EQ(output->droppedFrameCount(), 2);
    EXPECT_EQ(log.matching(QStringLiteral("The camera deliver")).size(), 1) << log.lines.join('\n').toStdString();
    // Broken frames do not stop the session.
    EXPECT_TRUE(session->isRunning());
}

TEST_F(CaptureSessionTest, aCameraThatFailsLeavesTheSessionStoppedWithItsError)
{
    LogLines log;
    session->startRunning();
    camera->emitFrame(ManualCamera::picture(Qt::red));
    drain(queue);
    camera->fail(QStringLiteral("The camera was disconnected."));
    // Checked synchronously right after fail(): the session is stopped, the camera's text is
    // lastRuntimeError, there is one log line, and the camera was stopped exactly once.
    EXPECT_FALSE(session->isRunning());
    ASSERT_TRUE(session->lastRuntimeError().has_value());
    EXPECT_EQ(session->lastRuntimeError()->localizedDescription(), QStringLiteral("The camera was disconnected."));
    EXPECT_EQ(log.matching(QStringLiteral("The camera stopped: The camera was disconnected.")).size(), 1);
    EXPECT_EQ(camera->stopCount(), 1);
    // A frame arriving after the failure is not delivered; only frame 0, from before it, remains.
    camera->emitLateFrame(ManualCamera::picture(Qt::green));
    drain(queue);
    EXPECT_EQ(delegate->frameNumbers(), (std::vector<qint64>{0}));

    // A camera that cannot start: not running, with the reason.
    camera->setOpenError(QStringLiteral("busy"));
    // An open error makes startRunning return without running and replaces lastRuntimeError with
    // the new reason.
    session->startRunning();
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(session->lastRuntimeError()->localizedDescription(), QStringLiteral("busy"));
}

TEST_F(CaptureSessionTest, aStopWhileTheCameraStartsWins)
{
    // holdOpen(true) keeps the camera's open call blocked, so startRunning on the global queue
    // stays inside it.
    camera->holdOpen(true);
    std::atomic<bool> returned{false};
    DispatchQueue::global()->async([&] {
        session->startRunning();
        returned = true;
    });
    // Waiting for the open call makes the stop below arrive while the start is under way, not
    // before it.
    ASSERT_TRUE(camera->waitForOpenCalls(1));
    session->stopRunning(); // on the main thread, while startRunning() blocks: returns at once
    camera->holdOpen(false);
    // The event loop keeps running while the start finishes on the global queue.
    ASSERT_TRUE(QTest::qWaitFor([&] { return returned.load(); }, vorq::test::FlowHarness::scaledTimeout(10000)));
    EXPECT_FALSE(session->isRunning());
    EXPECT_FALSE(camera->streaming()) << "the stream opened for a stopped start kept running";

    // The next start runs normally.
    session->startRunning();
    // A stopped start leaves nothing behind that keeps the next start from running.
    EXPECT_TRUE(session->isRunning());
}

TEST_F(CaptureSessionTest, oneInputAndOneOutputOfEachKindAndOutputsMoveBetweenSessions)
{
    // A second input of the same camera, a null input, the same output twice and a second video
    // output are all refused; a photo output is accepted.
    EXPECT_FALSE(session->canAddInput(CaptureDeviceInput::create(camera)));
    EXPECT_FALSE(session->canAddInput(nullptr));
    EXPECT_FALSE(session->canAddOutput(output));
    EXPECT_FALSE(session->canAddOutput(std::make_shared<VideoDataOutput>()));
    auto photo = std::make_shared<PhotoOutput>();
    EXPECT_TRUE(session->canAddOutput(photo));
    session->addOutput(photo);
    EXPECT_EQ(session->outputs().size(), 2u);
    // Once added, the photo output points back to its session.
    EXPECT_EQ(photo->session(), session);

    // The next appearance's session takes the video output over from the
    // old, stopped one.
    session->startRunning();
    // The old session is stopped before the video output moves.
    session->stopRunning();
    auto next = CaptureSession::create();
    next->addInput(CaptureDeviceInput::create(camera));
    EXPECT_TRUE(next->canAddOutput(output));
    // Adding the output to next takes it out of the old session, whose list keeps only the photo
    // output.
    next->addOutput(output);
    EXPECT_EQ(output->session(), next);
    EXPECT_EQ(session->outputs().size(), 1u);
    next->startRunning();
    camera->emitFrame(ManualCamera::picture(Qt::red));
    drain(queue);
    // The moved output keeps its delegate and queue, so frames from the new session reach the same
    // recorder.
    EXPECT_EQ(delegate->frameNumbers().size(), 1u);
    next->stopRunning();
}

TEST(CaptureDeviceInputTest, anInputThatCannotBeMadeSaysWhy)
{
    // A folder that does not exist gives a camera without pictures. Making an input of it must
    // throw a CaptureError whose text names the path.
    auto missing = ScriptedCamera::fromImageFolder(QStringLiteral("/nonexistent/frames"));
    try {
        CaptureDeviceInput::create(missing);
        FAIL() << "an input was made of a camera without pictures";
    } catch (const CaptureError& error) {
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("/nonexistent/frames")))
            << error.localizedDescription().toStdString();
    }
    // A null camera throws the same error type.
    EXPECT_THROW(CaptureDeviceInput::create(nullptr), CaptureError);
}

// ---- Photos

class PhotoRecorder : public PhotoCaptureDelegate {
public:
    // Notes whether the call came on the application's main thread, the JPEG data or its absence,
    // and any error text. Tests poll calls through qWaitFor, which runs the event loop the
    // main-queue callback needs.
    void photoOutput(PhotoOutput&, const CapturePhoto& photo, const std::optional<CaptureError>& error) override
    {
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        data = photo.fileDataRepresentation();
        if (error)
            errorText = error->localizedDescription();
        ++calls;
    }
    bool onMainThread = false;
    std::optional<QByteArray> data;
    QString errorText;
    int calls = 0;
};

TEST_F(CaptureSessionTest, aPhotoIsTheCurrentFrameAsJpegOnTheMainQueueEvenWhenTheCameraStopsRightAfter)
{
    auto photoOutput = std::make_shared<PhotoOutput>();
    session->addOutput(photoOutput);
    session->startRunning();
    // No drain after this frame: the photo is requested at once, then the video output is removed
    // and the session stopped before the callback arrives.
    QImage frame(640, 360, QImage::Format_ARGB32);
    frame.fill(QColor(200, 40, 40));
    camera->emitFrame(frame);

    auto recorder = std::make_shared<PhotoRecorder>();
    photoOutput->capturePhoto(PhotoSettings{}, recorder);
    session->removeOutput(output);
    session->stopRunning();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->calls == 1; }, vorq::test::FlowHarness::scaledTimeout(10000)));
    EXPECT_TRUE(recorder->onMainThread);
    ASSERT_TRUE(recorder->data.has_value()) << recorder->errorText.toStdString();
    EXPECT_TRUE(recorder->errorText.isEmpty());
    // The data is decoded as JPEG. It must have the same size, and the centre pixel (320, 180) of
    // the 640 by 360 frame must be within 6 of the sent red and green levels, allowing for lossy
    // compression.
    const QImage decoded = QImage::fromData(*recorder->data, "JPEG");
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), frame.size());
    const QColor centre = decoded.pixelColor(320, 180);
    EXPECT_NEAR(centre.red(), 200, 6);
    EXPECT_NEAR(centre.green(), 40, 6);
    // No photo remains pending once its callback has run.
    EXPECT_EQ(photoOutput->pendingPhotoCount(), 0);
}

TEST_F(CaptureSessionTest, aPhotoThatCannotBeTakenArrivesWithoutDataAndWithAnError)
{
    struct Case {
        const char* name;
        std::function<void(CaptureSessionTest&, const std::shared_ptr<PhotoOutput>&)> arrange;
    };
    // Three ways a photo cannot be taken: the session never started; it runs but no frame has
    // arrived yet; or the photo output was removed after a frame arrived.
    const Case cases[] = {
        {"session not running", [](CaptureSessionTest&, const std::shared_ptr<PhotoOutput>&) {}},
        {"no frame yet", [](CaptureSessionTest& t, const std::shared_ptr<PhotoOutput>&) { t.session->startRunning(); }},
        {"output in no session",
         [](CaptureSessionTest& t, const std::shared_ptr<PhotoOutput>& photo) {
             t.session->startRunning();
             t.camera->emitFrame(ManualCamera::picture(Qt::red));
             t.session->removeOutput(photo);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto photoOutput = std::make_shared<PhotoOutput>();
        session->addOutput(photoOutput);
        // arrange runs after the photo output is added, so the removal in the third case leaves it
        // in no session.
        c.arrange(*this, photoOutput);
        auto recorder = std::make_shared<PhotoRecorder>();
        photoOutput->capturePhoto(PhotoSettings{}, recorder);
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->calls == 1; }, vorq::test::FlowHarness::scaledTimeout(10000)));
        EXPECT_FALSE(recorder->data.has_value());
        EXPECT_FALSE(recorder->errorText.isEmpty());
        TearDown();
    }
}

// The camera screen's own pattern: the frame queue enters the main queue
// synchronously for every frame while the main thread stops the camera and
// drops session, output and queue. Nothing may hang, and no frame reaches
// the delegate once the frames already under way have drained.
TEST(CaptureSessionStopTest, stoppingFromTheMainQueueWhileFramesWaitOnItNeverHangs)
{
    // Each frame enters the main queue synchronously, so the frame queue cannot finish a frame
    // until the main thread runs events.
    class MainHoppingDelegate : public VideoDataOutputSampleBufferDelegate {
    public:
        void captureOutput(VideoDataOutput&, const SampleBuffer&) override
        {
            DispatchQueue::main()->sync([this] { ++onMain; });
            ++calls;
        }
        std::atomic<int> calls{0};
        std::atomic<int> onMain{0};
    };

    // Five rounds, since whether a hang shows up depends on timing.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // At 240 frames per second, a frame is waiting on the main queue at almost any moment.
        auto camera = ScriptedCamera::fromImages({ManualCamera::picture(Qt::gray, {360, 640})},
                                                 ScriptedCameraOptions{.framesPerSecond = 240});
        auto delegate = std::make_shared<MainHoppingDelegate>();
        // Watches the queue after the scope below drops its last local reference.
        std::weak_ptr<DispatchQueue> weakQueue;
        {
            auto session = CaptureSession::create();
            session->addInput(CaptureDeviceInput::create(camera));
            auto output = std::make_shared<VideoDataOutput>();
            auto queue = DispatchQueue::serial(QStringLiteral("camera.frame.processing.queue"));
            weakQueue = queue;
            output->setSampleBufferDelegate(delegate, queue);
            session->addOutput(output);
            std::atomic<bool> started{false};
            // startRunning runs on the global queue because the main thread must stay free to
            // serve the delegate's sync calls.
            DispatchQueue::global()->async([session, &started] {
                session->startRunning();
                started = true;
            });
            // qWaitFor runs the event loop, letting the delegate's sync calls complete until at
            // least 3 frames have gone through.
            ASSERT_TRUE(QTest::qWaitFor([&] { return started.load() && delegate->calls.load() >= 3; }, vorq::test::FlowHarness::scaledTimeout(10000)));
            // The main thread does not spin here: a frame is now blocked in
            // main()->sync() on the frame queue.
            QThread::msleep(20);
            // Removal and stop run on the main thread while a frame waits for that thread; neither
            // call may wait for that frame.
            session->removeOutput(output);
            session->stopRunning();
        }
        // The event loop runs again here, so the waiting sync can complete and the camera can stop
        // streaming.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !camera->isStreaming(); }, vorq::test::FlowHarness::scaledTimeout(10000)));
        const int afterStop = delegate->calls.load() + 1; // at most the frame that was waiting
        // qWait keeps the event loop running for 100 ms, long enough for more frames to arrive at
        // 240 per second if delivery were still open.
        QTest::qWait(100);
        EXPECT_LE(delegate->calls.load(), afterStop);
        // Nothing may keep the frame queue alive once the session and the output are gone.
        EXPECT_TRUE(QTest::qWaitFor([&] { return weakQueue.expired(); }, vorq::test::FlowHarness::scaledTimeout(10000))) << "the frame queue was never released";
    }
}

} // namespace

namespace {

// What tests script on the camera reaches the session's users as sound
// states: frames without a picture are dropped and counted, frames in
// another format arrive converted, a failed photo arrives without data and
// with the camera's reason.
TEST(ScriptedCameraInSessionTest, scriptedFailuresArriveAsDroppedFramesAndPhotosWithoutData)
{
    // One 90 by 160 picture repeated at 100 frames per second.
    auto camera = ScriptedCamera::fromImages({ManualCamera::picture(Qt::red, {90, 160})},
                                             ScriptedCameraOptions{.framesPerSecond = 100});
    auto session = CaptureSession::create();
    session->addInput(CaptureDeviceInput::create(camera));
    auto output = std::make_shared<VideoDataOutput>();
    auto delegate = std::make_shared<RecordingDelegate>();
    auto queue = DispatchQueue::serial(QStringLiteral("frames"));
    output->setSampleBufferDelegate(delegate, queue);
    auto photoOutput = std::make_shared<PhotoOutput>();
    session->addOutput(output);
    session->addOutput(photoOutput);
    session->startRunning();
    // A first delivered frame shows delivery works before any failure is scripted.
    ASSERT_TRUE(delegate->waitForFrames(1));

    // Frames in Format_Invalid cannot be delivered: they must be counted as dropped, at least 3,
    // while the session keeps running.
    camera->setDeliveredFormat(QImage::Format_Invalid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return output->droppedFrameCount() >= 3; }, vorq::test::FlowHarness::scaledTimeout(10000)));
    EXPECT_TRUE(session->isRunning());

    // RGB888 frames must be delivered again, converted: two more than before, the last of them
    // BGRA.
    camera->setDeliveredFormat(QImage::Format_RGB888);
    const size_t before = delegate->frames().size();
    ASSERT_TRUE(delegate->waitForFrames(before + 2));
    EXPECT_TRUE(isBgra32(delegate->frames().back().image));

    // The scripted reason must reach the photo delegate unchanged, with no data.
    camera->setPhotoFailure(QStringLiteral("The photo could not be processed."));
    auto recorder = std::make_shared<PhotoRecorder>();
    photoOutput->capturePhoto(PhotoSettings{}, recorder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder->calls == 1; }, vorq::test::FlowHarness::scaledTimeout(10000)));
    EXPECT_FALSE(recorder->data.has_value());
    EXPECT_EQ(recorder->errorText, QStringLiteral("The photo could not be processed."));
    session->stopRunning();
}

} // namespace
