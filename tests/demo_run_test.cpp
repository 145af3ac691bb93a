// The demo host run end to end, headless, as a user runs it from the README:
// a whole liveness run and a whole manual run reach the delegate with a
// result, every screen shown leaves a screenshot, and bad input ends with one
// clear line and a non-zero exit, never a hang. The frames are made into a
// home folder of the test's own, where the demo looks for them by default.
// In a window, the same host (run in this process) leaves the pressing to the
// person and still photographs every screen shown.
#include "DemoHost.h"
#include "DemoOptions.h"
#include "support/LocalFaceService.h"
#include "support/LocalFaceServiceHelpers.h"
#include "support/TestPhotos.h"
#include "support/FlowHarness.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

using namespace vorq::test;

namespace {

struct DemoResult {
    int exitCode = -1;
    bool finished = false;
    QStringList out;  // stdout lines
    QStringList err;  // stderr lines
    QJsonObject outcome;

    QStringList lines(const QString& event) const
    {
        return out.filter(QRegularExpression(QStringLiteral("^demo: %1( |$)").arg(event)));
    }
    std::string dump() const { return ("stdout:\n" + out.join('\n') + "\nstderr:\n" + err.join('\n')).toStdString(); }
};

class DemoRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_home = new QTemporaryDir;
        // The frames are made here, from the fetched photos, as
        // scripts/make-demo-frames.sh makes them for the README's command.
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral(VORQ_DEMO_FRAMES_BINARY),
                   {QStringLiteral("--photos"), testPhotoDir(), QStringLiteral("--out"), frameCache()});
        const bool done = tool.waitForFinished(120000);
        s_framesMade = done && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
        s_framesLog = QString::fromUtf8(tool.readAll());
    }
    static void TearDownTestSuite()
    {
        delete s_home;
        s_home = nullptr;
    }

    static QString frameCache() { return s_home->filePath(QStringLiteral(".cache/VorqIosFaceRecon/demo-frames")); }
    QString frames() const { return QDir(frameCache()).filePath(QStringLiteral("liveness")); }
    QString manualFrames() const { return QDir(frameCache()).filePath(QStringLiteral("manual")); }
    QString shots() const { return m_shots.path(); }

    void SetUp() override { ASSERT_TRUE(s_framesMade) << s_framesLog.toStdString(); }

    // `home`: the home folder the demo sees; by default the one with the frames.
    DemoResult demo(QStringList arguments, int waitMs = 150000, const QString& home = {})
    {
        arguments << QStringLiteral("--screenshots") << shots();
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home.isEmpty() ? s_home->path() : home);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VORQ_DEMO_BINARY), arguments);
        DemoResult run;
        run.finished = process.waitForFinished(waitMs);
        if (!run.finished) {
            process.kill();
            process.waitForFinished();
        }
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        run.err = QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        const QStringList json = run.out.filter(QRegularExpression(QStringLiteral("^\\{")));
        if (!json.isEmpty())
            run.outcome = QJsonDocument::fromJson(json.last().toUtf8()).object();
        return run;
    }

    // The screenshots of a run, in the order the screens were shown.
    QStringList screenshotNames() const
    {
        return QDir(shots()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    }

    // A picture of one flat colour is what a screen that failed to draw gives.
    static void expectNotBlank(const QString& path)
    {
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_EQ(image.size(), QSize(390, 844)) << path.toStdString();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 8)
            for (int x = 0; x < image.width(); x += 8)
                colours.insert(image.pixel(x, y));
        EXPECT_GE(colours.size(), 16) << path.toStdString() << " looks blank";
    }

    static inline QTemporaryDir* s_home = nullptr;
    static inline bool s_framesMade = false;
    static inline QString s_framesLog;
    QTemporaryDir m_shots;
};

TEST_F(DemoRun, helpNamesTheProgramAndNeedsNoFrames)
{
    // A fresh machine: no frames made yet.
    const QTemporaryDir emptyHome;
    const DemoResult run = demo({QStringLiteral("--help")}, 30000, emptyHome.path());
    ASSERT_TRUE(run.finished) << run.dump();
    EXPECT_EQ(run.exitCode, 0) << run.dump();
    EXPECT_TRUE(run.err.isEmpty()) << run.dump();
    ASSERT_FALSE(run.out.isEmpty());
    EXPECT_EQ(run.out.first(), "Usage: vorq_demo [options]") << run.dump();
    EXPECT_FALSE(run.out.join('\n').contains("executable_name")) << run.dump();
    EXPECT_TRUE(run.out.join('\n').contains("--screenshots")) << run.dump();
}

TEST_F(DemoRun, theManualFramesShowOneSteadyFrontalFace)
{
    // Whatever frame is up when the shutter is pressed becomes the photo:
    // each must show the one face the user sees, looking into the camera, in
    // the same place. Judged with the camera screen's detector settings and
    // its frontal limits.
    vorq::vision::FaceDetectorOptions options;
    options.performanceMode = vorq::vision::PerformanceMode::fast;
    options.minFaceSize = 0.6;
    const auto detector = vorq::vision::faceDetector(options);
    const QDir folder(manualFrames());
    const QStringList names = folder.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty()) << folder.path().toStdString();
    std::optional<QRectF> firstFace;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QImage frame = QImage(folder.filePath(name)).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(frame.isNull());
        const std::vector<vorq::vision::Face> faces = detector->results({frame, vorq::vision::ImageOrientation::up});
        ASSERT_EQ(faces.size(), 1u);
        EXPECT_LT(std::abs(faces.front().yaw), 5.0);
        EXPECT_LT(std::abs(faces.front().pitch), 10.0);
        if (!firstFace)
            firstFace = faces.front().frame;
        EXPECT_EQ(faces.front().frame, *firstFace);
    }
}

TEST_F(DemoRun, aLivenessRunWithTheIntroductionEndsWithTheVerdictsResult)
{
    const DemoResult run = demo({QStringLiteral("--mode"), QStringLiteral("liveness"), QStringLiteral("--frames"), frames()});
    ASSERT_TRUE(run.finished) << run.dump();
    EXPECT_EQ(run.exitCode, 0) << run.dump();
    EXPECT_EQ(run.outcome.value("outcome").toString(), "result") << run.dump();
    EXPECT_TRUE(run.outcome.value("FaceRecognitionKey").toString().startsWith("image-")) << run.dump();
    EXPECT_EQ(run.outcome.value("ImageStatus").toString(), "approved");

    // The frames show down, left and right, in that order; the service asks
    // for exactly those, and each photo arrives with its step.
    const QStringList challenges = run.lines("challenge");
    ASSERT_FALSE(challenges.isEmpty()) << run.dump();
    EXPECT_TRUE(challenges.first().contains("directions=down,left,right")) << challenges.first().toStdString();
    QStringList steps;
    for (const QString& line : run.lines("photo"))
        steps.append(QRegularExpression("step=(\\S+)").match(line).captured(1));
    EXPECT_EQ(steps, QStringList({"1", "2", "3", "4"})) << run.dump();
    const QStringList verdicts = run.lines("verdict");
    ASSERT_EQ(verdicts.size(), 1) << run.dump();
    EXPECT_TRUE(verdicts.first().startsWith("demo: verdict status=success image_status=approved")) << run.dump();
    EXPECT_EQ(run.lines("service").last(), "demo: service stopped");

    EXPECT_EQ(screenshotNames(), QStringList({"01-OnboardingViewController.png", "02-CapturePictureViewController.png",
                                              "03-SuccessViewController.png"}))
        << run.dump();
    for (const QString& name : screenshotNames())
        expectNotBlank(QDir(shots()).filePath(name));
    // Every screenshot is announced with its path.
    EXPECT_EQ(run.lines("screenshot").size(), screenshotNames().size());
}

TEST_F(DemoRun, aVideoFilePlaysAsTheScriptedCamera)
{
    // The liveness frames, in order, as one video file.
    QTemporaryDir folder;
    const QString video = folder.filePath(QStringLiteral("liveness.avi"));
    const QStringList pictures = QDir(frames()).entryList({QStringLiteral("*.jpg"), QStringLiteral("*.png")}, QDir::Files,
                                                          QDir::Name);
    ASSERT_FALSE(pictures.isEmpty());
    cv::VideoWriter writer;
    for (const QString& name : pictures) {
        const cv::Mat frame = cv::imread(QDir(frames()).filePath(name).toStdString());
        ASSERT_FALSE(frame.empty()) << name.toStdString();
        if (!writer.isOpened())
            ASSERT_TRUE(writer.open(video.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, frame.size()));
        writer.write(frame);
    }
    writer.release();

    const DemoResult run = demo({QStringLiteral("--frames"), video, QStringLiteral("--directions"),
                                 QStringLiteral("down,left,right"), QStringLiteral("--introduction"), QStringLiteral("off")});
    ASSERT_TRUE(run.finished) << run.dump();
    EXPECT_EQ(run.exitCode, 0) << run.dump();
    EXPECT_EQ(run.outcome.value("outcome").toString(), "result") << run.dump();
    EXPECT_TRUE(run.lines("camera").first().contains(video)) << run.dump();
    EXPECT_EQ(run.lines("photo").size(), 4) << run.dump();
}

TEST_F(DemoRun, aManualRunWithoutTheIntroductionGoesThroughReviewToTheResult)
{
    // No --frames: a manual run plays its own frames, not the liveness turns.
    const DemoResult run = demo({QStringLiteral("--mode"), QStringLiteral("manual"), QStringLiteral("--introduction"),
                          QStringLiteral("off"), QStringLiteral("--background-color"),
                          QStringLiteral("#203040"), QStringLiteral("--font-color"), QStringLiteral("#F0E0D0"),
                          QStringLiteral("--font"), QStringLiteral("verdana"), QStringLiteral("--session-id"),
                          QStringLiteral("demo-session-1")});
    ASSERT_TRUE(run.finished) << run.dump();
    EXPECT_EQ(run.exitCode, 0) << run.dump();
    EXPECT_EQ(run.outcome.value("outcome").toString(), "result") << run.dump();
    EXPECT_TRUE(run.outcome.value("FaceRecognitionKey").toString().startsWith("image-")) << run.dump();
    // The manual result carries no image status, and the progress line
    // shows none either, whatever the service answered.
    EXPECT_TRUE(run.outcome.value("ImageStatus").isNull()) << run.dump();
    EXPECT_TRUE(run.lines("challenge").isEmpty()) << run.dump();
    const QStringList photos = run.lines("photo");
    ASSERT_EQ(photos.size(), 1) << run.dump();
    EXPECT_EQ(photos.first(), "demo: photo step=manual image_status=none http=200") << run.dump();
    const QStringList cameras = run.lines("camera");
    ASSERT_EQ(cameras.size(), 1) << run.dump();
    EXPECT_EQ(cameras.first(), QStringLiteral("demo: camera scripted frames=%1 fps=10").arg(manualFrames()));

    EXPECT_EQ(screenshotNames(), QStringList({"01-CapturePictureViewController.png",
                                              "02-DisplayPictureViewController.png", "03-SuccessViewController.png"}))
        << run.dump();
    for (const QString& name : screenshotNames())
        expectNotBlank(QDir(shots()).filePath(name));
    // The mobile token never reaches the output.
    EXPECT_FALSE(run.out.join('\n').contains("demo-mobile-token"));
}

TEST_F(DemoRun, aFailedPhotoRequestEndsOnTheErrorScreenAsAFailure)
{
    // A service of the test's own, reached through --service, that refuses
    // every photo.
    LocalFaceService service;
    service.setAnswer(FaceServiceRoute::Image, ScriptedAnswer::withStatus(500, R"({"image_status":"server_error"})"));
    const DemoResult run = demo({QStringLiteral("--mode"), QStringLiteral("manual"), QStringLiteral("--introduction"),
                          QStringLiteral("off"), QStringLiteral("--frames"), frames(), QStringLiteral("--service"),
                          service.httpBaseUrl()});
    ASSERT_TRUE(run.finished) << run.dump();
    EXPECT_EQ(run.exitCode, 1) << run.dump();
    EXPECT_EQ(run.outcome.value("outcome").toString(), "failure") << run.dump();
    EXPECT_EQ(run.outcome.value("error").toString(), "error screen");
    EXPECT_FALSE(run.outcome.value("title").toString().isEmpty()) << run.dump();
    EXPECT_EQ(screenshotNames().last(), "03-ErrorViewController.png") << run.dump();
    expectNotBlank(QDir(shots()).filePath(screenshotNames().last()));
    ASSERT_TRUE(service.waitForRequests(1, 1000));
    EXPECT_EQ(service.requests().first().route, FaceServiceRoute::Image);
}

TEST_F(DemoRun, theTimeLimitEndsARunThatCannotFinish)
{
    // The frames never show a face turned up: the challenge cannot be met.
    const DemoResult run = demo({QStringLiteral("--frames"), frames(), QStringLiteral("--directions"),
                          QStringLiteral("up,up,up"), QStringLiteral("--introduction"), QStringLiteral("off"),
                          QStringLiteral("--time-limit"), QStringLiteral("8")},
                         60000);
    ASSERT_TRUE(run.finished) << run.dump();
    EXPECT_EQ(run.exitCode, 4) << run.dump();
    EXPECT_EQ(run.outcome.value("outcome").toString(), "timeout") << run.dump();
    EXPECT_EQ(run.outcome.value("screen").toString(), "CapturePictureViewController");
    EXPECT_TRUE(run.lines("verdict").isEmpty());
}

TEST_F(DemoRun, badInputEndsAtOnceWithOneClearLine)
{
    const QString closedService = QStringLiteral("http://127.0.0.1:%1/face_recognition/mobile").arg(closedLoopbackPort());
    const struct {
        const char* what;
        QStringList arguments;
        const char* mentions;
    } cases[] = {
        {"unknown option", {"--colour", "#FFFFFF"}, "colour"},
        {"missing frame folder", {"--frames", "/nonexistent/demo-frames"}, "/nonexistent/demo-frames"},
        {"bad colour", {"--background-color", "#12345G"}, "#12345G"},
        {"colour without its hash", {"--font-color", "123456"}, "123456"},
        {"unreachable service", {"--service", closedService}, "cannot be reached"},
        {"service off this machine", {"--service", "http://192.0.2.1:80/face_recognition/mobile"}, "127.0.0.1"},
        {"unknown mode", {"--mode", "selfie"}, "selfie"},
        {"unknown direction", {"--directions", "left,right,sideways"}, "sideways"},
        {"two directions", {"--directions", "left,right"}, "three"},
        {"frame rate out of range", {"--fps", "0"}, "--fps"},
        {"time limit that is no number", {"--time-limit", "soon"}, "--time-limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList arguments = c.arguments;
        if (!arguments.contains("--frames"))
            arguments << QStringLiteral("--frames") << frames();
        const DemoResult run = demo(arguments, 30000);
        ASSERT_TRUE(run.finished) << run.dump();
        EXPECT_EQ(run.exitCode, 2) << run.dump();
        ASSERT_EQ(run.err.size(), 1) << run.dump();
        EXPECT_TRUE(run.err.first().startsWith("demo: error: ")) << run.dump();
        EXPECT_TRUE(run.err.first().contains(c.mentions)) << run.dump();
        EXPECT_TRUE(run.outcome.isEmpty()) << run.dump();
        EXPECT_TRUE(screenshotNames().isEmpty());
    }
}

} // namespace

namespace {

// The demo host in a window, in this process: the offscreen platform stands
// in for the display, and the test is the person at the window.
class DemoWindow : public DemoRun {
protected:
    void TearDown() override
    {
        if (m_host)
            m_host->stop();
    }

    void start(demo::DemoOptions options)
    {
        options.screenshots = shots();
        options.headless = false;
        m_host = std::make_shared<demo::DemoHost>(options);
        m_host->start();
    }

    static QWidget* window()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->windowTitle() == QLatin1String("VorqIosFaceRecon demo") && widget->isVisible())
                return widget;
        }
        return nullptr;
    }

    // Presses the button as a person does: the one on screen, when it is on.
    static bool press(const char* button)
    {
        QWidget* shown = window();
        if (!shown)
            return false;
        for (auto* target : shown->findChildren<QAbstractButton*>(QString::fromLatin1(button))) {
            if (target->isVisible() && target->isEnabled()) {
                target->click();
                return true;
            }
        }
        return false;
    }

    // Standard output of the host (its progress and outcome lines), from the
    // start of the test until taken; printed if the test fails on the way.
    struct CapturedOutput {
        CapturedOutput() { ::testing::internal::CaptureStdout(); }
        ~CapturedOutput()
        {
            if (!taken)
                std::fputs(::testing::internal::GetCapturedStdout().c_str(), stdout);
        }
        QStringList take()
        {
            taken = true;
            return QString::fromStdString(::testing::internal::GetCapturedStdout()).split('\n', Qt::SkipEmptyParts);
        }
        bool taken = false;
    };

    std::shared_ptr<demo::DemoHost> m_host;
};

TEST_F(DemoWindow, everyScreenShownLeavesOneScreenshotAndOnlyThePersonPresses)
{
    CapturedOutput output;
    demo::DemoOptions options;
    options.liveness = false;
    options.frames = manualFrames();
    start(options);

    const struct {
        const char* screen;
        const char* button;
    } steps[] = {
        {"OnboardingViewController", "nextButton"},
        {"CapturePictureViewController", "takePictureButton"},
        {"DisplayPictureViewController", "nextButton"},
        {"SuccessViewController", "nextButton"},
    };
    QStringList expected;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.screen);
        expected.append(QStringLiteral("%1-%2.png").arg(expected.size() + 1, 2, 10, QLatin1Char('0')).arg(step.screen));
        // The screenshot waits for what a person waits for (the shutter for
        // a face in view, the review for its photo); then the person presses.
        ASSERT_TRUE(QTest::qWaitFor([&] { return screenshotNames() == expected; }, FlowHarness::scaledTimeout(30000)))
            << screenshotNames().join(' ').toStdString();
        ASSERT_TRUE(press(step.button));
    }
    // The run ends as the program's does: the host leaves the event loop
    // with the run's exit code.
    QEventLoop loop;
    QTimer::singleShot(30000, &loop, [&loop] { loop.exit(-2); });
    EXPECT_EQ(loop.exec(), demo::Success);
    const QStringList out = output.take();
    const std::string dump = out.join('\n').toStdString();
    ASSERT_FALSE(out.isEmpty());
    const QJsonObject outcome = QJsonDocument::fromJson(out.last().toUtf8()).object();
    EXPECT_EQ(outcome.value("outcome").toString(), "result") << dump;

    EXPECT_EQ(screenshotNames(), expected);
    for (const QString& name : screenshotNames())
        expectNotBlank(QDir(shots()).filePath(name));
    EXPECT_EQ(out.filter(QRegularExpression("^demo: screenshot ")).size(), expected.size()) << dump;
    EXPECT_TRUE(out.filter(QRegularExpression("^demo: (press|waiting) ")).isEmpty()) << dump;
    EXPECT_TRUE(out.contains(QStringLiteral("demo: run mode=manual introduction=on window screenshots=%1 time_limit_s=120")
                                 .arg(QDir(shots()).absolutePath())))
        << dump;
}

} // namespace
