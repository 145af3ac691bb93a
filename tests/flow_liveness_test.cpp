// Whole liveness runs through the real screens: the entry controller, the
// camera screen on a scripted front camera, the scripted face detector held
// in the poses a user would take, and the local face service.
#include "support/FlowHarness.h"
#include "support/FlowDelegate.h"

#include "models/ChallengeObject.h"
#include "platform/ui/TextView.h"
#include "viewControllers/CapturePictureViewController.h"
#include "viewControllers/ErrorViewController.h"
#include "viewControllers/SuccessViewController.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace vorq;
using namespace vorq::test;

namespace {

QString challengeBody(const QString& key, const QStringList& directions)
{
    return QStringLiteral(R"({"challenge_key":"%1","settings":{"directions":["%2","%3","%4"],"challenge_type":"head_movement"},"status":"created"})")
        .arg(key, directions.at(0), directions.at(1), directions.at(2));
}

class LivenessFlow : public ::testing::Test {
protected:
    // Presents the flow of a liveness controller without the introduction.
    void start(bool showSuccessScreen = true)
    {
        // The camera screen must be on top as soon as present returns, because topAs fetches it
        // here. The first configuration flag is true in this fixture and false in the manual one.
        controller = flow.controller(flow.configuration(true, false, showSuccessScreen));
        controller->setDelegate(delegate);
        flow.host->present(controller->getViewController(), false);
        // The camera screen is kept for the whole test, even once other screens cover it. Later
        // checks read its challenge, step, result and widgets through this pointer.
        camera = flow.topAs<CapturePictureViewController>();
        ASSERT_TRUE(camera);
    }

    // The overlay text is compared with turnInstruction to learn which turn the screen is asking
    // for.
    QString instruction() const { return FlowHarness::text(*camera, QStringLiteral("OverlayLabel")); }
    // The class of the screen on display, for readable failures.
    std::string topName() const { return flow.top() ? flow.top()->metaObject()->className() : "none"; }

    // The user faces the camera, waits for the asked turn and makes it,
    // three times, then faces the camera again for the final photo.
    void turnThroughChallenge()
    {
        // Counting the photos already sent keeps the final wait relative. Three turns plus the
        // centred final photo must add exactly four challenge images.
        const qsizetype photosBefore = flow.requests(FaceServiceRoute::ChallengeImage).size();
        makeTurns(0, 3);
        // makeTurns reports failures with ASSERT, which only returns from makeTurns itself; this
        // check stops turnThroughChallenge as well.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // Facing the camera after the third turn is the pose that takes the fourth photo.
        flow.setPose(centredFace());
        ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::ChallengeImage, photosBefore + 4)) << "no final photo";
    }

    // Turns `first` to `last` - 1 of the challenge (0 to 3), each with its
    // photo sent; the user then keeps the last turn.
    void makeTurns(int first, int last)
    {
        // Subtracting first gives the count as it stood before turn 0, so turn t waits for
        // photosBefore + t + 1 photos. For example, makeTurns(2, 3) after two photos gives
        // photosBefore = 0, and turn 2 waits for 3 photos.
        const qsizetype photosBefore = flow.requests(FaceServiceRoute::ChallengeImage).size() - first;
        for (int turn = first; turn < last; ++turn) {
            // Each turn starts from a centred face, the pose a user holds while reading the next
            // instruction.
            flow.setPose(centredFace());
            std::optional<ChallengeStep> asked;
            // The wanted step is read from the challenge the screen holds rather than assumed,
            // since the service chooses the three directions. The wait passes only once the
            // overlay shows the instruction for this turn's step.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    // The challenge is still null while the first challenge request has no answer.
                    const std::shared_ptr<ChallengeObject> challenge = camera->currentChallenge();
                    if (!challenge)
                        return false;
                    const ChallengeStep steps[] = {challenge->firstChallenge, challenge->secondChallenge,
                                                   challenge->thirdChallenge};
                    if (instruction() != turnInstruction(steps[turn]))
                        return false;
                    // asked is set only when the wait passes, so the dereference below never meets
                    // an empty optional.
                    asked = steps[turn];
                    return true;
                },
                10000))
                << "turn " << turn << " was never asked for; the text reads " << instruction().toStdString();
            // Turning the scripted face the asked way completes the step. The wait below expects
            // exactly one more photo for it.
            flow.setPose(turnedFace(*asked));
            ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::ChallengeImage, photosBefore + turn + 1))
                << "no photo for turn " << turn;
        }
    }

    // Describes the waiting-for-verdict state: spinner and loading text shown, and back button
    // hidden so the user cannot leave mid-run.
    bool loadingStateShown() const
    {
        auto* indicator = FlowHarness::widget<QWidget>(*camera, QStringLiteral("activityIndicator"));
        auto* loading = FlowHarness::widget<QWidget>(*camera, QStringLiteral("loadingTextLabel"));
        auto* back = FlowHarness::widget<QWidget>(*camera, QStringLiteral("backButton"));
        return indicator->isVisible() && loading->isVisible() && !back->isVisible();
    }

    // Holds the scripted camera, detector, local face service and host for one test; each test
    // gets a fresh one.
    FlowHarness flow;
    // Records each result handed to the delegate, so tests can check that none left before the
    // user confirmed it.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VorqIosFaceRecognitionController> controller;
    // Set by start and null before it.
    std::shared_ptr<CapturePictureViewController> camera;
};

} // namespace

TEST_F(LivenessFlow, RunEndsOnTheSuccessScreenAndHandsTheVerdictToTheDelegate)
{
    start();
    // The first challenge request goes out when the camera screen opens, before any pose is set.
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::Challenge, 1));
    turnThroughChallenge();
    // After the final photo the screen shows its loading state while it waits before asking for
    // the verdict.
    EXPECT_TRUE(QTest::qWaitFor([&] { return loadingStateShown(); }, FlowHarness::scaledTimeout(5000)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !flow.camera->isStreaming(); }, FlowHarness::scaledTimeout(5000)))
        << "the camera still runs after the final photo";

    // Steps 1 to 3 travel compressed, step 4 at full size; every photo
    // carries the challenge's key.
    const QList<RecordedRequest> photos = flow.requests(FaceServiceRoute::ChallengeImage);
    // Four photos: one per turn and one final centred photo.
    ASSERT_EQ(photos.size(), 4);
    ASSERT_TRUE(camera->currentChallenge());
    // The key is read after the run; every photo must have carried this same key.
    const QString key = camera->currentChallenge()->challengeKey;
    for (int index = 0; index < 4; ++index) {
        // step_number counts from 1, so index 0 is step 1 and index 3 is the final step 4.
        EXPECT_EQ(photos[index].json().value("step_number").toInteger(), index + 1);
        EXPECT_EQ(photos[index].challengeKey, key);
    }

    // The verdict request follows the final photo's answer only after a wait of about three
    // seconds, hence the 8000 ms limit.
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::ChallengeVerdict, 1, 8000));
    ASSERT_TRUE(flow.waitForTop<SuccessViewController>());
    // isVisibleTo checks that the camera screen itself hid its spinner. Plain isVisible would read
    // false anyway while the success screen covers it.
    EXPECT_FALSE(FlowHarness::widget<QWidget>(*camera, QStringLiteral("activityIndicator"))->isVisibleTo(camera->view()));
    EXPECT_TRUE(delegate->events().isEmpty()) << "the result left before the user confirmed it";

    // Pressing next on the success screen is the confirmation. Exactly one finished event must
    // follow it.
    ASSERT_TRUE(FlowHarness::click(*flow.top(), QStringLiteral("nextButton")));
    ASSERT_EQ(delegate->events().size(), 1);
    const RecordingDelegate::Event event = delegate->events().first();
    EXPECT_EQ(event.kind, RecordingDelegate::Event::Kind::finished);
    ASSERT_TRUE(event.results.FaceRecognitionKey);
    // Only the prefix of the key is checked, because the service chooses the rest.
    EXPECT_TRUE(event.results.FaceRecognitionKey->startsWith("image")) << event.results.FaceRecognitionKey->toStdString();
    EXPECT_EQ(event.results.ImageStatus, QString("approved"));
}

TEST_F(LivenessFlow, WrongTurnAsksForANewChallengeAndTheRunGoesOnWithIt)
{
    // Only the first challenge answer is scripted, keyed "first" with up as its first turn. Any
    // later challenge request gets the service's default answer with another key.
    flow.service.enqueueAnswer(FaceServiceRoute::Challenge,
                               ScriptedAnswer::withStatus(200, challengeBody("first", {"up", "left", "down"}).toUtf8()));
    start();
    flow.setPose(centredFace());
    // Waits until the screen asks for up, the first scripted direction.
    ASSERT_TRUE(QTest::qWaitFor([&] { return instruction() == turnInstruction(ChallengeStep::up); }, FlowHarness::scaledTimeout(10000)));
    // Asked to turn up, the user turns down.
    flow.setPose(turnedFace(ChallengeStep::down));
    // The wrong turn must send a second challenge request rather than a photo.
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::Challenge, 2));
    // Waits until the new challenge has replaced the one keyed "first".
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return camera->currentChallenge() && camera->currentChallenge()->challengeKey != "first"; }, FlowHarness::scaledTimeout(10000)));
    EXPECT_TRUE(flow.requests(FaceServiceRoute::ChallengeImage).isEmpty()) << "a failed turn took a photo";
    EXPECT_EQ(flow.top(), camera) << "a failed turn left the camera screen";

    // Facing the camera again, the requests stop; every frame of the wrong
    // turn asked for one, and all of them are answered before going on.
    flow.setPose(centredFace());
    // -1 can never equal a real count, so the first poll never passes.
    qsizetype asked = -1;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll waits 300 ms. The wait passes when two polls in a row see the same number
            // of challenge requests.
            QTest::qWait(300);
            const qsizetype now = flow.requests(FaceServiceRoute::Challenge).size();
            // std::exchange stores the new count and returns the old one for the comparison.
            return std::exchange(asked, now) == now;
        },
        10000));

    // The whole run then goes on with the replacement challenge.
    turnThroughChallenge();
    ASSERT_TRUE(flow.waitForTop<SuccessViewController>(10000));
    // No photo may carry the key of the discarded challenge.
    for (const RecordedRequest& photo : flow.requests(FaceServiceRoute::ChallengeImage))
        EXPECT_NE(photo.challengeKey, "first");
}

TEST_F(LivenessFlow, TwoAnswersAtTheFinalStepAskForTheVerdictOnce)
{
    start();
    // The answer to photo 3 is held until photo 4 has arrived, so both
    // answers come while the screen is at the final step, in either order;
    // only the first may start the timer.
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer{});
    // Queued answers are used by the photos in order; photos 1 and 2 get default answers.
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer{});
    // Photo 3's answer waits until four challenge-image requests have arrived.
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage,
                               ScriptedAnswer::heldUntilRequests(FaceServiceRoute::ChallengeImage, 4));
    turnThroughChallenge();
    // The clock starts once photo 4 has been received, which is when turnThroughChallenge returns.
    QElapsedTimer sincePhoto4;
    sincePhoto4.start();
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::ChallengeVerdict, 1, 8000));
    // The screen's wait starts no earlier than this clock, so its three seconds must have passed.
    // The 2900 ms bound leaves 100 ms of slack for timer granularity.
    EXPECT_GE(sincePhoto4.elapsed(), 2900) << "the verdict was asked for before the 3-second wait";
    ASSERT_TRUE(flow.waitForTop<SuccessViewController>());
    // Long enough for a second timer started by the late answer.
    QTest::qWait(2500);
    // Only one verdict request, whichever answer arrived first.
    EXPECT_EQ(flow.requests(FaceServiceRoute::ChallengeVerdict).size(), 1);
}

namespace {

// One verdict failure case: the service's answer, plus the title and text the error screen must
// show for it.
struct VerdictFailure {
    const char* name;
    ScriptedAnswer answer;
    const char* title;
    const char* text;
};

// gtest finds this PrintTo through argument-dependent lookup and prints the case name instead of
// the struct's bytes.
void PrintTo(const VerdictFailure& failure, std::ostream* os) { *os << failure.name; }

// Runs the liveness fixture once for each value in the matching instantiation below.
class VerdictFailures : public LivenessFlow, public ::testing::WithParamInterface<VerdictFailure> {};

} // namespace

TEST_P(VerdictFailures, OpenTheErrorScreenWithTheFailureRulesValues)
{
    const VerdictFailure& failure = GetParam();
    // Only the verdict route is scripted. Challenge and photo answers stay the service's defaults,
    // so the run reaches the verdict.
    flow.service.setAnswer(FaceServiceRoute::ChallengeVerdict, failure.answer);
    start();
    turnThroughChallenge();
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::ChallengeVerdict, 1, 8000));
    ASSERT_TRUE(flow.waitForTop<ErrorViewController>());
    auto error = flow.top();
    EXPECT_EQ(FlowHarness::text(*error, "titleLabel"), QString::fromUtf8(failure.title));
    EXPECT_EQ(FlowHarness::text(*error, "fullTextLabel"), QString::fromUtf8(failure.text));
    // The error screen must not leave the camera screen in its loading state.
    EXPECT_FALSE(loadingStateShown());

    // Try again: back on the camera screen, which asks for a fresh challenge.
    const qsizetype challenges = flow.requests(FaceServiceRoute::Challenge).size();
    // On the error screen, next is the try-again action.
    ASSERT_TRUE(FlowHarness::click(*error, "nextButton"));
    ASSERT_TRUE(flow.waitForTop<CapturePictureViewController>());
    // Trying again must send exactly one more challenge request than before.
    EXPECT_TRUE(flow.waitForRequests(FaceServiceRoute::Challenge, challenges + 1));
    // The back button is visible again, so the loading state has been cleared.
    EXPECT_TRUE(FlowHarness::widget<QWidget>(*camera, "backButton")->isVisible());
}

// Each value pairs a verdict answer with the expected title and text. 401 and 403 expect the same
// values despite different bodies, while the 400 case's text follows its image status. The lambda
// names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    CameraScreen, VerdictFailures,
    ::testing::Values(
        VerdictFailure{"NoAnswer", ScriptedAnswer::closed(), "Sem conexão...",
                       "Por favor, reconecte a internet e tente novamente."},
        VerdictFailure{"Status401", ScriptedAnswer::withStatus(401, R"({"image_status":"brightness_problem"})"),
                       "Token inválido...", "Por favor, verifique seu mobile token e tente novamente."},
        VerdictFailure{"Status403", ScriptedAnswer::withStatus(403, "forbidden"), "Token inválido...",
                       "Por favor, verifique seu mobile token e tente novamente."},
        VerdictFailure{"Status400WithFailureBody",
                       ScriptedAnswer::withStatus(400, R"({"image_status":"brightness_problem"})"),
                       "Houve um problema na captura...", "Procure um lugar com uma iluminação melhor!"},
        VerdictFailure{"NotJson", ScriptedAnswer::withStatus(404, "<html>not found</html>"), "Qualidade de Foto Ruim",
                       "Retire óculos, bonés e quaisquer outros adereços que cubram o rosto. Procure um local iluminado."},
        VerdictFailure{"VerdictNotSuccess",
                       ScriptedAnswer::withStatus(200, R"({"challenge_key":"k","image_key":"img-9","settings":{"directions":["up","up","up"],"challenge_type":"head_movement"},"status":"Success","image_status":"passed_on_test"})"),
                       "Houve um problema na captura...",
                       "Falha ao realizar os desafios. Realize os movimentos lentamente."},
        // An answer the screen cannot read must not leave it on the spinner.
        VerdictFailure{"UndecodableVerdict", ScriptedAnswer::withStatus(200, R"({"status":"success"})"),
                       "Houve um problema no inesperado...", "Verifique sua conexão com a internet e tente novamente."}),
    [](const ::testing::TestParamInfo<VerdictFailure>& info) { return std::string(info.param.name); });

namespace {

// One failure of the challenge request, and the error title it must produce.
struct ChallengeFailure {
    const char* name;
    ScriptedAnswer answer;
    const char* title;
};

void PrintTo(const ChallengeFailure& failure, std::ostream* os) { *os << failure.name; }

// Runs the liveness fixture once for each challenge failure listed below.
class ChallengeFailures : public LivenessFlow, public ::testing::WithParamInterface<ChallengeFailure> {};

} // namespace

TEST_P(ChallengeFailures, OpenTheErrorScreenAndTryAgainAsksAnew)
{
    // Only the first challenge request fails; the retry gets the default answer.
    flow.service.enqueueAnswer(FaceServiceRoute::Challenge, GetParam().answer);
    start();
    ASSERT_TRUE(flow.waitForTop<ErrorViewController>());
    EXPECT_EQ(FlowHarness::text(*flow.top(), "titleLabel"), QString::fromUtf8(GetParam().title));
    // Without a challenge the camera must not stream at all.
    EXPECT_FALSE(flow.camera->isStreaming()) << "the camera started without a challenge";

    ASSERT_TRUE(FlowHarness::click(*flow.top(), "nextButton"));
    ASSERT_TRUE(flow.waitForTop<CapturePictureViewController>());
    // The second challenge request comes from trying again.
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::Challenge, 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return flow.camera->isStreaming(); }, FlowHarness::scaledTimeout(10000)))
        << "the fresh challenge did not start the camera";
}

// The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    CameraScreen, ChallengeFailures,
    ::testing::Values(
        // Without a status the error screen reads 500: the unexpected problem.
        ChallengeFailure{"NoStatus", ScriptedAnswer::closed(), "Houve um problema no inesperado..."},
        // 503 without an image status: the error screen's default row.
        ChallengeFailure{"Status503", ScriptedAnswer::withStatus(503, "busy"), "Qualidade de Foto Ruim"}),
    [](const ::testing::TestParamInfo<ChallengeFailure>& info) { return std::string(info.param.name); });

TEST_F(LivenessFlow, UndecodableAnswerToTheFinalPhotoLeadsToTheErrorScreen)
{
    start();
    // Every photo's answer is unreadable: a readable answer to photo 3 that
    // arrives after photo 4 was taken would start the verdict timer itself.
    for (int photo = 0; photo < 4; ++photo)
        flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer::withStatus(200, "[]"));
    turnThroughChallenge();
    ASSERT_TRUE(flow.waitForTop<ErrorViewController>());
    EXPECT_EQ(FlowHarness::text(*flow.top(), "titleLabel"), QString("Houve um problema no inesperado..."));
    // The decode failure is logged with this prefix, which the harness can search for.
    EXPECT_TRUE(flow.hasLineContaining("JSON parsing failed: "));
    // The run ends on the final photo's decode failure without asking for the verdict.
    EXPECT_TRUE(flow.requests(FaceServiceRoute::ChallengeVerdict).isEmpty());
}

TEST_F(LivenessFlow, LateUnreadableAnswerToAnEarlierPhotoDoesNotEndTheRun)
{
    start();
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer{});
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer{});
    // Photo 3's unreadable answer comes once photo 4 has arrived, and
    // (almost always) before photo 4's answer; the run goes on either way.
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage,
                               ScriptedAnswer::heldUntilRequests(FaceServiceRoute::ChallengeImage, 4, "[]"));
    // Photo 4's answer is delayed, so photo 3's held answer usually arrives first.
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer::delayed(1.0));
    turnThroughChallenge();
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::ChallengeVerdict, 1, 8000));
    ASSERT_TRUE(flow.waitForTop<SuccessViewController>());
    // Photo 3's parse failure was logged but did not end the run.
    EXPECT_TRUE(flow.hasLineContaining("JSON parsing failed: "));
}

TEST_F(LivenessFlow, FailedUploadOfTheFinalPhotoStillAsksForTheVerdict)
{
    start();
    for (int photo = 0; photo < 3; ++photo)
        flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer{});
    // Photo 4 alone gets status 409; the run must still ask for the verdict.
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer::withStatus(409, "{}"));
    turnThroughChallenge();
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::ChallengeVerdict, 1, 8000));
    ASSERT_TRUE(flow.waitForTop<SuccessViewController>());
}

TEST_F(LivenessFlow, WithoutSuccessScreenTheResultLeavesWhenTheVerdictArrives)
{
    // With showSuccessScreen false, the delegate receives the result when the verdict arrives,
    // without waiting for next.
    start(false);
    turnThroughChallenge();
    ASSERT_TRUE(flow.waitForTop<SuccessViewController>(10000));
    // The success screen is still shown, but the single event has already arrived.
    ASSERT_EQ(delegate->events().size(), 1);
    EXPECT_EQ(delegate->events().first().results.ImageStatus, QString("approved"));
}

namespace {

// Builds a readable photo answer carrying the given image key and step. For example,
// photoAnswer("image-of-photo-3", 3) sets image_key to image-of-photo-3 and step_number to 3.
QByteArray photoAnswer(const QString& imageKey, int step)
{
    return QStringLiteral(R"({"challenge_key":"k","image_key":"%1","settings":{"direction":"center","step_number":%2}})")
        .arg(imageKey)
        .arg(step)
        .toUtf8();
}

// Photo 3's answer comes only after the screen has handled photo 4's
// unreadable one.
struct LateAnswerToPhoto3 {
    const char* name;
    // Passed to start.
    bool showSuccessScreen;
    // Held until the test releases it by the name "photo-3".
    ScriptedAnswer photo3Answer;
    // Whether the run must end on the success screen once photo 3's answer is released.
    bool endsOnSuccess;
};

void PrintTo(const LateAnswerToPhoto3& order, std::ostream* os) { *os << order.name; }

class LateAnswersToPhoto3 : public LivenessFlow, public ::testing::WithParamInterface<LateAnswerToPhoto3> {};

} // namespace

TEST_P(LateAnswersToPhoto3, DecideTheRunWhenTheFinalPhotosAnswerIsUnreadable)
{
    const LateAnswerToPhoto3& order = GetParam();
    start(order.showSuccessScreen);
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer{});
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer{});
    // Photo 3's answer is held; photo 4 gets an unreadable body.
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, order.photo3Answer);
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer::withStatus(200, "[]"));
    turnThroughChallenge();
    // Photos 1 and 2 were answered readably: this is photo 4's answer.
    ASSERT_TRUE(flow.waitForLine(QStringLiteral("JSON parsing failed: ")));
    // A short pause so that a wrong reaction to photo 4's failure has time to show.
    QTest::qWait(100);
    EXPECT_EQ(topName(), "vorq::CapturePictureViewController")
        << "the run ended while photo 3's answer could still decide it";
    // The screen keeps its loading state while photo 3's answer can still decide the run.
    EXPECT_TRUE(loadingStateShown());
    EXPECT_TRUE(delegate->events().isEmpty());

    // Photo 3's answer now decides the run.
    flow.service.release(QStringLiteral("photo-3"));
    if (order.endsOnSuccess) {
        ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::ChallengeVerdict, 1, 8000));
        ASSERT_TRUE(flow.waitForTop<SuccessViewController>());
        // The camera screen must present the success screen itself, with no error screen in
        // between.
        EXPECT_TRUE(camera->presentedViewController() == flow.top()) << "another screen came between";
        // With the success screen on, the delegate waits for next; without it, the result has
        // already left.
        if (order.showSuccessScreen) {
            EXPECT_TRUE(delegate->events().isEmpty());
            ASSERT_TRUE(FlowHarness::click(*flow.top(), QStringLiteral("nextButton")));
        }
        ASSERT_EQ(delegate->events().size(), 1);
        EXPECT_EQ(delegate->events().first().kind, RecordingDelegate::Event::Kind::finished);
    } else {
        // Both final answers were unreadable, so the run ends on the error screen.
        ASSERT_TRUE(flow.waitForTop<ErrorViewController>());
        EXPECT_EQ(FlowHarness::text(*flow.top(), "titleLabel"), QString("Houve um problema no inesperado..."));
        // Long enough for a verdict timer that should not have started.
        QTest::qWait(3500);
        EXPECT_TRUE(flow.requests(FaceServiceRoute::ChallengeVerdict).isEmpty());
        EXPECT_TRUE(delegate->events().isEmpty());
        EXPECT_EQ(topName(), "vorq::ErrorViewController");
    }
    // No screen may have been presented twice or over another one.
    EXPECT_FALSE(flow.hasLineContaining(QStringLiteral("cannot present")));
}

// Three releases end on success: a readable answer with and without the success screen, and a
// status 500. Only an unreadable answer to photo 3 as well ends on the error screen.
INSTANTIATE_TEST_SUITE_P(
    CameraScreen, LateAnswersToPhoto3,
    ::testing::Values(
        LateAnswerToPhoto3{"ReadableWithSuccessScreen", true, ScriptedAnswer::heldUntilReleased("photo-3"), true},
        LateAnswerToPhoto3{"ReadableWithoutSuccessScreen", false, ScriptedAnswer::heldUntilReleased("photo-3"), true},
        LateAnswerToPhoto3{"FailedUpload", true, [] {
                               // The held answer's status is overwritten to 500 after
                               // construction. The lambda lets that value sit inside the braced
                               // list.
                               ScriptedAnswer failed = ScriptedAnswer::heldUntilReleased("photo-3", "{}");
                               failed.status = 500;
                               return failed;
                           }(), true},
        LateAnswerToPhoto3{"UnreadableToo", true, ScriptedAnswer::heldUntilReleased("photo-3", "[]"), false}),
    [](const ::testing::TestParamInfo<LateAnswerToPhoto3>& info) { return std::string(info.param.name); });

TEST_F(LivenessFlow, AnswersAfterTheRunEndedOpenNoScreenAndReachNoDelegate)
{
    // The verdict fails and opens the error screen; the answer to photo 3,
    // held until then, must not start a second verdict of the same run.
    start(false);
    // The verdict fails with 400, which opens the error screen.
    flow.service.setAnswer(FaceServiceRoute::ChallengeVerdict, ScriptedAnswer::withStatus(400, R"({"image_status":"brightness_problem"})"));
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer{});
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer{});
    // Photo 3's answer is held until after the run has ended.
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer::heldUntilReleased("photo-3"));
    turnThroughChallenge();
    ASSERT_TRUE(flow.waitForTop<ErrorViewController>(10000));
    flow.service.release(QStringLiteral("photo-3"));
    // The screen logs that it drops the late answer.
    ASSERT_TRUE(flow.waitForLine(QStringLiteral("of a liveness run that has already ended is dropped")));
    // 3500 ms covers the roughly three-second wait before a verdict request.
    QTest::qWait(3500);
    // Still only the first verdict request.
    EXPECT_EQ(flow.requests(FaceServiceRoute::ChallengeVerdict).size(), 1);
    EXPECT_TRUE(flow.topAs<ErrorViewController>());
    EXPECT_TRUE(delegate->events().isEmpty());
}

TEST_F(LivenessFlow, PhotoAnswersBeforeTheFinalStepStartNoTimer)
{
    start();
    // Photo 1 gets status 500 and photo 2 a readable answer; both come before the final step.
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer::withStatus(500, "{}"));
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer{});
    // Only turns 0 and 1; the third turn is left pending.
    makeTurns(0, 2);
    ASSERT_FALSE(HasFatalFailure());
    // The user faces the camera and waits; the third turn is asked for. A
    // timer started by either answer would ask for the verdict meanwhile.
    flow.setPose(centredFace());
    QTest::qWait(3500);
    EXPECT_TRUE(flow.requests(FaceServiceRoute::ChallengeVerdict).isEmpty());
    // Two turns done, so the step index reads 2 while the third turn is still awaited.
    EXPECT_EQ(camera->currentStep(), 2);
    // Neither early answer put a recognition key into the result.
    EXPECT_FALSE(camera->result().FaceRecognitionKey);

    // The last turn, then the centred final photo.
    makeTurns(2, 3);
    ASSERT_FALSE(HasFatalFailure());
    flow.setPose(centredFace());
    ASSERT_TRUE(flow.waitForTop<SuccessViewController>(10000));
    EXPECT_EQ(flow.requests(FaceServiceRoute::ChallengeVerdict).size(), 1);
}

TEST_F(LivenessFlow, LateAnswerToPhoto3SetsTheKeyUntilAVerdictWithoutKeyClearsIt)
{
    start();
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer{});
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage, ScriptedAnswer{});
    // Photo 3's readable answer, with key image-of-photo-3, comes once photo 4 has arrived.
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage,
                               ScriptedAnswer::heldUntilRequests(FaceServiceRoute::ChallengeImage, 4,
                                                                 photoAnswer("image-of-photo-3", 3)));
    // Photo 4's answer is held until released by name.
    flow.service.enqueueAnswer(FaceServiceRoute::ChallengeImage,
                               ScriptedAnswer::heldUntilReleased("photo-4", photoAnswer("image-of-photo-4", 4)));
    // The held verdict answer carries no image_key.
    flow.service.enqueueAnswer(
        FaceServiceRoute::ChallengeVerdict,
        ScriptedAnswer::heldUntilReleased("verdict", R"({"challenge_key":"k","settings":{"directions":["up","left","right"],"challenge_type":"head_movement"},"status":"success","image_status":"approved"})"));
    turnThroughChallenge();
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::ChallengeVerdict, 1, 8000));
    // While photo 4 and the verdict are held, the result carries photo 3's key.
    EXPECT_EQ(camera->result().FaceRecognitionKey, QString("image-of-photo-3"));

    flow.service.release(QStringLiteral("photo-4"));
    flow.service.release(QStringLiteral("verdict"));
    ASSERT_TRUE(flow.waitForTop<SuccessViewController>());
    ASSERT_TRUE(FlowHarness::click(*flow.top(), QStringLiteral("nextButton")));
    ASSERT_EQ(delegate->events().size(), 1);
    // The verdict without a key clears the one photo 3 set. The message prints the key if one
    // remains.
    EXPECT_FALSE(delegate->events().first().results.FaceRecognitionKey)
        << delegate->events().first().results.FaceRecognitionKey->toStdString();
    EXPECT_EQ(delegate->events().first().results.ImageStatus, QString("approved"));
}

TEST_F(LivenessFlow, UndecodableFirstChallengeLeavesTheCameraStartWaiting)
{
    // A body with only a challenge key fails to decode as a challenge.
    flow.service.enqueueAnswer(FaceServiceRoute::Challenge, ScriptedAnswer::withStatus(200, R"({"challenge_key":"k"})"));
    start();
    ASSERT_TRUE(flow.waitForLine(QStringLiteral("JSON parsing failed: ")));
    QTest::qWait(300);
    // The screen keeps waiting to start the camera until a challenge arrives.
    EXPECT_TRUE(camera->cameraStartPending());
    EXPECT_FALSE(camera->currentChallenge());
    EXPECT_FALSE(flow.camera->isStreaming());
    EXPECT_EQ(topName(), "vorq::CapturePictureViewController");
    // The back button stays available while the screen waits.
    EXPECT_TRUE(FlowHarness::widget<QWidget>(*camera, "backButton")->isVisible());
}
