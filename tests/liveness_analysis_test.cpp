// The frame analysis and the head-turn liveness step, driven the way the
// camera screen drives them: execute() called on a real serial frame queue
// while the test's main thread runs the event loop, with a scripted detector
// that answers faces with exact angles, real interface objects, the library's
// real resource bundle and the local face-recognition service.
#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"
#include "models/ChallengeObject.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextView.h"
#include "support/LocalFaceService.h"
#include "support/LocalFaceServiceRoute.h"
#include "support/ScriptedFaceDetector.h"
#include "viewControllers/ImageAnalysis.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>

using namespace vorq;
using namespace vorq::test;
using State = FaceLivenessStateMachine::State;
using Result = ImageAnalysis::Result;

// Gives gtest a short description of a QImage in failure messages (size and cache key) instead of
// raw bytes.
static void PrintTo(const QImage& image, std::ostream* os)
{
    *os << "QImage " << image.width() << "x" << image.height() << " key " << image.cacheKey();
}
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace vorq {
// Declared in namespace vorq so that gtest finds it for State through argument-dependent lookup.
// The names are indexed by int(state), so they must follow the enum's declaration order; a value
// outside these eight would read past the array.
void PrintTo(FaceLivenessStateMachine::State state, std::ostream* os)
{
    static const char* names[] = {"StartFaceCenter", "FirstChallenge", "MiddleFaceCenter", "SecondChallenge",
                                  "SecondMiddleFaceCenter", "ThirdChallenge", "FinalFaceCenter", "CaptureImage"};
    *os << names[int(state)];
}
void PrintTo(ChallengeStatus status, std::ostream* os) { *os << toString(status).toStdString(); }
} // namespace vorq

namespace {

// The instruction texts the analysis writes into the TextView; the tests compare text->text() with
// them exactly.
const QString faceForward = "Vire o rosto para frente";
const QString noFace = "Nenhuma face encontrada";
const QString turnUp = "Vire o rosto para cima";
const QString turnDown = "Vire o rosto para baixo";
const QString turnLeft = "Vire o rosto para a esquerda";
const QString turnRight = "Vire o rosto para a direita";
// NaN angles check that a comparison with NaN never counts as centred or as a turn.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

vision::Face face(double pitch, double yaw) { return ScriptedFaceDetector::face(pitch, yaw); }
std::vector<vision::Face> one(double pitch, double yaw) { return {face(pitch, yaw)}; }
std::vector<vision::Face> centred() { return one(0, 0); }
// A yaw of 20 lies outside the centring band (below 5) but short of the 32-degree turn threshold,
// so the face is counted without being centred or turned.
std::vector<vision::Face> offCentre() { return one(0, 20); } // no turn, not centred
std::vector<vision::Face> none() { return {}; }
// Two faces in one frame count as "not exactly one face", just like none().
std::vector<vision::Face> two() { return {face(0, 0), face(0, 0)}; }

// A head pose that turns the head the given way, and no other.
std::vector<vision::Face> turned(ChallengeStep direction)
{
    switch (direction) {
    case ChallengeStep::up: return one(25, 0);
    case ChallengeStep::down: return one(-20, 0);
    case ChallengeStep::left: return one(0, -40);
    case ChallengeStep::right: return one(0, 40);
    }
    // An enum value outside the four cases gives a frame with no face.
    return {};
}

// Right gives left, and anything else gives right. For "up" or "down" the result is a yaw turn,
// that is, a turn on the wrong axis.
ChallengeStep otherThan(ChallengeStep direction)
{
    return direction == ChallengeStep::left ? ChallengeStep::right : ChallengeStep::left;
}

// The file name of the player's URL (for example "up.mp3"), or an empty string when there is no
// player.
QString promptOf(const std::shared_ptr<AudioPlayer>& player)
{
    return player ? player->url().fileName() : QString();
}

// One log record captured by the fixture's observer.
struct Line {
    Log::Channel channel;
    QString text;
};

// Builds real views, a serial frame queue, a scripted detector and a local face service, then
// drives ImageAnalysis one frame at a time. Each start() replaces the challenge and the analysis
// while reusing the same views and outline.
class LivenessAnalysis : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Logging can come from execute() on the frame queue as well as from the main thread, so
        // lines is only touched under linesMutex.
        Log::setObserver([this](Log::Channel channel, LogLevel, const QString& line) {
            std::lock_guard lock(linesMutex);
            lines.append(Line{channel, line});
        });
        window.resize(360, 640);
        // The views are children of window, so they die with the fixture. The QPointer members
        // read null if a test deletes them first.
        text = new TextView(&window);
        text->setGeometry(20, 40, 320, 80);
        arrow = new ImageView(&window);
        arrow->setGeometry(130, 280, 100, 100);
        // Records whether the outline was changed from a thread other than the GUI thread;
        // LivenessModeStartsPendingAtStepZeroWithTheGivenChallenge expects it never is.
        outline->setChangeHandler([this] {
            if (QThread::currentThread() != qApp->thread())
                outlineChangedOffMain = true;
        });
    }

    void TearDown() override
    {
        // Let the requests this test started finish while their route stands.
        if (analysis)
            EXPECT_TRUE(QTest::qWaitFor([&] { return analysis.use_count() == 1; }, 10000))
                << "a request of the analysis never completed";
        Log::setObserver({});
        // Drops any bundle a test registered, so that it cannot leak into the next test.
        Bundle::unregisterBundle(Bundle::libraryIdentifier);
    }

    std::shared_ptr<VorqIosFaceRecognitionConfiguration> configuration(bool liveness, AudioConfiguration audio)
    {
        // Sandbox configuration with token "token-123" and session "session-1", which the request
        // test later finds in the header and the body. Only liveness and audio vary between tests.
        return std::make_shared<VorqIosFaceRecognitionConfiguration>(
            VorqIosFaceRecognitionEnvironment::Sandbox, "token-123", std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, liveness, audio, QString("session-1"), std::nullopt);
    }

    void start(QList<QString> directions = {"up", "left", "down"},
               AudioConfiguration audio = AudioConfiguration::Enable, bool liveness = true)
    {
        // A fatal assertion here returns from start() only, not from the calling test, so callers
        // that go on must tolerate a missing analysis.
        challenge = ChallengeObject::make("first-key", directions);
        ASSERT_TRUE(challenge);
        // firstPlayer is handed in so that tests can tell whether the analysis replaced it with a
        // prompt player of its own.
        analysis = ImageAnalysis::create(outline, firstPlayer, text, arrow, configuration(liveness, audio), challenge);
    }

    // One camera frame through execute() on the frame queue; the main thread
    // spins its event loop meanwhile, as the GUI thread does.
    Result frame(std::vector<vision::Face> faces, bool liveness = true)
    {
        detector.enqueue(std::move(faces));
        return run(liveness);
    }

    Result failingFrame(const QString& description, bool liveness = true)
    {
        detector.enqueueError(description);
        return run(liveness);
    }

    // Posts one execute() to the frame queue and spins a local event loop on the main thread.
    // Anything the analysis hands to the main queue therefore runs while the frame is processed,
    // as it would on the GUI thread.
    Result run(bool liveness)
    {
        // The result and the done flag are shared so that the queued closure can still write them
        // if the 10 s timeout has already ended this call.
        auto result = std::make_shared<Result>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        QEventLoop loop;
        // The main-queue closure checks this QPointer, so it does not quit a loop that has already
        // been destroyed.
        QPointer<QEventLoop> waiting(&loop);
        // The copy keeps the analysis alive on the frame queue for the whole execute() call, even
        // if the fixture replaces it meanwhile.
        std::shared_ptr<ImageAnalysis> target = analysis;
        vision::VisionImage image = frameImage;
        frames->async([=] {
            *result = target->execute(image, liveness);
            *done = true;
            DispatchQueue::main()->async([waiting] {
                if (waiting)
                    waiting->quit();
            });
        });
        // The timer takes the loop as its context, so it is dropped with the loop. On timeout,
        // done stays false and a default Result is returned.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_TRUE(done->load()) << "the frame did not finish";
        return *result;
    }

    // The results are ignored; callers inspect the analysis and the views afterwards.
    void repeat(int count, std::vector<vision::Face> faces)
    {
        for (int i = 0; i < count; ++i)
            frame(faces);
    }

    // From the start, the first centring (six centred frames).
    void reachFirstTurn() { repeat(6, centred()); }

    // Correct turns and centrings up to the given state.
    void advanceTo(State target)
    {
        reachFirstTurn();
        // Every turn state gets the asked turn and every other state gets a centred frame. Each
        // frame must change the state; otherwise the ASSERT stops the walk. The target therefore
        // has to be a state after StartFaceCenter that the walk passes through.
        while (state() != target) {
            const State now = state();
            if (isTurnState(now))
                frame(turned(analysis->StateMachine->getActualChallenge(now)));
            else
                frame(centred());
            ASSERT_NE(state(), now) << "the walk to the target state got stuck";
        }
    }

    // Reads the machine directly, so it needs a liveness-mode analysis, because manual mode has no
    // StateMachine.
    State state() const { return analysis->StateMachine->ActualState; }

    QList<QImage> arrowPictures(const QString& name)
    {
        auto bundle = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
        // The two pictures an arrow is expected to animate for a direction: the plain image and
        // its "_fwd" variant.
        return {*bundle->image(name), *bundle->image(name + "_fwd")};
    }

    QStringList consoleLines()
    {
        std::lock_guard lock(linesMutex);
        QStringList result;
        for (const Line& line : lines)
            if (line.channel == Log::Channel::Console)
                result.append(line.text);
        return result;
    }

    QStringList systemLogLines()
    {
        std::lock_guard lock(linesMutex);
        QStringList result;
        for (const Line& line : lines)
            if (line.channel == Log::Channel::SystemLog)
                result.append(line.text);
        return result;
    }

    // Waits until the analysis's own request has been answered and handled:
    // the request's closures hold the analysis until then.
    void waitForRequestsToSettle()
    {
        // processEvents() afterwards delivers whatever the completion posted to the main thread,
        // before the caller checks the state.
        ASSERT_TRUE(QTest::qWaitFor([&] { return analysis.use_count() == 1; }, 10000));
        QCoreApplication::processEvents();
    }

    // Asserts that no further request reaches the service.
    void expectRequestCountStays(qsizetype count)
    {
        // Spins the event loop for 300 ms so that a late request would have time to arrive. This
        // is a time window, not proof that no request follows.
        QTest::qWait(300);
        EXPECT_EQ(service.requests().size(), count);
    }

    // Members are destroyed in reverse order, so the analysis goes before the window, the queue,
    // the route and the service, and the route goes before the service it serves.
    LocalFaceService service;
    LocalFaceServiceRoute route{service};
    ScriptedFaceDetector detector;
    // Serial, so frames run one at a time and in the order they were posted.
    std::shared_ptr<DispatchQueue> frames = DispatchQueue::serial("frame queue");
    // The pixels do not matter: the scripted detector answers with the enqueued faces whatever the
    // image holds.
    vision::VisionImage frameImage{QImage(64, 48, QImage::Format_ARGB32), vision::ImageOrientation::leftMirrored};

    QWidget window;
    QPointer<TextView> text;
    QPointer<ImageView> arrow;
    std::shared_ptr<ShapeLayer> outline = std::make_shared<ShapeLayer>();
    std::shared_ptr<AudioPlayer> firstPlayer = std::make_shared<AudioPlayer>();
    // Atomic because the change handler may write it from any thread.
    std::atomic<bool> outlineChangedOffMain{false};

    std::shared_ptr<ChallengeObject> challenge;
    std::shared_ptr<ImageAnalysis> analysis;

    std::mutex linesMutex;
    QList<Line> lines;
};

} // namespace

// ---------------------------------------------------------------- manual mode

TEST_F(LivenessAnalysis, ManualModeAnswersWhetherExactlyOneFaceIsInView)
{
    // Empty directions with liveness off. The analysis keeps no challenge, no state machine, no
    // step and no status.
    start({"", "", ""}, AudioConfiguration::Enable, /*liveness*/ false);
    EXPECT_FALSE(analysis->challenge) << "the placeholder challenge is dropped";
    EXPECT_FALSE(analysis->StateMachine);
    EXPECT_FALSE(analysis->step);
    EXPECT_FALSE(analysis->challengeStatus);

    const struct {
        std::vector<vision::Face> faces;
        bool answer;
    } cases[] = {{none(), false}, {centred(), true}, {two(), false}, {one(50, -60), true}};
    for (const auto& c : cases) {
        const Result result = frame(c.faces, false);
        EXPECT_EQ(result.captureImage, c.answer) << c.faces.size() << " faces";
        EXPECT_FALSE(result.step);
        EXPECT_FALSE(result.challenge);
        EXPECT_FALSE(result.shouldGenerateNewChallenge);
    }

    // Nothing on screen changed and nothing was asked of the service.
    EXPECT_EQ(text->text(), "");
    EXPECT_FALSE(outline->strokeColor().isValid());
    EXPECT_FALSE(arrow->isAnimating());
    EXPECT_EQ(analysis->audioPlayer, firstPlayer);
    EXPECT_EQ(analysis->faceCounter, 0);
    expectRequestCountStays(0);

    // The detector ran on the frame queue, asked for speed and big faces.
    for (QThread* thread : detector.detectionThreads())
        EXPECT_NE(thread, qApp->thread());
    ASSERT_FALSE(detector.requestedOptions().isEmpty());
    // Each detection must ask for fast mode and a minimum face size of 0.6; the size is compared
    // exactly.
    for (const vision::FaceDetectorOptions& options : detector.requestedOptions()) {
        EXPECT_EQ(options.performanceMode, vision::PerformanceMode::fast);
        EXPECT_EQ(options.minFaceSize, 0.6);
    }
}

TEST_F(LivenessAnalysis, ManualModeNeverWaitsForTheMainQueue)
{
    start({"", "", ""}, AudioConfiguration::Enable, false);
    detector.enqueue(centred());
    // The main thread does not spin its event loop here: an analysis that
    // entered the main queue would hang until the wait gives up.
    std::promise<bool> answered;
    std::future<bool> answer = answered.get_future();
    auto target = analysis;
    auto image = frameImage;
    // The promise is set from the frame queue. If execute() waited for the main queue here, the
    // future would time out, because the main thread only blocks in wait_for.
    frames->async([&answered, target, image] { answered.set_value(target->execute(image, false).captureImage); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
}

// ------------------------------------------------------------- detector error

TEST_F(LivenessAnalysis, ADetectorErrorAnswersNothingAndChangesNothingInEitherMode)
{
    // Runs the same error case once per mode, each with a fresh analysis.
    for (bool liveness : {false, true}) {
        SCOPED_TRACE(liveness ? "liveness mode" : "manual mode");
        start({"up", "left", "down"}, AudioConfiguration::Enable, liveness);
        {
            // Clearing the log first means the three centred frames must print nothing to the
            // console, since exactly one console line is expected.
            std::lock_guard lock(linesMutex);
            lines.clear();
        }
        repeat(3, centred());
        const QString textBefore = text->text();

        const Result result = failingFrame("the frame could not be read", liveness);
        EXPECT_FALSE(result.captureImage);
        EXPECT_FALSE(result.step);
        EXPECT_FALSE(result.challenge);
        EXPECT_FALSE(result.shouldGenerateNewChallenge);
        EXPECT_EQ(consoleLines(), QStringList{"Failed to detect faces with error: the frame could not be read."});
        EXPECT_EQ(text->text(), textBefore);

        if (liveness) {
            // Neither counted nor reset: three more one-face frames make six.
            EXPECT_EQ(analysis->faceCounter, 3);
            // Three counted frames plus two make five, still one short of six.
            repeat(2, centred());
            EXPECT_EQ(state(), State::StartFaceCenter);
            frame(centred());
            EXPECT_EQ(state(), State::FirstChallenge);
        }
    }
}

// --------------------------------------------------------------- first frames

TEST_F(LivenessAnalysis, LivenessModeStartsPendingAtStepZeroWithTheGivenChallenge)
{
    // Three centred frames stay below the six needed, so every answer is step 0 with the very
    // challenge object passed in.
    start();
    EXPECT_EQ(analysis->challengeStatus, ChallengeStatus::pending);
    EXPECT_EQ(state(), State::StartFaceCenter);
    for (int i = 0; i < 3; ++i) {
        const Result result = frame(centred());
        EXPECT_FALSE(result.captureImage);
        EXPECT_EQ(result.step, 0);
        EXPECT_EQ(result.challenge, challenge);
        EXPECT_EQ(result.shouldGenerateNewChallenge, false);
    }
    EXPECT_FALSE(outlineChangedOffMain) << "the liveness step runs on the main queue";
    // The detection itself still ran off the main thread.
    EXPECT_NE(detector.detectionThreads().last(), qApp->thread());
}

TEST_F(LivenessAnalysis, TheSixthOneFaceFrameCompletesTheFirstCentring)
{
    start({"up", "left", "down"});
    // During the first five frames: text "face forward", green outline, arrow hidden and not
    // animating.
    for (int i = 1; i <= 5; ++i) {
        frame(centred());
        EXPECT_EQ(state(), State::StartFaceCenter) << "frame " << i;
        EXPECT_EQ(text->text(), faceForward);
        EXPECT_EQ(outline->strokeColor(), QColor(0, 255, 0));
        EXPECT_EQ(arrow->alpha(), 0.0);
        EXPECT_FALSE(arrow->isAnimating());
    }
    const Result sixth = frame(centred());
    EXPECT_EQ(state(), State::FirstChallenge);
    EXPECT_FALSE(sixth.captureImage);
    EXPECT_EQ(sixth.step, 0);

    // The first direction is asked: arrow, spoken prompt, text.
    EXPECT_EQ(arrow->alpha(), 1.0);
    EXPECT_TRUE(arrow->isAnimating());
    EXPECT_EQ(arrow->animationImages(), arrowPictures("up"));
    EXPECT_EQ(arrow->animationDuration(), 1.0);
    EXPECT_EQ(text->text(), turnUp);
    // Only the horizontal alignment bits are compared; the vertical part is ignored.
    EXPECT_EQ(text->textAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(outline->strokeColor(), QColor(0, 255, 0));
    // The prompt is played by a new AudioPlayer that replaces firstPlayer and has been played
    // once.
    ASSERT_NE(analysis->audioPlayer, firstPlayer);
    EXPECT_EQ(promptOf(analysis->audioPlayer), "up.mp3");
    EXPECT_EQ(analysis->audioPlayer->playCount(), 1);
    EXPECT_EQ(analysis->challengeStatus, ChallengeStatus::pending) << "a centring frame judges no turn";
}

TEST_F(LivenessAnalysis, AFrameWithoutExactlyOneFaceRestartsTheCount)
{
    // Covers both kinds of loss: no face and two faces.
    for (const auto& lost : {none(), two()}) {
        SCOPED_TRACE(lost.size());
        start();
        repeat(5, centred());
        // Losing the face resets the count rather than pausing it, so five frames before and five
        // after do not make six.
        frame(lost);
        EXPECT_EQ(analysis->faceCounter, 0);
        EXPECT_EQ(text->text(), noFace);
        EXPECT_EQ(outline->strokeColor(), QColor(0, 0, 0));
        repeat(5, centred());
        EXPECT_EQ(state(), State::StartFaceCenter);
        frame(centred());
        EXPECT_EQ(state(), State::FirstChallenge);
    }
}

// Each case gives five off-centre frames, which are still counted, then a test frame as the sixth.
// Only a centred sixth frame finishes the centring. Values of exactly ±5 yaw or ±10 pitch, or NaN,
// are not centred; 4.999 and 9.999 are.
TEST_F(LivenessAnalysis, CentredMeansStrictlyInsideFiveDegreesOfYawAndTenOfPitch)
{
    const struct {
        double pitch, yaw;
        bool centred;
    } cases[] = {
        {0, 5.0, false},   {0, -5.0, false},   {0, 4.999, true},  {0, -4.999, true},
        {10.0, 0, false},  {-10.0, 0, false},  {9.999, 0, true},  {-9.999, 0, true},
        {9.9, 4.9, true},  {notANumber, 0, false},    {0, notANumber, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " yaw " << c.yaw);
        start();
        repeat(5, offCentre());
        frame(one(c.pitch, c.yaw));
        EXPECT_EQ(state(), c.centred ? State::FirstChallenge : State::StartFaceCenter);
        EXPECT_EQ(text->text(), c.centred ? turnUp : faceForward);
        EXPECT_EQ(outline->strokeColor(), QColor(0, 255, 0));
    }
}

// ---------------------------------------------------------------- turn rules

TEST_F(LivenessAnalysis, TurnsAreJudgedStrictlyBeyondTheirThresholdsYawFirst)
{
    using S = ChallengeStatus;
    // Thresholds: left needs yaw < -32, right yaw > 32, up pitch > 20, down pitch < -15. A value
    // exactly at a threshold stays in progress. Yaw wins when both axes pass: (30, -40) reads as
    // left, so "up" fails. (-16, 10) passes no yaw threshold, so it reads as down. In (25, 33) the
    // yaw of 33 reads as right.
    const struct {
        const char* asked;
        double pitch, yaw;
        ChallengeStatus verdict;
    } cases[] = {
        {"left", 0, -32.0, S::in_progress},  {"left", 0, -32.001, S::success},
        {"right", 0, 32.0, S::in_progress},  {"right", 0, 32.001, S::success},
        {"up", 20.0, 0, S::in_progress},     {"up", 20.001, 0, S::success},
        {"down", -15.0, 0, S::in_progress},  {"down", -15.001, 0, S::success},
        // Yaw is tested before pitch.
        {"left", 30, -40, S::success},       {"up", 30, -40, S::failure},
        {"down", -16, 10, S::success},       {"right", -16, 10, S::failure},
        {"up", 25, 33, S::failure},          {"right", 25, 33, S::success},
        // A turn the other way, or the wrong axis.
        {"left", 0, 40, S::failure},         {"down", 25, 0, S::failure},
        // Angles that are not numbers fail every test.
        {"up", notANumber, notANumber, S::in_progress},    {"left", notANumber, -40, S::success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked << " asked, pitch " << c.pitch << " yaw " << c.yaw);
        // Only the first direction is judged; the other two are filler.
        start({c.asked, "up", "up"});
        reachFirstTurn();
        ASSERT_EQ(state(), State::FirstChallenge);
        const Result result = frame(one(c.pitch, c.yaw));
        EXPECT_EQ(analysis->challengeStatus, c.verdict);
        EXPECT_EQ(result.captureImage, c.verdict == S::success);
        EXPECT_EQ(result.step, c.verdict == S::success ? 1 : 0);
        EXPECT_EQ(result.shouldGenerateNewChallenge, c.verdict == S::failure);
        EXPECT_EQ(state(), c.verdict == S::success ? State::MiddleFaceCenter : State::FirstChallenge);
        // Calling verifyChallenge directly on the same face must give the same verdict as the
        // frame did.
        EXPECT_EQ(analysis->verifyChallenge(face(c.pitch, c.yaw), *fromString<ChallengeStep>(c.asked)), c.verdict);
    }
}

// ------------------------------------------------------------- whole challenge

TEST_F(LivenessAnalysis, AWholeChallengeTakesFourPhotosWithItsPromptsArrowsAndTexts)
{
    start({"up", "left", "down"});
    reachFirstTurn();
    ASSERT_EQ(state(), State::FirstChallenge);

    // No turn yet: judged in progress, nothing else moves.
    Result r = frame(one(3, 10));
    EXPECT_EQ(analysis->challengeStatus, ChallengeStatus::in_progress);
    EXPECT_FALSE(r.captureImage);
    EXPECT_EQ(text->text(), turnUp);

    // First turn: photo 1, face forward again, "center" prompt; the arrow
    // stays up until the next centring frame.
    r = frame(turned(ChallengeStep::up));
    EXPECT_TRUE(r.captureImage);
    EXPECT_EQ(r.step, 1);
    EXPECT_EQ(analysis->challengeStatus, ChallengeStatus::success);
    EXPECT_EQ(state(), State::MiddleFaceCenter);
    EXPECT_EQ(text->text(), faceForward);
    EXPECT_EQ(outline->strokeColor(), QColor(0, 255, 0));
    EXPECT_EQ(promptOf(analysis->audioPlayer), "center.mp3");
    EXPECT_TRUE(analysis->audioPlayer->playWasCalled());
    EXPECT_TRUE(arrow->isAnimating());
    EXPECT_EQ(arrow->alpha(), 1.0);

    // Back in the centre with the count still running: the next direction
    // is asked on the first centred frame.
    r = frame(centred());
    EXPECT_FALSE(r.captureImage);
    EXPECT_EQ(r.step, 1);
    EXPECT_EQ(state(), State::SecondChallenge);
    EXPECT_EQ(text->text(), turnLeft);
    EXPECT_EQ(arrow->animationImages(), arrowPictures("left"));
    EXPECT_EQ(promptOf(analysis->audioPlayer), "left.mp3");

    r = frame(turned(ChallengeStep::left));
    EXPECT_TRUE(r.captureImage);
    EXPECT_EQ(r.step, 2);
    EXPECT_EQ(state(), State::SecondMiddleFaceCenter);

    // Not centred yet: asked to face forward; the arrow is hidden and stopped.
    r = frame(offCentre());
    EXPECT_FALSE(r.captureImage);
    EXPECT_EQ(text->text(), faceForward);
    EXPECT_EQ(arrow->alpha(), 0.0);
    EXPECT_FALSE(arrow->isAnimating());

    frame(centred());
    EXPECT_EQ(state(), State::ThirdChallenge);
    EXPECT_EQ(text->text(), turnDown);
    EXPECT_EQ(arrow->animationImages(), arrowPictures("down"));
    EXPECT_EQ(promptOf(analysis->audioPlayer), "down.mp3");

    r = frame(turned(ChallengeStep::down));
    EXPECT_TRUE(r.captureImage);
    EXPECT_EQ(r.step, 3);
    EXPECT_EQ(state(), State::FinalFaceCenter);

    // The final centring: photo 4. The text is not touched on that frame.
    r = frame(centred());
    EXPECT_TRUE(r.captureImage);
    EXPECT_EQ(r.step, 4);
    EXPECT_EQ(r.shouldGenerateNewChallenge, false);
    EXPECT_EQ(state(), State::CaptureImage);
    EXPECT_EQ(text->text(), faceForward);
    EXPECT_EQ(arrow->alpha(), 0.0);
    EXPECT_FALSE(arrow->isAnimating());

    // Afterwards one-face frames only count.
    const qint64 counted = analysis->faceCounter;
    for (const auto& faces : {centred(), turned(ChallengeStep::right), offCentre()}) {
        r = frame(faces);
        EXPECT_FALSE(r.captureImage);
        EXPECT_EQ(r.step, 4);
        EXPECT_EQ(state(), State::CaptureImage);
    }
    EXPECT_EQ(analysis->faceCounter, counted + 3);
    EXPECT_EQ(text->text(), faceForward);
    // A complete run sends no challenge request.
    expectRequestCountStays(0);
}

TEST_F(LivenessAnalysis, AWrongTurnFailsEveryFrameItIsHeldButKeepsTheState)
{
    // With right, up, left asked, otherThan gives left, left and right. The second case is a yaw
    // turn against an asked pitch turn.
    for (State turn : {State::FirstChallenge, State::SecondChallenge, State::ThirdChallenge}) {
        SCOPED_TRACE(testing::PrintToString(turn));
        start({"right", "up", "left"});
        advanceTo(turn);
        const ChallengeStep asked = analysis->StateMachine->getActualChallenge(turn);
        const std::optional<qint64> stepBefore = analysis->step;
        const QString instruction = text->text();

        // Holding the wrong turn for two frames: each frame fails again, raises the flag, resets
        // the counter and leaves the state, the text and the arrow as they were.
        for (int held = 0; held < 2; ++held) {
            const Result r = frame(turned(otherThan(asked)));
            EXPECT_EQ(r.shouldGenerateNewChallenge, true);
            EXPECT_FALSE(r.captureImage);
            EXPECT_EQ(r.step, stepBefore);
            EXPECT_EQ(analysis->challengeStatus, ChallengeStatus::failure);
            EXPECT_EQ(analysis->faceCounter, 0);
            EXPECT_EQ(state(), turn);
            EXPECT_EQ(text->text(), instruction);
            EXPECT_TRUE(arrow->isAnimating());
            EXPECT_EQ(arrow->alpha(), 1.0);
        }
        // The flag lives for one answer only.
        Result r = frame(one(0, 10));
        EXPECT_EQ(r.shouldGenerateNewChallenge, false);
        // Until the camera screen replaces the analysis, a right turn still counts.
        r = frame(turned(asked));
        EXPECT_TRUE(r.captureImage);
        // The step before is 0, 1 or 2 for the three turn states, so a right turn answers 1, 2 or
        // 3.
        EXPECT_EQ(r.step, stepBefore.value_or(0) + 1);
        EXPECT_NE(state(), turn);
    }
}

TEST_F(LivenessAnalysis, ALostFaceHidesTheArrowUntilTheTurnSucceeds)
{
    start({"right", "up", "left"});
    reachFirstTurn();
    ASSERT_TRUE(arrow->isAnimating());

    frame(none());
    EXPECT_EQ(state(), State::FirstChallenge);
    EXPECT_EQ(arrow->alpha(), 0.0);
    EXPECT_TRUE(arrow->isAnimating()) << "hidden, not stopped";
    EXPECT_EQ(text->text(), noFace);
    EXPECT_EQ(outline->strokeColor(), QColor(0, 0, 0));

    // The face is back, no turn yet: nothing of that changes.
    frame(one(0, 10));
    EXPECT_EQ(arrow->alpha(), 0.0);
    EXPECT_EQ(text->text(), noFace);
    EXPECT_EQ(outline->strokeColor(), QColor(0, 0, 0));

    // Only a successful turn restores the "face forward" text and the green outline.
    const Result r = frame(turned(ChallengeStep::right));
    EXPECT_TRUE(r.captureImage);
    EXPECT_EQ(text->text(), faceForward);
    EXPECT_EQ(outline->strokeColor(), QColor(0, 255, 0));
}

// -------------------------------------------------------------- audio modes

TEST_F(LivenessAnalysis, OnlyDisableSilencesThePrompts)
{
    struct Trace {
        QStringList texts;
        QList<QList<QImage>> arrows;
        QStringList prompts;
    };
    // Walks one whole challenge in the given audio mode: six centred frames, then a turn and a
    // centring for each direction. It records the text and the arrow pictures after each frame and
    // the file of every new player.
    auto walk = [&](AudioConfiguration audio) {
        Trace trace;
        start({"up", "left", "down"}, audio);
        // The views outlive each walk, so they are cleared to keep one walk's leftovers out of the
        // next walk's trace.
        arrow->setAnimationImages({});
        text->setText("");
        QList<std::vector<vision::Face>> script;
        for (int i = 0; i < 6; ++i)
            script.append(centred());
        script += {turned(ChallengeStep::up), centred(), turned(ChallengeStep::left), centred(),
                   turned(ChallengeStep::down), centred()};
        std::shared_ptr<AudioPlayer> last = analysis->audioPlayer;
        for (const auto& faces : script) {
            frame(faces);
            trace.texts.append(text->text());
            trace.arrows.append(arrow->animationImages());
            // A prompt shows up as a new player object, and each must have been played exactly
            // once.
            if (analysis->audioPlayer != last) {
                last = analysis->audioPlayer;
                EXPECT_EQ(last->playCount(), 1);
                trace.prompts.append(promptOf(last));
            }
        }
        EXPECT_EQ(state(), State::CaptureImage);
        return trace;
    };

    const Trace enabled = walk(AudioConfiguration::Enable);
    EXPECT_EQ(enabled.prompts, (QStringList{"up.mp3", "center.mp3", "left.mp3", "center.mp3", "down.mp3", "center.mp3"}));

    const Trace accessible = walk(AudioConfiguration::Accessibility);
    // Accessibility plays the same prompts as Enable.
    EXPECT_EQ(accessible.prompts, enabled.prompts);

    const Trace silent = walk(AudioConfiguration::Disable);
    EXPECT_TRUE(silent.prompts.isEmpty());
    // With Disable, firstPlayer is never replaced and never played.
    EXPECT_EQ(analysis->audioPlayer, firstPlayer);
    EXPECT_EQ(firstPlayer->playCount(), 0);

    // Texts and arrows are the same in all three modes; only the sound differs.
    for (const Trace* other : {&accessible, &silent}) {
        EXPECT_EQ(other->texts, enabled.texts);
        EXPECT_EQ(other->arrows, enabled.arrows);
    }
}

// ------------------------------------------------------- missing resources

TEST_F(LivenessAnalysis, AMissingBundleOrPromptSkipsTheSoundAndTheInstructionText)
{
    // The real library bundle, from which variants missing single resources are made.
    auto library = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
    const struct {
        const char* what;
        std::shared_ptr<Bundle> bundle;
        AudioConfiguration audio;
        QString textAfterSetup;     // after the first direction is asked
        QString promptAfterSetup;   // file of the player then
        bool arrowAnimates;
        QString promptAfterTurn;    // file of the player after the first turn
    } cases[] = {
        {"no bundle", nullptr, AudioConfiguration::Enable, faceForward, "", false, ""},
        {"no bundle, sound off", nullptr, AudioConfiguration::Disable, turnUp, "", false, ""},
        {"no prompt for the direction", library->withoutResources({"up.mp3"}), AudioConfiguration::Enable,
         faceForward, "", true, "center.mp3"},
        {"no center prompt", library->withoutResources({"center.mp3"}), AudioConfiguration::Enable, turnUp,
         "up.mp3", true, "up.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null bundle stands for "no bundle" in the first two cases. Each case unregisters its
        // bundle at the end.
        Bundle::registerBundle(Bundle::libraryIdentifier, c.bundle);
        start({"up", "left", "down"}, c.audio);
        reachFirstTurn();
        EXPECT_EQ(state(), State::FirstChallenge);
        EXPECT_EQ(text->text(), c.textAfterSetup);
        EXPECT_EQ(promptOf(analysis->audioPlayer), c.promptAfterSetup);
        EXPECT_EQ(arrow->isAnimating(), c.arrowAnimates);
        // The arrow is shown even when it has no pictures to animate.
        EXPECT_EQ(arrow->alpha(), 1.0);

        const Result r = frame(turned(ChallengeStep::up));
        EXPECT_TRUE(r.captureImage);
        EXPECT_EQ(text->text(), faceForward) << "the turn's text does not depend on the sound";
        EXPECT_EQ(promptOf(analysis->audioPlayer), c.promptAfterTurn);
        Bundle::unregisterBundle(Bundle::libraryIdentifier);
    }
}

TEST_F(LivenessAnalysis, APromptThatCannotBePlayedIsPrintedAndTheOldPlayerStays)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The pictures and the center prompt are copied from the Qt resources; up.mp3 is replaced
    // below by an HTML text that is not audio.
    for (const QString name : {"up.png", "up_fwd.png", "center.mp3"})
        ASSERT_TRUE(QFile::copy(":/VorqIosFaceRecon/" + name, folder.filePath(name)));
    QFile broken(folder.filePath("up.mp3"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<html>not a sound</html>");
    broken.close();
    Bundle::registerBundle(Bundle::libraryIdentifier, std::make_shared<Bundle>(Bundle::libraryIdentifier, folder.path()));

    start({"up", "left", "down"});
    reachFirstTurn();
    // The unplayable prompt leaves firstPlayer in place and prints exactly one console line that
    // names the file and the reason.
    EXPECT_EQ(analysis->audioPlayer, firstPlayer);
    EXPECT_EQ(text->text(), turnUp) << "the text is still set";
    EXPECT_TRUE(arrow->isAnimating());
    const QStringList printed = consoleLines();
    ASSERT_EQ(printed.size(), 1);
    EXPECT_TRUE(printed.first().contains("up.mp3"));
    EXPECT_TRUE(printed.first().contains("not an audio file"));
}

// ------------------------------------------------------------ interface objects

TEST_F(LivenessAnalysis, ViewsTheScreenDeletedAreLeftAlone)
{
    start();
    // The QPointers go null, and the analysis must keep working without its text and arrow views
    // while still updating the outline.
    delete text.data();
    delete arrow.data();
    reachFirstTurn();
    const Result r = frame(turned(ChallengeStep::up));
    EXPECT_TRUE(r.captureImage);
    EXPECT_EQ(outline->strokeColor(), QColor(0, 255, 0));
}

TEST_F(LivenessAnalysis, LivenessModeNeedsAChallenge)
{
    // Liveness mode without a challenge throws ImageAnalysisError; manual mode accepts a null
    // challenge.
    EXPECT_THROW(ImageAnalysis::create(outline, firstPlayer, text, arrow, configuration(true, AudioConfiguration::Enable), nullptr),
                 ImageAnalysisError);
    EXPECT_NO_THROW(ImageAnalysis::create(outline, firstPlayer, text, arrow, configuration(false, AudioConfiguration::Enable), nullptr));
}

// --------------------------------------------------- own challenge requests

TEST_F(LivenessAnalysis, LostFacesAskForANewChallengeOnlyAfterAJudgedTurn)
{
    start({"up", "left", "down"});
    // Nothing judged yet: the status is pending, so no request.
    repeat(3, none());
    repeat(6, centred());
    ASSERT_EQ(state(), State::FirstChallenge);
    frame(none());
    EXPECT_EQ(analysis->challengeStatus, ChallengeStatus::pending);
    expectRequestCountStays(0);

    // One judged turn frame, then the face is lost: exactly one request.
    frame(one(0, 10));
    EXPECT_EQ(analysis->challengeStatus, ChallengeStatus::in_progress);
    frame(none());
    EXPECT_EQ(analysis->challengeStatus, ChallengeStatus::pending);
    ASSERT_TRUE(service.waitForRequests(1, 10000));
    repeat(3, none());
    expectRequestCountStays(1);

    // The request posts to the challenge path with the configuration's token as the mobile_token
    // header and its session id in the JSON body.
    const RecordedRequest request = service.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/face_recognition/mobile/challenge");
    EXPECT_EQ(request.headerValues("mobile_token"), QStringList{"token-123"});
    EXPECT_EQ(request.json().value("source").toObject().value("session_id").toString(), "session-1");
}

TEST_F(LivenessAnalysis, AnOwnAnswerRestartsTheMachineKeepingStepAndCounter)
{
    // The service answers with a new challenge whose first direction is down.
    service.setAnswer(FaceServiceRoute::Challenge,
                      ScriptedAnswer::withStatus(200, R"({"challenge_key":"second-key","status":"created",
                          "settings":{"directions":["down","right","up"],"challenge_type":"head"}})"));
    start({"up", "left", "down"});
    reachFirstTurn();
    Result r = frame(turned(ChallengeStep::up));
    ASSERT_EQ(r.step, 1);
    ASSERT_EQ(state(), State::MiddleFaceCenter);

    // The face is lost after a judged turn: the analysis asks on its own.
    frame(none());
    ASSERT_TRUE(service.waitForRequests(1, 10000));
    // Faces seen before the answer arrives still count.
    repeat(3, offCentre());
    // Once the answer replaces the challenge, the machine restarts at StartFaceCenter with the new
    // directions. The counter keeps the three frames seen meanwhile, the step stays 1 and the
    // status is pending again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return analysis->challenge->challengeKey == "second-key"; }, 10000));
    EXPECT_EQ(state(), State::StartFaceCenter);
    EXPECT_EQ(analysis->StateMachine->FirstChallenge, ChallengeStep::down);
    EXPECT_EQ(analysis->faceCounter, 3);
    EXPECT_EQ(analysis->step, 1);
    EXPECT_EQ(analysis->challengeStatus, ChallengeStatus::pending);

    // The next answer carries the new challenge and the old step.
    r = frame(offCentre());
    EXPECT_EQ(r.challenge->challengeKey, "second-key");
    EXPECT_EQ(r.step, 1);
    // This is the fifth one-face frame since the loss.
    frame(offCentre());
    EXPECT_EQ(state(), State::StartFaceCenter);
    // Six one-face frames since the loss: the first centred one completes.
    frame(centred());
    EXPECT_EQ(state(), State::FirstChallenge);
    EXPECT_EQ(text->text(), turnDown);
    r = frame(turned(ChallengeStep::down));
    EXPECT_TRUE(r.captureImage);
    EXPECT_EQ(r.step, 1);
}

TEST_F(LivenessAnalysis, AfterTheLastPhotoALostFaceStillAsksForANewChallenge)
{
    start({"up", "left", "down"});
    // The status is success from the last judged turn, so a loss after the last photo still counts
    // as following a judged turn.
    advanceTo(State::CaptureImage);
    EXPECT_EQ(analysis->challengeStatus, ChallengeStatus::success);
    frame(none());
    EXPECT_EQ(text->text(), noFace);
    EXPECT_EQ(arrow->alpha(), 0.0);
    ASSERT_TRUE(service.waitForRequests(1, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return analysis->challenge != challenge; }, 10000));
    EXPECT_EQ(state(), State::StartFaceCenter);
    // The restart keeps the step at 4.
    EXPECT_EQ(analysis->step, 4);
}

TEST_F(LivenessAnalysis, AFailedOwnRequestChangesNothing)
{
    const struct {
        const char* what;
        ScriptedAnswer answer;
        // A null entry means the case must leave the system log empty.
        const char* logged; // start of the system-log line, or nullptr
    } cases[] = {
        {"refused with a failure body", ScriptedAnswer::withStatus(500, R"({"image_status":"invalid"})"), nullptr},
        {"refused with a body that is no JSON", ScriptedAnswer::withStatus(403, "<html>forbidden</html>"),
         "JSON parsing failed: "},
        {"connection closed without an answer", ScriptedAnswer::closed(), nullptr},
        {"accepted with an answer that does not decode", ScriptedAnswer::withStatus(200, R"({"challenge_key":"x"})"),
         "JSON parsing failed: "},
        {"accepted with only two directions",
         ScriptedAnswer::withStatus(200, R"({"challenge_key":"short","status":"created",
             "settings":{"directions":["up","down"],"challenge_type":"head"}})"),
         "JSON parsing failed: dataCorrupted \"settings.directions\": 2 entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests are cleared for each case so that the counts start at zero.
        service.clearRequests();
        service.setAnswer(FaceServiceRoute::Challenge, c.answer);
        {
            std::lock_guard lock(linesMutex);
            lines.clear();
        }
        start({"up", "left", "down"});
        reachFirstTurn();
        frame(one(0, 10)); // judged: in progress
        frame(none());
        ASSERT_TRUE(service.waitForRequests(1, 10000));
        // The answer must be fully handled before the checks below.
        waitForRequestsToSettle();

        // A failed request leaves the challenge and the state alone; the status is pending because
        // of the loss, not because of the answer.
        EXPECT_EQ(analysis->challenge, challenge);
        EXPECT_EQ(state(), State::FirstChallenge);
        EXPECT_EQ(analysis->challengeStatus, ChallengeStatus::pending);
        const QStringList logged = systemLogLines();
        if (c.logged) {
            ASSERT_EQ(logged.size(), 1);
            EXPECT_TRUE(logged.first().startsWith(c.logged)) << logged.first().toStdString();
            // The line must go on past the prefix with the reason.
            EXPECT_GT(logged.first().size(), QString(c.logged).size()) << "the line says why";
        } else {
            EXPECT_TRUE(logged.isEmpty()) << logged.join("\n").toStdString();
        }

        const qsizetype sent = service.requests().size();
        EXPECT_EQ(sent, 1);

        // Still pending: another lost frame asks nothing, until a turn is judged again.
        frame(none());
        expectRequestCountStays(sent);
        frame(one(0, 10));
        frame(none());
        // A new judged turn followed by a loss sends a second request, which is allowed to settle
        // so that the next case starts with nothing pending.
        ASSERT_TRUE(service.waitForRequests(sent + 1, 10000));
        waitForRequestsToSettle();
    }
}
