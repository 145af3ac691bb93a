// The local face service that the client tests (and the liveness and flow
// tests) stand on: its default answers are answers the library can decode,
// and scripted answers come in the promised order.
#include "models/ResponseBodies.h"
#include "support/LocalFaceService.h"
#include "support/LocalFaceServiceHelpers.h"
#include "support/LocalFaceServiceRoute.h"

#include <gtest/gtest.h>

using namespace vorq;
using namespace vorq::test;

namespace {

// Each test talks to a fresh local service. route is declared after service and built from it, so
// member order makes the service exist first.
class LocalService : public ::testing::Test {
protected:
    ClosureCall send(const std::function<void(FaceRecognitionApiConnector&, std::shared_ptr<HttpHelper>)>& operation)
    {
        // sendAndWait runs one connector operation and returns once its closure has been called.
        return sendAndWait(operation);
    }

    QImage photo() const
    {
        // A 96 by 128 picture; the stored answer below must echo these sizes.
        QImage image(96, 128, QImage::Format_RGB32);
        image.fill(QColor(180, 140, 120));
        return image;
    }

    LocalFaceService service;
    LocalFaceServiceRoute route{service};
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> configuration = makeConfiguration();
};

} // namespace

TEST_F(LocalService, DefaultAnswersDecodeIntoTheResponseRecordsOfOneRun)
{
    const ClosureCall challenge = send([&](auto& c, auto helper) { c.generateNewChallenge(configuration, helper); });
    ASSERT_TRUE(challenge.success && challenge.body);
    const ChallengeResponseBody created = ChallengeResponseBody::decode(*challenge.body);
    // The challenge carries three directions, each one of the four known names.
    ASSERT_EQ(created.settings->directions.size(), 3);
    const QStringList known = {"right", "left", "up", "down"};
    for (const QString& direction : created.settings->directions)
        EXPECT_TRUE(known.contains(direction)) << direction.toStdString();

    // For steps 1 to 4, every answer echoes the key and the step. Steps 1 to 3 also carry the
    // direction at index step - 1, so step 2 must name directions.at(1). Step 4 is past the last
    // direction and is not checked for one.
    for (qint64 step = 1; step <= 4; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const ClosureCall call = send([&](auto& c, auto helper) {
            c.sendChallengeImage(photo(), configuration, helper, created.challenge_key, step);
        });
        ASSERT_TRUE(call.success && call.body);
        const ChallengeImageResponseBody answer = ChallengeImageResponseBody::decode(*call.body);
        EXPECT_EQ(answer.challenge_key, created.challenge_key);
        EXPECT_EQ(answer.settings->step_number, step);
        if (step <= 3)
            EXPECT_EQ(answer.settings->direction, created.settings->directions.at(step - 1));
    }

    const ClosureCall verdict = send([&](auto& c, auto helper) {
        c.verifyChallengeStatus(configuration, helper, created.challenge_key);
    });
    ASSERT_TRUE(verdict.success && verdict.body);
    // The verdict must be a success that carries an image key.
    const ChallengePutResponseBody judged = ChallengePutResponseBody::decode(*verdict.body);
    EXPECT_EQ(judged.status, "success");
    EXPECT_TRUE(judged.image_key);

    const ClosureCall picture = send([&](auto& c, auto helper) { c.sendPicture(photo(), configuration, helper); });
    ASSERT_TRUE(picture.success && picture.body);
    const FaceRecognitionApiResposeBody stored = FaceRecognitionApiResposeBody::decode(*picture.body);
    // width_px and height_px echo the 96 by 128 photo.
    EXPECT_EQ(stored.width_px, 96);
    EXPECT_EQ(stored.height_px, 128);
    EXPECT_FALSE(stored.image_key.isEmpty());
}

TEST_F(LocalService, QueuedAnswersComeFirstInOrderThenTheStandingAnswer)
{
    // A standing answer for the Challenge route, plus two queued answers.
    service.setAnswer(FaceServiceRoute::Challenge, ScriptedAnswer::withStatus(503, "standing"));
    service.enqueueAnswer(FaceServiceRoute::Challenge, ScriptedAnswer::withStatus(401, "first"));
    service.enqueueAnswer(FaceServiceRoute::Challenge, ScriptedAnswer::withStatus(422, "second"));
    // Other routes keep their defaults.
    EXPECT_TRUE(send([&](auto& c, auto helper) { c.verifyChallengeStatus(configuration, helper, "k"); }).success);

    std::vector<std::pair<qint64, QByteArray>> seen;
    for (int i = 0; i < 4; ++i) {
        const ClosureCall call = send([&](auto& c, auto helper) { c.generateNewChallenge(configuration, helper); });
        // value_or records 200 for a call without a status and "-" for one without a body.
        seen.emplace_back(call.status.value_or(200), call.body.value_or("-"));
    }
    // Each queued answer is used once, in order; after that the standing 503 repeats.
    EXPECT_EQ(seen, (std::vector<std::pair<qint64, QByteArray>>{
                        {401, "first"}, {422, "second"}, {503, "standing"}, {503, "standing"}}));

    // After resetAnswers, the route gives its default success again.
    service.resetAnswers();
    EXPECT_TRUE(send([&](auto& c, auto helper) { c.generateNewChallenge(configuration, helper); }).success);
    // Every request was recorded, in order, with its route.
    const auto requests = service.requests();
    // Six requests: the verdict first, then five challenge requests, four scripted and one after
    // the reset.
    ASSERT_EQ(requests.size(), 6);
    EXPECT_EQ(requests.first().route, FaceServiceRoute::ChallengeVerdict);
    EXPECT_EQ(requests.first().challengeKey, "k");
    for (int i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests.at(i).route, FaceServiceRoute::Challenge);
}
