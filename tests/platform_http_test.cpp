// The shared HTTP session against the real local service: what a completion
// receives for answers and for transport failures, on which thread, TLS
// verification, the headers on the wire, the interceptor, and that a request
// is sent once (also over HTTP/2, and after a redirect).
#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpSession.h"
#include "support/LocalFaceService.h"
#include "support/LocalFaceServiceHelpers.h"
#include "support/TestCertificate.h"

#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <mutex>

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
        QString method;
        HttpHeaders headers;
        HttpError::Kind kind;
        qsizetype attempts; // requests that reach the server
    };
    // A closed connection is scripted once only: a resend would get an
    // ordinary answer and the request would wrongly succeed.
    const std::vector<Case> cases = {
        {"refused", [&] { return QStringLiteral("http://127.0.0.1:%1/x").arg(vorq::test::closedLoopbackPort()); }, "POST",
         {}, HttpError::Kind::ConnectionRefused, 0},
        {"POST closed over http",
         [&] {
             service.enqueueAnswer(FaceServiceRoute::Image, ScriptedAnswer::closed());
             return service.httpBaseUrl() + "/image";
         },
         "POST", {}, HttpError::Kind::ConnectionClosed, 1},
        {"POST closed over https",
         [&] {
             service.enqueueAnswer(FaceServiceRoute::Image, ScriptedAnswer::closed());
             return service.httpsBaseUrl() + "/image";
         },
         "POST", {}, HttpError::Kind::ConnectionClosed, 1},
        {"PUT closed over https",
         [&] {
             service.enqueueAnswer(FaceServiceRoute::ChallengeVerdict, ScriptedAnswer::closed());
             return service.httpsBaseUrl() + "/challenge/k1";
         },
         "PUT", {}, HttpError::Kind::ConnectionClosed, 1},
        {"timed out",
         [&] {
             HttpSession::shared().setTimeoutOverride(0.3);
             service.enqueueAnswer(FaceServiceRoute::Image, ScriptedAnswer::delayed(3));
             return service.httpBaseUrl() + "/image";
         },
         "POST", {}, HttpError::Kind::TimedOut, 1},
        {"not http", [] { return QStringLiteral("ftp://127.0.0.1/x"); }, "POST", {},
         HttpError::Kind::InvalidRequest, 0},
        {"no host", [] { return QStringLiteral("relative/path"); }, "POST", {},
         HttpError::Kind::InvalidRequest, 0},
        {"header value with a line break",
         [&] { return service.httpBaseUrl() + "/image"; }, "POST",
         {{"mobile_token", "abc\r\nX-Injected: 1"}}, HttpError::Kind::InvalidRequest, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        const QString url = c.prepare();
        const Outcome outcome = run(c.method, url, "{}", c.headers);
        HttpSession::shared().setTimeoutOverride(std::nullopt);
        service.resetAnswers();
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind, c.kind) << outcome.error->message.toStdString();
        EXPECT_FALSE(outcome.error->message.isEmpty());
        EXPECT_FALSE(outcome.data);
        EXPECT_FALSE(outcome.response);
        EXPECT_TRUE(outcome.onSessionQueue);
        EXPECT_EQ(service.requests().size(), c.attempts) << "a request is sent once at most";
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

namespace {

// Waits for the completion while the main event loop spins, for servers
// that live on the main thread.
Outcome runSpinning(const QString& method, const QString& url, const QByteArray& body)
{
    auto outcome = std::make_shared<std::optional<Outcome>>();
    auto mutex = std::make_shared<std::mutex>();
    HttpSession::shared().dataTask(method, QUrl(url, QUrl::StrictMode), body, {}, 20,
                                   [outcome, mutex](std::optional<QByteArray> data,
                                                    std::optional<vorq::HttpResponse> response,
                                                    std::optional<HttpError> error) {
                                       std::lock_guard<std::mutex> lock(*mutex);
                                       *outcome = Outcome{std::move(data), std::move(response),
                                                          std::move(error)};
                                   });
    const bool done = QTest::qWaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(*mutex);
            return outcome->has_value();
        },
        20000);
    if (!done)
        ADD_FAILURE() << "no completion for " << method.toStdString() << " " << url.toStdString();
    std::lock_guard<std::mutex> lock(*mutex);
    return outcome->value_or(Outcome{});
}

// An HTTP/1.1 server on the main thread that answers each request with what
// `answer` gives for its target (empty: close without an answer) and closes.
class ScriptedHttp1Server {
public:
    struct Request {
        QByteArray target;
        QByteArray body;
    };
    std::function<QByteArray(const QByteArray& target)> answer;
    QList<Request> requests;

    ScriptedHttp1Server()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket, buffer] { serve(socket, *buffer); });
            }
        });
    }
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }

private:
    void serve(QTcpSocket* socket, QByteArray& buffer)
    {
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        const QByteArray target = lines.first().split(' ').value(1);
        requests.append({target, buffer.mid(end + 4, length)});
        buffer.clear();
        const QByteArray reply = answer(target);
        if (reply.isEmpty()) {
            socket->abort();
            return;
        }
        socket->write(reply);
        socket->disconnectFromHost();
    }

    QTcpServer server;
};

// Just enough of an HTTP/2 server over TLS (ALPN "h2") to take requests and
// answer each with status 200 and "ok", or to close the connection instead.
// Header blocks are not decoded; ":status: 200" is HPACK static entry 8.
class MinimalHttp2Server {
public:
    bool closeWithoutAnswer = false;
    int streams = 0;
    QByteArray data;
    QByteArrayList negotiated;
    const vorq::test::TestCertificate certificate = vorq::test::TestCertificate::generate();

    MinimalHttp2Server()
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(certificate.serverCertificatePem));
        configuration.setPrivateKey(QSslKey(certificate.serverKeyPem, QSsl::Ec));
        configuration.setAllowedNextProtocols({QByteArrayLiteral("h2")});
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(configuration);
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [this] {
            while (auto* socket = qobject_cast<QSslSocket*>(server.nextPendingConnection())) {
                negotiated.append(socket->sslConfiguration().nextNegotiatedProtocol());
                socket->write(frame(kSettings, 0, 0, {}));
                auto buffer = std::make_shared<QByteArray>();
                auto prefaceRead = std::make_shared<bool>(false);
                QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, buffer, prefaceRead] {
                    *buffer += socket->readAll();
                    serve(socket, *buffer, *prefaceRead);
                });
            }
        });
    }
    QSslCertificate ca() const { return QSslCertificate(certificate.caCertificatePem); }
    QString url() const { return QStringLiteral("https://127.0.0.1:%1/x").arg(server.serverPort()); }

private:
    enum : int { kData = 0, kHeaders = 1, kSettings = 4 };
    enum : int { kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4 };

    static QByteArray frame(int type, int flags, quint32 stream, const QByteArray& payload)
    {
        QByteArray bytes;
        const auto size = quint32(payload.size());
        for (quint32 value : {size >> 16, size >> 8, size})
            bytes += char(value & 0xff);
        bytes += char(type);
        bytes += char(flags);
        for (quint32 value : {stream >> 24, stream >> 16, stream >> 8, stream})
            bytes += char(value & 0xff);
        return bytes + payload;
    }

    void serve(QSslSocket* socket, QByteArray& buffer, bool& prefaceRead)
    {
        constexpr qsizetype kPrefaceSize = 24; // "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
        if (!prefaceRead) {
            if (buffer.size() < kPrefaceSize)
                return;
            buffer.remove(0, kPrefaceSize);
            prefaceRead = true;
        }
        while (buffer.size() >= 9) {
            const auto byte = [&](int i) { return quint32(uchar(buffer.at(i))); };
            const qsizetype length = qsizetype((byte(0) << 16) | (byte(1) << 8) | byte(2));
            if (buffer.size() < 9 + length)
                return;
            const int type = int(byte(3));
            const int flags = int(byte(4));
            const quint32 stream = ((byte(5) & 0x7f) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8);
            const QByteArray payload = buffer.mid(9, length);
            buffer.remove(0, 9 + length);
            if (type == kSettings && !(flags & kAck))
                socket->write(frame(kSettings, kAck, 0, {}));
            if (type == kHeaders)
                ++streams;
            if (type == kData)
                data += payload;
            if ((type == kData || type == kHeaders) && (flags & kEndStream)) {
                if (closeWithoutAnswer) {
                    socket->abort();
                    return;
                }
                socket->write(frame(kHeaders, kEndHeaders, stream, QByteArray(1, char(0x88))));
                socket->write(frame(kData, kEndStream, stream, "ok"));
            }
        }
    }

    QSslServer server;
};

} // namespace

TEST_F(HttpSessionTest, ARedirectThatKeepsTheBodyResendsItWholeToTheNewAddressOnly)
{
    for (int status : {307, 308}) {
        SCOPED_TRACE(status);
        const QByteArray redirect = "HTTP/1.1 " + QByteArray::number(status)
                                    + " Redirect\r\nLocation: /second\r\nContent-Length: 0\r\n\r\n";
        const QByteArray body = R"({"image":"abc","step_number":2})";

        ScriptedHttp1Server answered;
        answered.answer = [&](const QByteArray& target) -> QByteArray {
            return target == "/first" ? redirect : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        };
        const Outcome outcome = runSpinning("POST", answered.url("/first"), body);
        ASSERT_TRUE(outcome.response) << outcome.error->message.toStdString();
        EXPECT_EQ(outcome.response->statusCode, 200);
        EXPECT_EQ(outcome.data, QByteArray("ok"));
        ASSERT_EQ(answered.requests.size(), 2);
        EXPECT_EQ(answered.requests.at(1).target, "/second");
        EXPECT_EQ(answered.requests.at(1).body, body) << "the body follows the redirect whole";

        // The redirected request is a request like any other: sent once.
        ScriptedHttp1Server closing;
        closing.answer = [&](const QByteArray& target) -> QByteArray {
            return target == "/first" ? redirect : QByteArray();
        };
        const Outcome closed = runSpinning("POST", closing.url("/first"), body);
        ASSERT_TRUE(closed.error);
        EXPECT_EQ(closed.error->kind, HttpError::Kind::ConnectionClosed);
        EXPECT_EQ(closing.requests.size(), 2);
    }
}

TEST_F(HttpSessionTest, OverHttp2TheBodyArrivesWholeAndARequestIsSentOnce)
{
    for (bool closeWithoutAnswer : {false, true}) {
        SCOPED_TRACE(closeWithoutAnswer ? "closed without an answer" : "answered");
        MinimalHttp2Server server;
        server.closeWithoutAnswer = closeWithoutAnswer;
        HttpSession::shared().addTrustedCaCertificate(server.ca());
        const QByteArray body = R"({"image":"abc","step_number":2})";

        const Outcome outcome = runSpinning("POST", server.url(), body);
        HttpSession::shared().removeTrustedCaCertificate(server.ca());

        EXPECT_EQ(server.negotiated, QByteArrayList{"h2"});
        EXPECT_EQ(server.streams, 1);
        EXPECT_EQ(server.data, body);
        if (closeWithoutAnswer) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->kind, HttpError::Kind::ConnectionClosed);
        } else {
            ASSERT_TRUE(outcome.response) << outcome.error->message.toStdString();
            EXPECT_EQ(outcome.response->statusCode, 200);
            EXPECT_EQ(outcome.data, QByteArray("ok"));
        }
    }
}
