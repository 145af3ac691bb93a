// The shared HTTP session against the real local service: what a completion
// receives for answers and for transport failures, on which thread, TLS
// verification, the headers on the wire, and the interceptor.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpSession.h"
#include "support/LocalFaceService.h"

#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <iostream>

using vorq::HttpError;
using vorq::HttpHeaders;
using vorq::HttpSession;
using vorq::test::FaceServiceRoute;
using vorq::test::LocalFaceService;
using vorq::test::ScriptedAnswer;

namespace {

struct Outcome {
    std::optional<QByteArray> data;
    std::optional<vorq::HttpResponse> response;
    std::optional<HttpError> error;
    bool onSessionQueue = false;
    bool onMainThread = false;
};

Outcome run(const QString& method, const QString& url, const QByteArray& body = {},
            const HttpHeaders& headers = {}, double timeout = 60)
{
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    HttpSession::shared().dataTask(
        method, QUrl(url, QUrl::StrictMode), body, headers, timeout,
        [promise](std::optional<QByteArray> data, std::optional<vorq::HttpResponse> response,
                  std::optional<HttpError> error) {
            Outcome outcome{std::move(data), std::move(response), std::move(error)};
            outcome.onSessionQueue = HttpSession::shared().queue()->isCurrent();
            outcome.onMainThread = vorq::DispatchQueue::main()->isCurrent();
            promise->set_value(std::move(outcome));
        });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no completion for " << method.toStdString() << " " << url.toStdString();
        return {};
    }
    return future.get();
}

// A loopback port on which nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

class HttpSessionTest : public ::testing::Test {
protected:
    void SetUp() override { HttpSession::shared().addTrustedCaCertificate(service.caCertificate()); }
    void TearDown() override
    {
        HttpSession::shared().removeTrustedCaCertificate(service.caCertificate());
        HttpSession::shared().setTimeoutOverride(std::nullopt);
        HttpSession::shared().clearInterceptors();
    }
    LocalFaceService service;
};

} // namespace

TEST_F(HttpSessionTest, AnswersOfAnyStatusArriveAsResponsesOnTheSessionQueue)
{
    struct Case {
        int status;
        QByteArray body;
    };
    const std::vector<Case> cases = {
        {200, R"({"ok":true})"},
        {200, ""},
        {201, "created"},
        {204, ""},
        {400, R"({"image_status":"brightness_problem"})"},
        {401, R"({"image_status":"invalid_mobile_token"})"},
        {403, "forbidden"},
        {404, "missing"},
        {405, "not allowed"},
        {407, "proxy?"},
        {409, "conflict"},
        {418, "teapot"},
        {422, R"({"image_status":"close_face"})"},
        {500, ""},
        {503, "later"},
        {599, "odd"},
    };
    for (const QString& base : {service.httpBaseUrl(), service.httpsBaseUrl()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(base.toStdString() + " status " + std::to_string(c.status));
            service.enqueueAnswer(FaceServiceRoute::Image, ScriptedAnswer::withStatus(c.status, c.body));
            const Outcome outcome = run("POST", base + "/image", "{}", {{"Content-Type", "application/json"}});
            ASSERT_FALSE(outcome.error) << outcome.error->message.toStdString();
            ASSERT_TRUE(outcome.response);
            EXPECT_EQ(outcome.response->statusCode, c.status);
            ASSERT_TRUE(outcome.data) << "an answer always has body bytes, possibly none";
            EXPECT_EQ(*outcome.data, c.body);
            EXPECT_TRUE(outcome.onSessionQueue);
            EXPECT_FALSE(outcome.onMainThread);
        }
    }
}

TEST_F(HttpSessionTest, TransportFailuresArriveAsErrorsWithoutBodyOrResponse)
{
    struct Case {
        const char* name;
        std::function<QString()> prepare;
        HttpHeaders headers;
        HttpError::Kind kind;
        bool reachesServer;
    };
    const std::vector<Case> cases = {
        {"refused", [&] { return QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort()); }, {},
         HttpError::Kind::ConnectionRefused, false},
        {"closed over http",
         [&] {
             // Qt resends a request whose connection closed before any answer,
             // so every attempt is closed.
             service.setAnswer(FaceServiceRoute::Image, ScriptedAnswer::closed());
             return service.httpBaseUrl() + "/image";
         },
         {}, HttpError::Kind::ConnectionClosed, true},
        {"closed over https",
         [&] {
             service.setAnswer(FaceServiceRoute::Image, ScriptedAnswer::closed());
             return service.httpsBaseUrl() + "/image";
         },
         {}, HttpError::Kind::ConnectionClosed, true},
        {"timed out",
         [&] {
             HttpSession::shared().setTimeoutOverride(0.3);
             service.enqueueAnswer(FaceServiceRoute::Image, ScriptedAnswer::delayed(3));
             return service.httpBaseUrl() + "/image";
         },
         {}, HttpError::Kind::TimedOut, true},
        {"not http", [] { return QStringLiteral("ftp://127.0.0.1/x"); }, {},
         HttpError::Kind::InvalidRequest, false},
        {"no host", [] { return QStringLiteral("relative/path"); }, {},
         HttpError::Kind::InvalidRequest, false},
        {"header value with a line break",
         [&] { return service.httpBaseUrl() + "/image"; },
         {{"mobile_token", "abc\r\nX-Injected: 1"}}, HttpError::Kind::InvalidRequest, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        const QString url = c.prepare();
        const Outcome outcome = run("POST", url, "{}", c.headers);
        HttpSession::shared().setTimeoutOverride(std::nullopt);
        service.resetAnswers();
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind, c.kind) << outcome.error->message.toStdString();
        EXPECT_FALSE(outcome.error->message.isEmpty());
        EXPECT_FALSE(outcome.data);
        EXPECT_FALSE(outcome.response);
        EXPECT_TRUE(outcome.onSessionQueue);
        EXPECT_EQ(!service.requests().isEmpty(), c.reachesServer);
    }
}

TEST_F(HttpSessionTest, HttpsAcceptsOnlyAServerThatATrustedCaVouchesFor)
{
    const QString url = service.httpsBaseUrl() + "/challenge";
    EXPECT_FALSE(run("POST", url, "{}").error) << "trusted through the test CA";

    HttpSession::shared().removeTrustedCaCertificate(service.caCertificate());
    service.clearRequests();
    const Outcome untrusted = run("POST", url, "{}");
    ASSERT_TRUE(untrusted.error);
    EXPECT_EQ(untrusted.error->kind, HttpError::Kind::Tls) << untrusted.error->message.toStdString();
    EXPECT_FALSE(untrusted.response);
    EXPECT_TRUE(service.requests().isEmpty()) << "nothing may be sent to an unverified server";

    // Another service's CA does not vouch for this one either.
    LocalFaceService other;
    HttpSession::shared().addTrustedCaCertificate(other.caCertificate());
    const Outcome wrongCa = run("POST", url, "{}");
    HttpSession::shared().removeTrustedCaCertificate(other.caCertificate());
    ASSERT_TRUE(wrongCa.error);
    EXPECT_EQ(wrongCa.error->kind, HttpError::Kind::Tls);
}

TEST_F(HttpSessionTest, TheWireCarriesTheCallersHeadersPlusOnlyHttpMachinery)
{
    const HttpHeaders headers = {{"Content-Type", "application/json"},
                                 {"mobile_token", "Token Kept As Is"},
                                 {"X-Repeated", "a"},
                                 {"X-Repeated", "b"}};
    const Outcome outcome = run("PUT", service.httpBaseUrl() + "/challenge/k1", "{}", headers);
    ASSERT_FALSE(outcome.error);
    ASSERT_EQ(service.requests().size(), 1);
    const auto request = service.requests().first();

    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.headerValues("Content-Type"), QStringList{"application/json"});
    EXPECT_EQ(request.headerValues("mobile_token"), QStringList{"Token Kept As Is"});
    EXPECT_EQ(request.headerValues("X-Repeated"), QStringList{"a,b"});

    // What Qt's HTTP layer adds by itself; it offers no switch to leave these out.
    const QStringList machinery = {"Host", "Content-Length", "Connection", "Accept-Encoding",
                                   "Accept-Language", "User-Agent"};
    for (const auto& [name, value] : request.headers) {
        const bool callers = name == "Content-Type" || name == "mobile_token" || name == "X-Repeated";
        EXPECT_TRUE(callers || machinery.contains(name, Qt::CaseInsensitive))
            << "unexpected header " << name.toStdString() << ": " << value.toStdString();
        if (!callers)
            std::cout << "[ added by Qt ] " << name.toStdString() << ": " << value.toStdString() << "\n";
    }
    EXPECT_TRUE(request.headerValues("Cookie").isEmpty());
}

TEST_F(HttpSessionTest, InterceptorSendsAddressesUnderABaseToAnotherBase)
{
    auto& session = HttpSession::shared();
    session.setInterceptor("https://sandbox.example/face_recognition/mobile", service.httpBaseUrl());
    struct Case {
        QString in;
        QString out;
    };
    const std::vector<Case> cases = {
        {"https://sandbox.example/face_recognition/mobile/challenge/k-1/image",
         service.httpBaseUrl() + "/challenge/k-1/image"},
        {"https://sandbox.example/face_recognition/mobile", service.httpBaseUrl()},
        {"https://sandbox.example/face_recognition/mobile?x=1", service.httpBaseUrl() + "?x=1"},
        {"https://sandbox.example/face_recognition/mobileX/image",
         "https://sandbox.example/face_recognition/mobileX/image"},
        {"https://other.example/face_recognition/mobile/image",
         "https://other.example/face_recognition/mobile/image"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session.intercepted(QUrl(c.in)).toString(), c.out) << c.in.toStdString();

    const Outcome outcome = run("POST", "https://sandbox.example/face_recognition/mobile/challenge", "{}");
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.response->statusCode, 200);
    ASSERT_EQ(service.requests().size(), 1);
    EXPECT_EQ(service.requests().first().target, "/face_recognition/mobile/challenge");
    EXPECT_FALSE(service.requests().first().secure);

    session.removeInterceptor("https://sandbox.example/face_recognition/mobile");
    EXPECT_EQ(session.intercepted(QUrl("https://sandbox.example/face_recognition/mobile/image")).host(),
              "sandbox.example");
}
