// Demo mode of the local face service: the service plays the real one through
// whole runs, so the demo's verdict depends on the photos that really
// arrived, and scripted failures still win over it.
#include "support/LocalFaceService.h"

#include <httplib.h>

#include <QJsonArray>
#include <QProcess>
#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

#include <mutex>

using namespace vorq::test;

namespace {

// A status of 0 with an empty object stands for a request that got no HTTP answer at all, which is
// what `call` returns after recording its failure.
struct Answer {
    int status = 0;
    QJsonObject json;
};

// Each test gets its own `LocalFaceService`. The helpers open a new httplib client on its port for
// every request and prefix each path with `kBasePath`.
class DemoService : public ::testing::Test {
protected:
    // Only the exact method string "PUT" is sent as a PUT; any other string is posted. The default
    // empty body goes out as "{}". A reply body that is not a JSON object leaves `json` empty
    // while `status` still holds the reply's code.
    Answer call(const char* method, const QString& path, const QJsonObject& body = {})
    {
        httplib::Client client("127.0.0.1", service.httpPort());
        const std::string target = std::string(LocalFaceService::kBasePath) + path.toStdString();
        const std::string text = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
        const httplib::Result result = std::string(method) == "PUT"
                                           ? client.Put(target, text, "application/json")
                                           : client.Post(target, text, "application/json");
        // `ADD_FAILURE` is used rather than an `ASSERT` because a fatal assertion cannot return a
        // value; the test therefore goes on with the empty `Answer`.
        if (!result) {
            ADD_FAILURE() << method << " " << target << ": no answer";
            return {};
        }
        return {result->status, QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object()};
    }

    Answer challenge() { return call("POST", QStringLiteral("/challenge")); }
    // The image is a short fixed base64 prefix. The step is taken as a `QJsonValue` so that tests
    // can also send strings and fractions, not just integers.
    Answer photo(const QString& key, const QJsonValue& step)
    {
        return call("POST", QStringLiteral("/challenge/%1/image").arg(key),
                    {{"image", QStringLiteral("/9j/4AAQ")}, {"step_number", step}});
    }
    Answer verdict(const QString& key) { return call("PUT", QStringLiteral("/challenge/%1").arg(key)); }

    // A reply without `settings` or `directions` yields an empty list. Any entry that is not a
    // JSON string comes back as an empty `QString`.
    static QStringList directionsOf(const Answer& answer)
    {
        QStringList directions;
        for (const QJsonValue& d : answer.json.value("settings").toObject().value("directions").toArray())
            directions.append(d.toString());
        return directions;
    }

    LocalFaceService service;
};

// Fixed directions come back unchanged on every challenge, repeated across challenges, while each
// challenge still gets its own key.
TEST_F(DemoService, everyChallengeCarriesTheFixedDirectionsUnderItsOwnKey)
{
    service.setDemoMode(DemoMode{{"down", "left", "right"}, {}});
    const Answer first = challenge();
    const Answer second = challenge();
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(directionsOf(first), QStringList({"down", "left", "right"}));
    EXPECT_EQ(directionsOf(second), QStringList({"down", "left", "right"}));
    EXPECT_NE(first.json.value("challenge_key"), second.json.value("challenge_key"));
}

// Each case pairs a pool with whether three distinct directions can be expected. Only pools with
// at least three different entries allow that. With `{"left","right"}` or `{"up"}`, repeats are
// unavoidable: for example, `{"up"}` can only ever give up,up,up.
TEST_F(DemoService, drawnDirectionsComeFromThePoolAndDifferWhileThePoolAllows)
{
    const struct {
        QStringList pool;
        bool distinct;
    } cases[] = {
        {{"left", "right", "down"}, true},
        {{"left", "right", "down", "up"}, true},
        {{"left", "right"}, false},
        {{"up"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pool.join(',').toStdString());
        // Setting a new demo mode in the same service replaces the pool used by the previous case.
        service.setDemoMode(DemoMode{{}, c.pool});
        QSet<QString> seen;
        for (int i = 0; i < 40; ++i) {
            const QStringList directions = directionsOf(challenge());
            ASSERT_EQ(directions.size(), 3);
            for (const QString& d : directions) {
                EXPECT_TRUE(c.pool.contains(d)) << d.toStdString();
                seen.insert(d);
            }
            if (c.distinct)
                EXPECT_EQ(QSet<QString>(directions.begin(), directions.end()).size(), 3);
        }
        // Forty draws reach every direction of these pools.
        EXPECT_EQ(seen.size(), QSet<QString>(c.pool.begin(), c.pool.end()).size());
    }
}

// Steps 1 to 3 are accepted but do not finish the challenge. Step 4 is the final photo, and only
// then does the verdict switch from "failure" to "success".
TEST_F(DemoService, theVerdictIsSuccessOnlyOnceTheFinalPhotoOfThatChallengeArrived)
{
    service.setDemoMode(DemoMode{{"right", "left", "down"}, {}});
    const QString key = challenge().json.value("challenge_key").toString();
    // A second challenge is made only to show that photos sent to `key` do not change its verdict.
    const QString other = challenge().json.value("challenge_key").toString();

    for (int step = 1; step <= 3; ++step)
        ASSERT_EQ(photo(key, step).status, 200);
    const Answer early = verdict(key);
    EXPECT_EQ(early.status, 200);
    EXPECT_EQ(early.json.value("status").toString(), "failure");
    EXPECT_EQ(early.json.value("image_status").toString(), "passed_on_test");

    const Answer last = photo(key, 4);
    ASSERT_EQ(last.status, 200);
    EXPECT_EQ(last.json.value("settings").toObject().value("step_number").toInteger(), 4);
    const Answer done = verdict(key);
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.json.value("status").toString(), "success");
    EXPECT_EQ(done.json.value("image_status").toString(), "approved");
    // The verdict reports the `image_key` of the final photo and repeats the challenge's fixed
    // directions.
    EXPECT_EQ(done.json.value("image_key"), last.json.value("image_key"));
    EXPECT_EQ(directionsOf(done), QStringList({"right", "left", "down"}));

    // The other challenge got no photo.
    EXPECT_EQ(verdict(other).json.value("status").toString(), "failure");
}

// An unknown challenge key gives 404 for both photos and verdicts. A known key with a bad step
// gives 400.
TEST_F(DemoService, photosAndVerdictsForUnknownChallengesOrStepsAreRefused)
{
    service.setDemoMode(DemoMode{});
    const QString key = challenge().json.value("challenge_key").toString();
    EXPECT_EQ(photo(QStringLiteral("challenge-never-made"), 1).status, 404);
    EXPECT_EQ(verdict(QStringLiteral("challenge-never-made")).status, 404);
    // The steps 0 and 5 fall outside 1..4, the string "4" is not a number, and 2.5 is not an
    // integer. Each step is wrapped in an array for the trace message, since a bare JSON value
    // cannot be serialised as a document.
    for (const QJsonValue& step : {QJsonValue(0), QJsonValue(5), QJsonValue(QStringLiteral("4")), QJsonValue(2.5)})
        EXPECT_EQ(photo(key, step).status, 400) << QJsonDocument(QJsonArray{step}).toJson().toStdString();
    // None of the refused photos counts as the final one.
    EXPECT_EQ(verdict(key).json.value("status").toString(), "failure");
}

// The queued answer is used once, so the second challenge gets the normal demo answer. The answer
// set with `setAnswer` stays in force until `resetAnswers`.
TEST_F(DemoService, scriptedFailuresWinOverDemoAnswers)
{
    service.setDemoMode(DemoMode{{"right", "left", "down"}, {}});
    service.enqueueAnswer(FaceServiceRoute::Challenge, ScriptedAnswer::withStatus(503, "{}"));
    EXPECT_EQ(challenge().status, 503);
    const QString key = challenge().json.value("challenge_key").toString();
    ASSERT_FALSE(key.isEmpty());
    // Only step 4 is sent. The later "success" shows that the final photo alone decides the
    // verdict, without steps 1 to 3.
    ASSERT_EQ(photo(key, 4).status, 200);
    service.setAnswer(FaceServiceRoute::ChallengeVerdict,
                      ScriptedAnswer::withStatus(401, R"({"image_status":"invalid_mobile_token"})"));
    const Answer refused = verdict(key);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.json.value("image_status").toString(), "invalid_mobile_token");
    service.resetAnswers();
    EXPECT_EQ(verdict(key).json.value("status").toString(), "success");
}

// The repeated "up" in the fixed directions is accepted. The mutex guards `seen` because the
// observer runs inside the service while the test thread reads the list.
TEST_F(DemoService, theAnswerObserverSeesWhatWasAnswered)
{
    service.setDemoMode(DemoMode{{"up", "up", "down"}, {}});
    std::mutex mutex;
    QList<std::pair<QString, RecordedAnswer>> seen;
    service.setAnswerObserver([&](const RecordedRequest& request, const RecordedAnswer& answer) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.append({request.route ? routeName(*request.route) : QStringLiteral("none"), answer});
    });
    const Answer made = challenge();
    // A photo for a challenge key that was never made is still recorded under the challenge-image
    // route, with the 404 it was answered with.
    photo(QStringLiteral("nothing"), 1);
    // Reading right after the two calls relies on the observer having run before each answer
    // reached the client.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].first, "challenge");
    EXPECT_EQ(seen[0].second.status, 200);
    EXPECT_EQ(seen[0].second.json(), made.json);
    EXPECT_EQ(seen[1].first, "challenge-image");
    EXPECT_EQ(seen[1].second.status, 404);
}

// The bad modes are: an unknown direction, only two fixed directions, no directions and no pool,
// and a pool entry with a capital letter. Each is rejected with `std::invalid_argument`, and the
// earlier left,left,left mode stays in force.
TEST_F(DemoService, badDemoSettingsAreRefusedAndKeepTheModeInForce)
{
    service.setDemoMode(DemoMode{{"left", "left", "left"}, {}});
    const DemoMode bad[] = {
        {{"left", "sideways", "up"}, {}},
        {{"left", "up"}, {}},
        {{}, {}},
        {{}, {"left", "Right"}},
    };
    for (const DemoMode& mode : bad)
        EXPECT_THROW(service.setDemoMode(mode), std::invalid_argument) << mode.directions.join(',').toStdString();
    EXPECT_EQ(directionsOf(challenge()), QStringList({"left", "left", "left"}));
}

// The tool prints a line starting with "http:" whose last space-separated word is its base URL.
// Both the port and the base path are taken from that URL. Each read waits up to 20 seconds.
TEST(DemoServiceTool, demoOptionsShapeTheAnswersOfTheStandaloneService)
{
    QProcess tool;
    tool.start(QStringLiteral(VORQ_LOCAL_FACE_SERVICE_BINARY),
               {"--quiet", "--directions", "down,left,right", "--fail", "verdict:503"});
    QString http;
    while (http.isEmpty() && tool.waitForReadyRead(20000)) {
        while (tool.canReadLine()) {
            const QString line = QString::fromUtf8(tool.readLine()).trimmed();
            if (line.startsWith("http:"))
                http = line.section(' ', -1);
        }
    }
    // On failure, the tool's stderr is shown to explain why no URL arrived.
    ASSERT_FALSE(http.isEmpty()) << tool.readAllStandardError().toStdString();
    const QUrl base(http);
    httplib::Client client("127.0.0.1", base.port());
    const auto made = client.Post((base.path() + "/challenge").toStdString(), "{}", "application/json");
    ASSERT_TRUE(made);
    const QJsonObject challenge = QJsonDocument::fromJson(QByteArray::fromStdString(made->body)).object();
    EXPECT_EQ(challenge.value("settings").toObject().value("directions").toArray(),
              QJsonArray({"down", "left", "right"}));
    // `--fail verdict:503` makes the verdict route answer 503, even though the challenge itself
    // was made normally.
    const auto verdict = client.Put((base.path() + "/challenge/" + challenge.value("challenge_key").toString()).toStdString(),
                                    "{}", "application/json");
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->status, 503);
    tool.terminate();
    EXPECT_TRUE(tool.waitForFinished(10000));
}

// Each bad option must end the tool with exit code 2 and exactly one stderr line, prefixed with
// the tool's name. `--quiet` is added to every run.
TEST(DemoServiceTool, badDemoOptionsEndTheToolWithOneLine)
{
    const QStringList cases[] = {
        {"--directions", "up,left"},
        {"--directions", "up,left,sideways"},
        {"--direction-pool", ","},
        {"--fail", "bogus"},
        {"--fail", "verdict:99"},
        {"--fail", "image:abc"},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QProcess tool;
        tool.start(QStringLiteral(VORQ_LOCAL_FACE_SERVICE_BINARY), arguments + QStringList{"--quiet"});
        ASSERT_TRUE(tool.waitForFinished(20000));
        EXPECT_EQ(tool.exitCode(), 2);
        const QStringList lines = QString::fromUtf8(tool.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().startsWith("local_face_service: ")) << lines.first().toStdString();
    }
}

// Every route maps to its name and back again. Name lookup is case-sensitive, so "Challenge" maps
// to no route.
TEST(DemoServiceRoutes, routeNamesRoundTrip)
{
    for (const FaceServiceRoute route : {FaceServiceRoute::Challenge, FaceServiceRoute::ChallengeImage,
                                         FaceServiceRoute::ChallengeVerdict, FaceServiceRoute::Image})
        EXPECT_EQ(routeFromName(routeName(route)), route);
    EXPECT_FALSE(routeFromName(QStringLiteral("Challenge")));
}

} // namespace
