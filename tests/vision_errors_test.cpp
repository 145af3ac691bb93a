// What the detector answers when it cannot work: no model, a damaged model,
// frames it cannot read, options out of range; and the factory that hands
// detectors out, with its replaceable provider.
#include "platform/vision/FaceDetector.h"
#include "platform/vision/LandmarkModel.h"
#include "support/TestPhotos.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <thread>

namespace vorq::vision {
namespace {

using test::detectorOptions;

class VisionErrors : public ::testing::Test {
protected:
    void TearDown() override
    {
        // An empty path puts the detector back on the default model. The tests use the same call
        // to return to the real model, so a missing or damaged file set by one test is not left
        // for the next.
        setLandmarkModelPath({});
        // An empty provider removes any installed one, so the factory hands out its own detectors
        // again. The provider test checks this at its end.
        setFaceDetectorProvider({});
    }

    // The error message of one detection, or a failure when it succeeds.
    static QString errorOf(const VisionImage& image, FaceDetectorOptions settings = {})
    {
        // The detector comes from the factory with the given settings, so a provider installed by
        // the test is the one asked. A detection that returns normally falls through to
        // ADD_FAILURE.
        try {
            faceDetector(settings)->results(image);
        } catch (const FaceDetectionError& error) {
            // Both accessors of the error must carry the same text.
            EXPECT_EQ(QString::fromUtf8(error.what()), error.localizedDescription());
            return error.localizedDescription();
        }
        ADD_FAILURE() << "no error";
        return {};
    }

    // A fresh frontal-face excerpt for each test object. Tests assert it is not null before
    // relying on it.
    QImage face = test::excerpt(test::frontalFace());
};

TEST_F(VisionErrors, aMissingModelIsAnErrorThatNamesTheFile)
{
    ASSERT_FALSE(face.isNull());
    const QString path = QStringLiteral("/nonexistent/shape_predictor_68_face_landmarks.dat");
    setLandmarkModelPath(path);
    // Counting loads shows the failure is remembered: the two detections below must raise the
    // count by exactly one.
    const qint64 loadsBefore = landmarkModelLoadCount();
    // Every frame answers the error; the file is looked for once, not on
    // every frame.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString message = errorOf(VisionImage{face, ImageOrientation::up});
        EXPECT_TRUE(message.contains(path)) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("does not exist"))) << message.toStdString();
    }
    EXPECT_EQ(landmarkModelLoadCount(), loadsBefore + 1);
    // Back on the real model, the same detector works again.
    setLandmarkModelPath({});
    // With settings left at {}, this is the same detector that errorOf used, since the factory
    // keeps one detector per set of options.
    EXPECT_EQ(faceDetector({})->results(VisionImage{face, ImageOrientation::up}).size(), 1u);
}

TEST_F(VisionErrors, aDamagedModelIsAnErrorNotACrash)
{
    ASSERT_FALSE(face.isNull());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile real(defaultLandmarkModelPath());
    ASSERT_TRUE(real.open(QIODevice::ReadOnly)) << defaultLandmarkModelPath().toStdString();
    // Three damaged files: plain text, a zero-byte file, and the real model cut off after 4 << 20
    // = 4194304 bytes. The last begins exactly as the real file does but ends early.
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"text", QByteArray("this is not a landmark model\n")},
        {"empty", QByteArray()},
        {"first 4 MB of the real model", real.read(4 << 20)},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        // Switching the path forgets what the previous case loaded or failed on, so each file is
        // read afresh and must give its own error.
        setLandmarkModelPath(path);
        const QString message = errorOf(VisionImage{face, ImageOrientation::up});
        EXPECT_TRUE(message.contains(path)) << c.name << ": " << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("damaged"))) << c.name << ": " << message.toStdString();
    }
}

TEST_F(VisionErrors, framesThatCannotBeReadAreErrors)
{
    // The 8 x 8 and 20000 x 16 frames must be refused, and the error must quote the size back in
    // the form "w x h".
    QImage tiny(8, 8, QImage::Format_RGB32);
    tiny.fill(Qt::gray);
    QImage huge(20000, 16, QImage::Format_RGB32);
    huge.fill(Qt::gray);
    const struct {
        const char* name;
        VisionImage image;
        const char* says;
    } cases[] = {
        {"null image", VisionImage{QImage(), ImageOrientation::up}, "empty"},
        {"no pixels", VisionImage{QImage(0, 0, QImage::Format_RGB32), ImageOrientation::up}, "empty"},
        {"8 x 8", VisionImage{tiny, ImageOrientation::up}, "8 x 8"},
        {"20000 x 16", VisionImage{huge, ImageOrientation::up}, "20000 x 16"},
        {"unknown orientation", VisionImage{face, static_cast<ImageOrientation>(42)}, "orientation"},
    };
    // Each case must be refused with a message holding its expected phrase. This includes an
    // integer cast straight into ImageOrientation, which must be reported as an orientation error.
    for (const auto& c : cases)
        EXPECT_TRUE(errorOf(c.image).contains(QString::fromUtf8(c.says))) << c.name;
}

TEST_F(VisionErrors, minimumFaceSizesOutsideTheWidthAreErrors)
{
    ASSERT_FALSE(face.isNull());
    // Zero, negative, above 1 and NaN must each be refused. Every ordered comparison with NaN is
    // false, so it has to be rejected explicitly rather than by failing a range test.
    for (const double size : {0.0, -0.2, 1.5, std::nan("")}) {
        const QString message =
            errorOf(VisionImage{face, ImageOrientation::up}, detectorOptions(PerformanceMode::fast, size));
        EXPECT_TRUE(message.contains(QStringLiteral("minimum face size"))) << size << ": " << message.toStdString();
    }
    // The whole width is a valid minimum: a face that fills it.
    EXPECT_NO_THROW(
        faceDetector(detectorOptions(PerformanceMode::fast, 1.0))->results(VisionImage{face, ImageOrientation::up}));
}

TEST_F(VisionErrors, framesInOtherFormatsAreConverted)
{
    ASSERT_FALSE(face.isNull());
    // The RGB32 excerpt's result is the reference. Each other format must give one face whose left
    // and top lie within 2 pixels of it, allowing for rounding in the conversion.
    const std::vector<Face> expected = faceDetector({})->results(VisionImage{face, ImageOrientation::up});
    ASSERT_EQ(expected.size(), 1u);
    for (const QImage::Format format : {QImage::Format_RGB888, QImage::Format_Grayscale8, QImage::Format_ARGB32,
                                        QImage::Format_RGBA8888}) {
        const std::vector<Face> faces =
            faceDetector({})->results(VisionImage{face.convertToFormat(format), ImageOrientation::up});
        ASSERT_EQ(faces.size(), 1u) << "format " << format;
        EXPECT_NEAR(faces.front().frame.left(), expected.front().frame.left(), 2) << "format " << format;
        EXPECT_NEAR(faces.front().frame.top(), expected.front().frame.top(), 2) << "format " << format;
    }
}

TEST_F(VisionErrors, theFactoryKeepsOneDetectorPerSetOfOptions)
{
    // fast at 0.6 are the camera's settings. Asking again with equal options returns the same
    // pointer, while changing either the mode or the minimum size returns another detector.
    const FaceDetectorOptions camera = detectorOptions(PerformanceMode::fast, 0.6);
    const std::shared_ptr<FaceDetector> first = faceDetector(camera);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(faceDetector(camera), first);
    EXPECT_NE(faceDetector(detectorOptions(PerformanceMode::accurate, 0.6)), first);
    EXPECT_NE(faceDetector(detectorOptions(PerformanceMode::fast, 0.5)), first);
}

// Returns the same single face for every image, so a test can tell its output from the real
// detector's.
class ScriptedDetector : public FaceDetector {
public:
    std::vector<Face> results(const VisionImage&) override { return {Face{QRectF(1, 2, 3, 4), 5, 6}}; }
};

TEST_F(VisionErrors, anInstalledProviderReplacesTheRealDetectorUntilRemoved)
{
    const FaceDetectorOptions camera = detectorOptions(PerformanceMode::fast, 0.6);
    const std::shared_ptr<FaceDetector> real = faceDetector(camera);
    auto scripted = std::make_shared<ScriptedDetector>();
    std::vector<FaceDetectorOptions> asked;
    // The provider records each request, so the test can check that it is asked once and receives
    // exactly the options passed to the factory.
    setFaceDetectorProvider([&](const FaceDetectorOptions& settings) {
        asked.push_back(settings);
        return scripted;
    });
    EXPECT_EQ(faceDetector(camera), scripted);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front(), camera);

    // A provider that returns null: the factory still hands back a detector, and its detections
    // throw an error that names the provider.
    setFaceDetectorProvider([](const FaceDetectorOptions&) { return std::shared_ptr<FaceDetector>(); });
    const std::shared_ptr<FaceDetector> none = faceDetector(camera);
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(errorOf(VisionImage{face, ImageOrientation::up}, camera).contains(QStringLiteral("provider")));

    setFaceDetectorProvider({});
    // Removing the provider brings back the very detector made before it was installed, so the
    // factory's own detector outlived the provider.
    EXPECT_EQ(faceDetector(camera), real);
}

TEST_F(VisionErrors, concurrentFirstUsesLoadTheModelOnceAndAgree)
{
    ASSERT_FALSE(face.isNull());
    setLandmarkModelPath(defaultLandmarkModelPath()); // forget the loaded model
    const qint64 loadsBefore = landmarkModelLoadCount();
    const std::shared_ptr<FaceDetector> detector = faceDetector({});
    // Four threads race on the first detection of an unloaded model. Each runs three rounds and
    // keeps only its last result.
    constexpr int threads = 4;
    std::vector<std::vector<Face>> found(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round)
                found[size_t(i)] = detector->results(VisionImage{face, ImageOrientation::up});
        });
    for (std::thread& worker : workers)
        worker.join();
    for (int i = 0; i < threads; ++i) {
        ASSERT_EQ(found[size_t(i)].size(), 1u) << "thread " << i;
        // All threads must agree on frame and yaw exactly, not approximately, since they share one
        // model and one image.
        EXPECT_EQ(found[size_t(i)].front().frame, found[0].front().frame) << "thread " << i;
        EXPECT_EQ(found[size_t(i)].front().yaw, found[0].front().yaw) << "thread " << i;
    }
    // Despite the race, the file must be read exactly once.
    EXPECT_EQ(landmarkModelLoadCount(), loadsBefore + 1);
}

// Loading ahead changes only when the model is read: a good model is read
// once and serves the detections after it; a missing one is read once too,
// and the first detection reports it as it would have without loading ahead.
TEST_F(VisionErrors, preparingLoadsTheModelOnceAndLeavesAMissingOneToTheFirstDetection)
{
    ASSERT_FALSE(face.isNull());
    const QString missing = QStringLiteral("/nonexistent/shape_predictor_68_face_landmarks.dat");
    const struct {
        const char* name;
        QString path;
    } cases[] = {{"installed model", defaultLandmarkModelPath()}, {"missing model", missing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setLandmarkModelPath(c.path); // forgets what an earlier case loaded
        const qint64 loadsBefore = landmarkModelLoadCount();
        const std::shared_ptr<FaceDetector> detector = faceDetector({});
        // prepare() must not throw even for a missing model; the failure is kept for the first
        // detection to report.
        EXPECT_NO_THROW(detector->prepare());
        EXPECT_EQ(landmarkModelLoadCount(), loadsBefore + 1);
        if (c.path == missing) {
            const QString message = errorOf(VisionImage{face, ImageOrientation::up});
            EXPECT_TRUE(message.contains(missing)) << message.toStdString();
            EXPECT_TRUE(message.contains(QStringLiteral("does not exist"))) << message.toStdString();
        } else {
            EXPECT_EQ(detector->results(VisionImage{face, ImageOrientation::up}).size(), 1u);
        }
        // The detection after prepare() reuses its load, or its failure, so the count stays at one
        // more than before for both cases.
        EXPECT_EQ(landmarkModelLoadCount(), loadsBefore + 1) << "the detection read the file again";
    }
}

} // namespace
} // namespace vorq::vision
