// The detector's loads meet the application's end: a load under way stops
// there instead of holding up the end, keeps nothing half read, and a later
// application loads again.
//
// Each test makes its own QCoreApplication objects (this executable has its
// own main and makes none), and CTest runs every test in a process of its
// own, so each starts with nothing loaded.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/LibraryThreads.h"
#include "platform/vision/FaceDetector.h"
#include "platform/vision/LandmarkModel.h"
#include "support/FlowHarness.h"
#include "support/TestPhotos.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace vorq;
using namespace vorq::vision;
using vorq::test::FlowHarness;

namespace {

int g_argc = 1;
char g_name[] = "vision_ending_test";
char* g_argv[] = {g_name, nullptr};

std::unique_ptr<QCoreApplication> makeApplication()
{
    return std::make_unique<QCoreApplication>(g_argc, g_argv);
}

// The number of faces the detector finds on the test face, or the error.
QString detect(FaceDetector& detector)
{
    const QImage face = test::excerpt(test::frontalFace());
    try {
        return QString::number(detector.results(VisionImage{face, ImageOrientation::up}).size());
    } catch (const FaceDetectionError& error) {
        return error.localizedDescription();
    }
}

// The camera screen's loading ahead (prepare() on the global queue) is under
// way when the application ends. The load is held after its first block
// until the end has begun, as a slow disk would hold it, so that the end
// always meets it.
TEST(VisionEnding, ALoadUnderWayStopsWhenTheApplicationEndsAndALaterApplicationLoadsAgain)
{
    ASSERT_TRUE(QFileInfo(landmarkModelPath()).isFile()) << landmarkModelPath().toStdString();
    setLandmarkModelPath(defaultLandmarkModelPath()); // forgets a model an earlier test loaded
    const std::shared_ptr<FaceDetector> detector = faceDetector({});
    const qint64 loadsBefore = landmarkModelLoadCount();

    std::atomic<bool> held{false};
    std::atomic<bool> sawEnd{false};
    std::atomic<int> blocksAfterEnd{0};
    setLandmarkModelReadObserver([&](qint64 bytesRead) {
        if (sawEnd)
            ++blocksAfterEnd;
        if (bytesRead == 0 || held.exchange(true))
            return;
        const auto deadline = std::chrono::steady_clock::now()
                              + std::chrono::milliseconds(FlowHarness::scaledTimeout(20000));
        while (!LibraryThreads::applicationEnding() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawEnd = LibraryThreads::applicationEnding();
    });

    std::atomic<bool> prepared{false};
    {
        auto application = makeApplication();
        DispatchQueue::global()->async([detector, &prepared] {
            detector->prepare();
            prepared = true;
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.load(); }, FlowHarness::scaledTimeout(20000)));
    }
    setLandmarkModelReadObserver({});
    // The end waited for the global queue's work, which stopped loading
    // right after it was let go.
    EXPECT_TRUE(prepared.load());
    EXPECT_TRUE(sawEnd.load());
    // The block after the one that saw the end was never read.
    EXPECT_EQ(blocksAfterEnd.load(), 0) << "the model was read on after the application's end";
    EXPECT_EQ(landmarkModelLoadCount(), loadsBefore + 1);

    // Nothing of the stopped load was kept, neither as the model nor as a
    // failure: the next application reads the file again, and detects.
    auto next = makeApplication();
    EXPECT_EQ(detect(*detector), QStringLiteral("1"));
    EXPECT_EQ(landmarkModelLoadCount(), loadsBefore + 2);
}

// Between one application's end and the next application, a load stops at
// once (the scanner, which a detection builds first, as well as the model),
// and the detection reports it; the next application detects. (The scanner
// is built once per process: run alone, as CTest runs it, this test meets
// its stop; after another test, that of the model.)
TEST(VisionEnding, ADetectionWhileTheApplicationHasEndedReportsTheStopAndTheNextApplicationDetects)
{
    setLandmarkModelPath(defaultLandmarkModelPath()); // forgets a model an earlier test loaded
    const std::shared_ptr<FaceDetector> detector = faceDetector({});
    {
        auto application = makeApplication();
        LibraryThreads::endWithApplication();
    }
    ASSERT_TRUE(LibraryThreads::applicationEnding());
    const QString stopped = detect(*detector);
    EXPECT_TRUE(stopped.contains(QStringLiteral("the application is ending"))) << stopped.toStdString();
    // Loading ahead stops too, and keeps no failure for later.
    detector->prepare();

    auto next = makeApplication();
    EXPECT_EQ(detect(*detector), QStringLiteral("1"));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
