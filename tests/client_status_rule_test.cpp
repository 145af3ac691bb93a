// HttpHelper's status rule: which closure an answer reaches, with what, on
// which thread, over HTTP and HTTPS against the real local service.
#include "support/LocalFaceService.h"
#include "support/LocalFaceServiceHelpers.h"
#include "support/LocalFaceServiceRoute.h"
#include "support/FlowHarness.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace vorq;
using namespace vorq::test;

namespace {

// Builds an HttpResponse with only the status code set and everything else left default, so table
// rows differ only in that number.
HttpResponse responseWithStatus(qint64 status)
{
    HttpResponse response;
    response.statusCode = status;
    return response;
}

} // namespace

// Calls completionHandler directly, with no network. Each row gives a data/response/error triple
// and states which closure should run and what it receives. By the rows, any error fails, and so
// do a missing body or a missing response. Only status 200 with a body present, even a zero-byte
// one, succeeds, and it hands on no status.
TEST(HttpHelperStatusRule, TheFirstMatchingRowDecidesAndOneClosureRunsOnce)
{
    const HttpError transport{HttpError::Kind::ConnectionClosed, QStringLiteral("closed")};
    // success tells which closure ran. body and status are what that closure received, where
    // nullopt means it got none.
    struct Case {
        const char* name;
        std::optional<QByteArray> data;
        std::optional<HttpResponse> response;
        std::optional<HttpError> error;
        bool success;
        std::optional<QByteArray> body;
        std::optional<qint64> status;
    };
    // The "error wins" row still expects the partial body but no status. The "199", "201" and
    // "204" rows fail with both body and status handed on, so neither codes below 200 nor the rest
    // of 2xx count as success.
    const std::vector<Case> cases = {
        {"error wins over a 200 answer", QByteArray("partial"), responseWithStatus(200), transport,
         false, QByteArray("partial"), std::nullopt},
        {"error without anything", std::nullopt, std::nullopt, transport, false, std::nullopt, std::nullopt},
        {"no body bytes, even with 200", std::nullopt, responseWithStatus(200), std::nullopt, false,
         std::nullopt, std::nullopt},
        {"body without a response", QByteArray("x"), std::nullopt, std::nullopt, false, QByteArray("x"),
         std::nullopt},
        {"200 with zero bytes", QByteArray(""), responseWithStatus(200), std::nullopt, true, QByteArray(""),
         std::nullopt},
        {"200 with a body", QByteArray("{}"), responseWithStatus(200), std::nullopt, true, QByteArray("{}"),
         std::nullopt},
        {"201", QByteArray("made"), responseWithStatus(201), std::nullopt, false, QByteArray("made"), 201},
        {"204", QByteArray(""), responseWithStatus(204), std::nullopt, false, QByteArray(""), 204},
        {"199", QByteArray("?"), responseWithStatus(199), std::nullopt, false, QByteArray("?"), 199},
        {"500", QByteArray("boom"), responseWithStatus(500), std::nullopt, false, QByteArray("boom"), 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder per row keeps one row's calls out of the next row's count.
        HelperRecorder recorder;
        recorder.helper()->completionHandler(c.data, c.response, c.error, QStringLiteral("session"));
        // Exactly one call must already be recorded when completionHandler returns; the unchecked
        // dereference below relies on this assertion.
        ASSERT_EQ(recorder.calls(), 1u);
        const ClosureCall call = *recorder.wait(0);
        EXPECT_EQ(call.success, c.success);
        EXPECT_EQ(call.body, c.body);
        EXPECT_EQ(call.status, c.status);
    }
}

// Every TEST_P here runs once per scheme, as instantiated at the end of the file. Each test gets a
// fresh local service and a route for that scheme.
class HttpHelperOverTheWire : public ::testing::TestWithParam<LocalFaceServiceRoute::Scheme> {
protected:
    void TearDown() override
    {
        // Tests change the timeout and interceptors on the shared HttpSession. Resetting them here
        // keeps those changes out of later tests and out of the other scheme's run.
        HttpSession::shared().setTimeoutOverride(std::nullopt);
        HttpSession::shared().clearInterceptors();
    }

    // Sends the verdict request through the connector and waits for its closure.
    ClosureCall verdict()
    {
        HelperRecorder recorder;
        FaceRecognitionApiConnector().verifyChallengeStatus(configuration, recorder.helper(),
                                                            QStringLiteral("key-1"));
        // EXPECT is used, not ASSERT, because ASSERT cannot return from a function that returns a
        // value. A missing call yields a default ClosureCall, so the caller's checks fail instead
        // of crashing.
        const std::optional<ClosureCall> call = recorder.wait();
        EXPECT_TRUE(call) << "no closure was called";
        // A second closure call, if one had been recorded by now, would show up in this count.
        EXPECT_EQ(recorder.calls(), 1u);
        return call.value_or(ClosureCall{});
    }

    LocalFaceService service;
    // Built from service, so service must stay declared above it; members are initialized in
    // declaration order.
    LocalFaceServiceRoute route{service, GetParam()};
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> configuration = makeConfiguration();
};

// The server now produces each status, so 201 and 204 come over a real connection, unlike in the
// direct table above.
TEST_P(HttpHelperOverTheWire, OnlyStatus200ReachesOnSuccessAndEveryOtherStatusOnErrorWithBodyAndStatus)
{
    struct Case {
        int status;
        QByteArray body;
        bool success;
    };
    const std::vector<Case> cases = {
        {200, "", true},
        {200, R"({"status":"success"})", true},
        {201, R"({"created":true})", false},
        {204, "", false},
        {400, R"({"image_status":"brightness_problem"})", false},
        {401, R"({"image_status":"invalid_mobile_token"})", false},
        {500, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status) + " body '" + c.body.toStdString() + "'");
        // Each row queues one answer, and the single request that verdict() sends consumes it.
        service.enqueueAnswer(FaceServiceRoute::ChallengeVerdict, ScriptedAnswer::withStatus(c.status, c.body));
        const ClosureCall call = verdict();
        EXPECT_EQ(call.success, c.success);
        // This is an ASSERT because the next line dereferences the body.
        ASSERT_TRUE(call.body) << "an answer's body bytes are always handed on, also zero of them";
        EXPECT_EQ(*call.body, c.body);
        // Success withholds the status, while every other status is handed on together with the
        // body.
        if (c.success)
            EXPECT_FALSE(call.status);
        else
            EXPECT_EQ(call.status, c.status);
        EXPECT_TRUE(call.onSessionQueue);
        EXPECT_FALSE(call.onMainThread);
    }
}

// Covers requests that get no HTTP answer: a refused connection, a closed socket, a time-out, a
// closed POST and, over HTTPS, an untrusted certificate. Each must reach the error closure with
// neither body nor status.
TEST_P(HttpHelperOverTheWire, NoAnswerReachesOnErrorWithoutStatusOrBody)
{
    LocalFaceService stranger; // its CA is never trusted
    const bool https = GetParam() == LocalFaceServiceRoute::Scheme::Https;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        // For example, the refused row expects 0 because its request is sent to closedLoopbackPort
        // rather than to service.
        qsizetype attempts; // requests that reach the service
    };
    const std::vector<Case> cases = {
        {"refused connection",
         [&] {
             const QString base = QStringLiteral("%1://127.0.0.1:%2/face_recognition/mobile")
                                      .arg(https ? "https" : "http")
                                      .arg(closedLoopbackPort());
             HttpSession::shared().setInterceptor(FaceRecognitionApiConnector::sandboxUrl, base);
         },
         0},
        // Scripted once: a resend would be answered and wrongly succeed.
        {"connection closed without an answer",
         [&] { service.enqueueAnswer(FaceServiceRoute::ChallengeVerdict, ScriptedAnswer::closed()); }, 1},
        {"time-out",
         [&] {
             HttpSession::shared().setTimeoutOverride(0.3);
             service.setAnswer(FaceServiceRoute::ChallengeVerdict, ScriptedAnswer::delayed(5));
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undo the previous case's mapping.
        HttpSession::shared().setInterceptor(FaceRecognitionApiConnector::sandboxUrl,
                                             https ? service.httpsBaseUrl() : service.httpBaseUrl());
        // Each case starts with an empty script and request log, so attempts counts only that
        // case's requests.
        service.resetAnswers();
        service.clearRequests();
        c.prepare();
        const ClosureCall call = verdict();
        HttpSession::shared().setTimeoutOverride(std::nullopt);
        EXPECT_FALSE(call.success);
        EXPECT_FALSE(call.body);
        EXPECT_FALSE(call.status);
        EXPECT_TRUE(call.onSessionQueue);
        EXPECT_EQ(service.requests().size(), c.attempts) << "the client never retries";
    }
    // Clears the time-out case's answer, set with setAnswer rather than queued, before the next
    // section reuses the service.
    service.resetAnswers();

    {
        // The same no-retry rule is checked on the challenge route, sent through sendAndWait
        // instead of verdict().
        SCOPED_TRACE("POST closed without an answer");
        HttpSession::shared().setInterceptor(FaceRecognitionApiConnector::sandboxUrl,
                                             https ? service.httpsBaseUrl() : service.httpBaseUrl());
        service.clearRequests();
        service.enqueueAnswer(FaceServiceRoute::Challenge, ScriptedAnswer::closed());
        const ClosureCall call =
            sendAndWait([&](auto& c, auto helper) { c.generateNewChallenge(configuration, helper); });
        EXPECT_FALSE(call.success);
        EXPECT_FALSE(call.body);
        EXPECT_FALSE(call.status);
        EXPECT_EQ(service.requests().size(), 1) << "the client never retries";
    }

    // HTTPS only. An empty request log on stranger shows that no request was sent to the
    // unverified server.
    if (https) {
        SCOPED_TRACE("untrusted certificate");
        HttpSession::shared().setInterceptor(FaceRecognitionApiConnector::sandboxUrl, stranger.httpsBaseUrl());
        const ClosureCall call = verdict();
        EXPECT_FALSE(call.success);
        EXPECT_FALSE(call.body);
        EXPECT_FALSE(call.status);
        EXPECT_TRUE(stranger.requests().isEmpty()) << "a request reached a server that was not verified";
    }
}

// The pending request must keep the helper alive after the test drops its own references, and
// through the success closure's capture the requester too. The last release must then happen on
// the main thread.
TEST_P(HttpHelperOverTheWire, TheHelperAndItsRequesterLiveUntilTheCompletionHasRun)
{
    // Like a screen, it must be destroyed on the main thread.
    struct Requester {
        explicit Requester(std::shared_ptr<std::atomic<QThread*>> destroyedOn)
            : destroyedOn(std::move(destroyedOn))
        {
        }
        // Records the thread that runs the destructor. It is atomic because it may be written off
        // the main thread and read on it.
        ~Requester() { *destroyedOn = QThread::currentThread(); }
        std::shared_ptr<std::atomic<QThread*>> destroyedOn;
        bool answered = false;
    };
    auto destroyedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    auto requester = std::make_shared<Requester>(destroyedOn);
    std::weak_ptr<Requester> requesterAlive = requester;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;

    // The 0.3 delay keeps the request pending while the expired() checks below run.
    service.enqueueAnswer(FaceServiceRoute::Challenge, ScriptedAnswer::delayed(0.3));
    std::weak_ptr<HttpHelper> helperAlive;
    {
        auto helper = std::make_shared<HttpHelper>(
            [requester, &mutex, &done, &finished](std::optional<QByteArray>) {
                requester->answered = true;
                std::lock_guard<std::mutex> lock(mutex);
                finished = true;
                done.notify_all();
            },
            [&mutex, &done, &finished](std::optional<QByteArray>, std::optional<qint64>) {
                std::lock_guard<std::mutex> lock(mutex);
                finished = true;
                done.notify_all();
            });
        helperAlive = helper;
        FaceRecognitionApiConnector().generateNewChallenge(configuration, helper);
    }
    // Drops the test's last own reference to the requester, leaving only the helper's capture.
    requester.reset();
    // Only the pending request holds them now.
    EXPECT_FALSE(helperAlive.expired());
    EXPECT_FALSE(requesterAlive.expired());

    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return finished; }));
    lock.unlock();
    // Released once the session has let go of the completion, on the main thread.
    EXPECT_TRUE(QTest::qWaitFor([&] { return helperAlive.expired() && requesterAlive.expired(); }, FlowHarness::scaledTimeout(5000)));
    EXPECT_EQ(destroyedOn->load(), QCoreApplication::instance()->thread());
}

// The name generator gives each instantiation a readable "http" or "https" suffix.
INSTANTIATE_TEST_SUITE_P(Schemes, HttpHelperOverTheWire,
                         ::testing::Values(LocalFaceServiceRoute::Scheme::Http,
                                           LocalFaceServiceRoute::Scheme::Https),
                         [](const auto& info) {
                             return info.param == LocalFaceServiceRoute::Scheme::Http ? "http" : "https";
                         });
