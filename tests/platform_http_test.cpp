// The shared HTTP session against the real local service: what a completion
// receives for answers and for transport failures, on which thread, TLS
// verification, the headers on the wire, the interceptor, and when a request
// goes out again: only after it met a kept-alive connection that the server
// had closed, and after a redirect that keeps the body; never otherwise,
// also over HTTP/2.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpSession.h"
#include "support/LocalFaceService.h"
#include "support/LocalFaceServiceHelpers.h"
#include "support/ScriptedHttpServer.h"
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
using vorq::test::ScriptedHttpServer;

namespace {

// Holds what one completion received, plus where it ran; the two flags are measured inside the
// completion itself, on whichever thread the session calls it from.
struct Outcome {
    std::optional<QByteArray> data;
    std::optional<vorq::HttpResponse> response;
    std::optional<HttpError> error;
    bool onSessionQueue = false;
    bool onMainThread = false;
};

// Starts one request on the shared session and blocks the calling thread on a future until the
// completion fills it. The main event loop does not spin meanwhile, so this suits only servers
// that answer without it; runSpinning serves those that live on the main thread.
Outcome run(const QString& method, const QString& url, const QByteArray& body = {},
            const HttpHeaders& headers = {}, double timeout = 60)
{
    // A promise cannot be copied, so the closure holds it through a shared_ptr; that also keeps it
    // alive for as long as the session keeps the closure, even after this function has returned.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    HttpSession::shared().dataTask(
        method, QUrl(url, QUrl::StrictMode), body, headers, timeout,
        [promise](std::optional<QByteArray> data, std::optional<vorq::HttpResponse> response,
                  std::optional<HttpError> error) {
            Outcome outcome{std::move(data), std::move(response), std::move(error)};
            // Both checks run on the completion's own thread: an answer delivered on the session
            // queue gives true here and false on the next line.
            outcome.onSessionQueue = HttpSession::shared().queue()->isCurrent();
            outcome.onMainThread = vorq::DispatchQueue::main()->isCurrent();
            promise->set_value(std::move(outcome));
        });
    // After 20 seconds the test fails and gets a default Outcome with every optional empty, so the
    // caller's ASSERTs on response or error stop it.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no completion for " << method.toStdString() << " " << url.toStdString();
        return {};
    }
    return future.get();
}

// The session is process-wide shared state. SetUp makes the service's CA trusted so its HTTPS side
// verifies, and TearDown removes that CA and clears the timeout override and interceptors, so
// nothing one test sets reaches the next.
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

// Any status from 200 to 599, errors included, must come back as a response carrying its body and
// never as an HttpError, over plain HTTP and over TLS alike.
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
            // Scripts the very next answer on the image route, so each POST meets exactly its own
            // case.
            service.enqueueAnswer(FaceServiceRoute::Image, ScriptedAnswer::withStatus(c.status, c.body));
            const Outcome outcome = run("POST", base + "/image", "{}", {{"Content-Type", "application/json"}});
            ASSERT_FALSE(outcome.error) << outcome.error->message.toStdString();
            ASSERT_TRUE(outcome.response);
            EXPECT_EQ(outcome.response->statusCode, c.status);
            // A 204 or an empty 200 must still give a present, empty QByteArray rather than no
            // data.
            ASSERT_TRUE(outcome.data) << "an answer always has body bytes, possibly none";
            EXPECT_EQ(*outcome.data, c.body);
            EXPECT_TRUE(outcome.onSessionQueue);
            EXPECT_FALSE(outcome.onMainThread);
        }
    }
}

// Each case ends with an error only; `attempts` counts how many times the request reached the
// server, so cases rejected before sending expect 0 and closed or late ones expect 1, never 2.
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
             // The 0.3 second override is far shorter than the scripted 3 second delay, so the
             // session gives up first and reports TimedOut.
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
        // Clears the service's log so the request count checked below belongs to this case alone.
        service.clearRequests();
        const QString url = c.prepare();
        const Outcome outcome = run(c.method, url, "{}", c.headers);
        // The override and leftover scripted answers are reset right after the run, before any
        // ASSERT can end the loop, so a short timeout or an unused closed answer never reaches the
        // next case.
        HttpSession::shared().setTimeoutOverride(std::nullopt);
        service.resetAnswers();
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind, c.kind) << outcome.error->message.toStdString();
        EXPECT_FALSE(outcome.error->message.isEmpty());
        EXPECT_FALSE(outcome.data);
        EXPECT_FALSE(outcome.response);
        EXPECT_TRUE(outcome.onSessionQueue);
        // With a ConnectionClosed case, a count of 2 would mean the session sent the request
        // again.
        EXPECT_EQ(service.requests().size(), c.attempts) << "a request is sent once at most";
    }
}

// First succeeds with the service's CA trusted; then, without it, the handshake must fail as Tls
// before any bytes of the request reach the server; finally a CA from a different service must not
// be accepted either.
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
    // The other CA is removed straight after its one request so it stays trusted no longer than
    // that call.
    HttpSession::shared().addTrustedCaCertificate(other.caCertificate());
    const Outcome wrongCa = run("POST", url, "{}");
    HttpSession::shared().removeTrustedCaCertificate(other.caCertificate());
    ASSERT_TRUE(wrongCa.error);
    EXPECT_EQ(wrongCa.error->kind, HttpError::Kind::Tls);
}

// Sends known headers and then compares every header the server received against them, so anything
// the session adds beyond the listed HTTP machinery fails the test.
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
    // Two values under one name reach the wire as a single comma-joined header, "a,b".
    EXPECT_EQ(request.headerValues("X-Repeated"), QStringList{"a,b"});

    // What Qt's HTTP layer adds by itself; it offers no switch to leave these out.
    const QStringList machinery = {"Host", "Content-Length", "Connection", "Accept-Encoding",
                                   "Accept-Language", "User-Agent"};
    // Each header must be one of the caller's or, ignoring case, one of the machinery names; the
    // extra ones are printed so a run shows what Qt sent.
    for (const auto& [name, value] : request.headers) {
        const bool callers = name == "Content-Type" || name == "mobile_token" || name == "X-Repeated";
        EXPECT_TRUE(callers || machinery.contains(name, Qt::CaseInsensitive))
            << "unexpected header " << name.toStdString() << ": " << value.toStdString();
        if (!callers)
            std::cout << "[ added by Qt ] " << name.toStdString() << ": " << value.toStdString() << "\n";
    }
    // No Cookie header may appear, so nothing stored from earlier answers is sent back.
    EXPECT_TRUE(request.headerValues("Cookie").isEmpty());
}

// The interceptor swaps a base address for another only at a path boundary: "mobileX" and another
// host stay unchanged, while a query after the base is kept, as the table below shows case by
// case.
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

    // A request to the sandbox address goes to the local service over plain HTTP, so the service
    // records it as not secure under the path below.
    const Outcome outcome = run("POST", "https://sandbox.example/face_recognition/mobile/challenge", "{}");
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.response->statusCode, 200);
    ASSERT_EQ(service.requests().size(), 1);
    EXPECT_EQ(service.requests().first().target, "/face_recognition/mobile/challenge");
    EXPECT_FALSE(service.requests().first().secure);

    // Once removed, the same address keeps its own host.
    session.removeInterceptor("https://sandbox.example/face_recognition/mobile");
    EXPECT_EQ(session.intercepted(QUrl("https://sandbox.example/face_recognition/mobile/image")).host(),
              "sandbox.example");
}

namespace {

// Waits for the completion while the main event loop spins, for servers
// that live on the main thread.
Outcome runSpinning(const QString& method, const QString& url, const QByteArray& body)
{
    // The result and its mutex live in shared_ptrs so a completion that arrives after the 20
    // second wait has given up still writes into live memory.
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
    // qWaitFor spins the main event loop while it polls, so a server living on the main thread can
    // accept, read and answer meanwhile; the mutex is needed because the completion writes from
    // the session's thread.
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

// Just enough of an HTTP/2 server over TLS (ALPN "h2") to take requests and
// answer each with status 200 and "ok", or to close the connection instead.
// Header blocks are not decoded; ":status: 200" is HPACK static entry 8.
class MinimalHttp2Server {
public:
    // When set, the server aborts the connection as soon as a request stream ends, instead of
    // answering.
    bool closeWithoutAnswer = false;
    // Counts HEADERS frames from the client, one per request stream; a resend over HTTP/2 would
    // make it 2.
    int streams = 0;
    // All DATA payloads the client sent, concatenated, to compare with the request body.
    QByteArray data;
    // The ALPN protocol agreed on each accepted connection, one entry per connection.
    QByteArrayList negotiated;
    const vorq::test::TestCertificate certificate = vorq::test::TestCertificate::generate();

    // Uses a freshly generated server certificate and EC key, offers only "h2" by ALPN, and asks
    // no certificate of the client. Port 0 lets the system pick a free port, which url() reads
    // back.
    MinimalHttp2Server()
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(QSslCertificate(certificate.serverCertificatePem));
        configuration.setPrivateKey(QSslKey(certificate.serverKeyPem, QSsl::Ec));
        configuration.setAllowedNextProtocols({QByteArrayLiteral("h2")});
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(configuration);
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        // For each connection the server sends an empty SETTINGS frame first, as its side of the
        // connection preface, and keeps a per-connection buffer and preface flag that live in the
        // readyRead closure.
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
    // Frame type and flag numbers from the HTTP/2 framing standard; END_STREAM and ACK share bit
    // 0x1 but apply to different frame types.
    enum : int { kData = 0, kHeaders = 1, kSettings = 4 };
    enum : int { kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4 };

    // Builds a frame: a 9-byte header of a 24-bit big-endian length, the type, the flags and a
    // 32-bit stream id, then the payload. For example DATA "ok" on stream 1 with END_STREAM gives
    // 00 00 02 00 01 00 00 00 01 'o' 'k'.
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

    // Drops the 24-byte client preface once it has fully arrived, then handles every complete
    // frame in the buffer; a partial frame stays buffered until the next readyRead adds the rest.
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
            // The first three header bytes give the payload length; with fewer than 9 + length
            // bytes buffered, the frame is still incomplete.
            const qsizetype length = qsizetype((byte(0) << 16) | (byte(1) << 8) | byte(2));
            if (buffer.size() < 9 + length)
                return;
            const int type = int(byte(3));
            const int flags = int(byte(4));
            // The top bit of the stream id is reserved and masked off.
            const quint32 stream = ((byte(5) & 0x7f) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8);
            const QByteArray payload = buffer.mid(9, length);
            buffer.remove(0, 9 + length);
            // Only a client SETTINGS without ACK is acknowledged; acknowledging ACKs as well would
            // make both sides answer each other endlessly.
            if (type == kSettings && !(flags & kAck))
                socket->write(frame(kSettings, kAck, 0, {}));
            if (type == kHeaders)
                ++streams;
            if (type == kData)
                data += payload;
            // A request ends either with a HEADERS frame carrying END_STREAM, when it has no body,
            // or with its last DATA frame.
            if ((type == kData || type == kHeaders) && (flags & kEndStream)) {
                if (closeWithoutAnswer) {
                    socket->abort();
                    return;
                }
                // The single header byte 0x88 is 0x80 | 8, an indexed field naming static entry 8,
                // so the answer's header block decodes to status 200.
                socket->write(frame(kHeaders, kEndHeaders, stream, QByteArray(1, char(0x88))));
                socket->write(frame(kData, kEndStream, stream, "ok"));
            }
        }
    }

    QSslServer server;
};

} // namespace

namespace {

using Scheme = ScriptedHttpServer::Scheme;
using Step = ScriptedHttpServer::Step;

// A scripted server whose CA the session trusts while it lives.
class TrustedScriptedServer : public ScriptedHttpServer {
public:
    // Only an HTTPS server has a CA for the session to trust; the destructor checks whether a CA
    // certificate exists rather than the scheme.
    TrustedScriptedServer(Scheme scheme, QList<Step> script)
        : ScriptedHttpServer(scheme, std::move(script))
    {
        if (scheme == Scheme::Https)
            HttpSession::shared().addTrustedCaCertificate(caCertificate());
    }
    ~TrustedScriptedServer()
    {
        if (!caCertificate().isNull())
            HttpSession::shared().removeTrustedCaCertificate(caCertificate());
    }
};

const char* nameOf(Scheme scheme)
{
    return scheme == Scheme::Https ? "https" : "http";
}

// Builds a raw HTTP/1.1 redirect with an empty body. For example redirectTo(307, "/second") gives
// "HTTP/1.1 307 Redirect\r\nLocation: /second\r\nContent-Length: 0\r\n\r\n", and `close` adds
// "Connection: close" before the blank line.
QByteArray redirectTo(int status, const QByteArray& location, bool close = false)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " Redirect\r\nLocation: " + location
           + "\r\nContent-Length: 0\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

} // namespace

// The first request leaves a kept-alive connection; the server closes it as soon as the second
// request arrives on it, and the session must send that request again, exactly once, on a new
// connection, which gets the third step's answer.
TEST_F(HttpSessionTest, AKeptAliveConnectionClosedJustBeforeReuseCarriesTheRequestOnceOnANewConnection)
{
    for (const auto& [scheme, method] : {std::pair{Scheme::Http, "POST"}, {Scheme::Https, "POST"},
                                         {Scheme::Https, "PUT"}}) {
        SCOPED_TRACE(std::string(nameOf(scheme)) + " " + method);
        const QByteArray body = R"({"image":"abc","step_number":2})";
        TrustedScriptedServer server(scheme, {Step::answer(ScriptedHttpServer::ok("first")),
                                                     Step::closeOnArrival(),
                                                     Step::answer(ScriptedHttpServer::ok("second"))});

        const Outcome first = run(method, server.url("/first"), body);
        ASSERT_TRUE(first.response) << first.error->message.toStdString();

        const Outcome second = run(method, server.url("/second"), body);
        ASSERT_TRUE(second.response) << second.error->message.toStdString();
        EXPECT_EQ(second.response->statusCode, 200);
        EXPECT_EQ(second.data, QByteArray("second"));

        const auto requests = server.requests();
        // The request that met the closed connection is not recorded by the server, so exactly two
        // recorded requests means one resend and no more.
        ASSERT_EQ(requests.size(), 2) << "the request that met the closed connection arrives once";
        EXPECT_EQ(requests.at(1).target, "/second");
        EXPECT_EQ(requests.at(1).body, body);
        EXPECT_NE(requests.at(1).connection, requests.at(0).connection) << "sent again on a new connection";
    }
}

// A resend is allowed only for the kept-alive case above. A failure on a fresh connection, a
// second failure after a resend, or an answer whose head or part of its body had already arrived
// must each end in ConnectionClosed, and the scripted "resent" step is never served.
TEST_F(HttpSessionTest, ARequestIsNotSentAgainWhenItsOwnConnectionFailsOrItsAnswerHadBegun)
{
    struct Case {
        const char* name;
        Scheme scheme;
        // Steps for a first request to /first (when `reused`) and then /second.
        QList<Step> script;
        bool reused;
        // A server that read the request before closing counts it once; a connection reset on
        // arrival counts 0.
        qsizetype secondReceived; // times the server received /second
    };
    const auto ok = [](const QByteArray& body) { return Step::answer(ScriptedHttpServer::ok(body)); };
    std::vector<Case> cases;
    for (Scheme scheme : {Scheme::Http, Scheme::Https}) {
        cases.push_back({"new connection closed without an answer", scheme,
                         {Step::closeWithoutAnswer(), ok("resent")}, false, 1});
        cases.push_back({"new connection reset before the request was read", scheme,
                         {Step::closeOnArrival(), ok("resent")}, false, 0});
        cases.push_back({"the resend's new connection closed without an answer", scheme,
                         {ok("first"), Step::closeOnArrival(), Step::closeWithoutAnswer(), ok("resent")},
                         true, 1});
        cases.push_back({"kept connection closed after the answer's head", scheme,
                         {ok("first"),
                          Step::partialAnswer("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"),
                          ok("resent")},
                         true, 1});
        cases.push_back({"kept connection closed in the answer's body", scheme,
                         {ok("first"),
                          Step::partialAnswer("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
                          ok("resent")},
                         true, 1});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.scheme)) + ": " + c.name);
        TrustedScriptedServer server(c.scheme, c.script);
        // For the reused cases the first request leaves a kept-alive connection for the second one
        // to meet.
        if (c.reused)
            ASSERT_TRUE(run("POST", server.url("/first"), "{}").response);

        const Outcome outcome = run("POST", server.url("/second"), "{}");
        ASSERT_TRUE(outcome.error) << "answered: " << outcome.data.value_or("").toStdString();
        EXPECT_EQ(outcome.error->kind, HttpError::Kind::ConnectionClosed)
            << outcome.error->message.toStdString();
        EXPECT_FALSE(outcome.response);
        EXPECT_FALSE(outcome.data);
        EXPECT_EQ(server.requestsFor("/second"), c.secondReceived);
    }
}

// For 307 and 308 the POST and its whole body go to the new address once. Whether the session
// keeps the redirect's connection or opens a new one depends on the case, and only a close on
// arrival of a kept connection leads to a resend.
TEST_F(HttpSessionTest, ARedirectThatKeepsTheBodyResendsItWholeToTheNewAddressOnly)
{
    struct Case {
        const char* name;
        Scheme scheme;
        bool closeAfterRedirect; // the redirect answer says "Connection: close"
        QList<Step> afterRedirect;
        bool succeeds;
        bool sameConnection; // the new address is asked on the redirect's connection
    };
    const Step answered = Step::answer(ScriptedHttpServer::ok("ok"));
    std::vector<Case> cases;
    for (Scheme scheme : {Scheme::Http, Scheme::Https}) {
        cases.push_back({"kept connection reused", scheme, false, {answered}, true, true});
        cases.push_back({"kept connection closed just before reuse", scheme, false,
                         {Step::closeOnArrival(), answered}, true, false});
        cases.push_back({"new connection closed without an answer", scheme, true,
                         {Step::closeWithoutAnswer(), answered}, false, false});
    }
    const QByteArray body = R"({"image":"abc","step_number":2})";
    for (int status : {307, 308}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(status) + " " + nameOf(c.scheme) + ": " + c.name);
            // The server answers /first with the redirect and then plays the case's steps for
            // /second.
            TrustedScriptedServer server(
                c.scheme, QList<Step>{Step::answer(redirectTo(status, "/second", c.closeAfterRedirect))}
                              + c.afterRedirect);

            const Outcome outcome = run("POST", server.url("/first"), body);
            if (c.succeeds) {
                ASSERT_TRUE(outcome.response) << outcome.error->message.toStdString();
                EXPECT_EQ(outcome.response->statusCode, 200);
                EXPECT_EQ(outcome.data, QByteArray("ok"));
            } else {
                ASSERT_TRUE(outcome.error);
                EXPECT_EQ(outcome.error->kind, HttpError::Kind::ConnectionClosed);
            }
            const auto requests = server.requests();
            // A close on arrival is not recorded, and a connection closed without an answer is not
            // tried again, so each case ends with exactly these two recorded requests.
            ASSERT_EQ(requests.size(), 2) << "each address receives the request once";
            EXPECT_EQ(requests.at(0).target, "/first");
            EXPECT_EQ(requests.at(1).target, "/second");
            EXPECT_EQ(requests.at(1).method, "POST");
            EXPECT_EQ(requests.at(1).body, body) << "the body follows the redirect whole";
            EXPECT_EQ(requests.at(1).connection == requests.at(0).connection, c.sameConnection);
        }
    }
}

// 301, 302 and 303 are followed to another HTTPS server with GET: the body and Content-Type are
// dropped, while the caller's other headers are kept.
TEST_F(HttpSessionTest, OtherRedirectsAskTheNewAddressWithGetAndNeverLeadFromHttpsToHttp)
{
    for (int status : {301, 302, 303}) {
        SCOPED_TRACE(status);
        TrustedScriptedServer target(Scheme::Https, {Step::answer(ScriptedHttpServer::ok("moved"))});
        TrustedScriptedServer server(Scheme::Https,
                                     {Step::answer(redirectTo(status, target.url("/new").toLatin1()))});
        const Outcome outcome = run("POST", server.url("/old"), R"({"a":1})",
                                    {{"Content-Type", "application/json"}, {"mobile_token", "t"}});
        ASSERT_TRUE(outcome.response) << outcome.error->message.toStdString();
        EXPECT_EQ(outcome.data, QByteArray("moved"));
        EXPECT_EQ(outcome.response->url, QUrl(target.url("/new")));
        ASSERT_EQ(target.requests().size(), 1);
        const auto request = target.requests().first();
        EXPECT_EQ(request.method, "GET");
        EXPECT_TRUE(request.body.isEmpty());
        EXPECT_TRUE(request.header("Content-Type").isEmpty());
        EXPECT_EQ(request.header("mobile_token"), "t");
    }

    // Leaving TLS is refused: the redirect itself is the answer.
    TrustedScriptedServer plain(Scheme::Http, {Step::answer(ScriptedHttpServer::ok("plain"))});
    TrustedScriptedServer server(Scheme::Https,
                                 {Step::answer(redirectTo(307, plain.url("/x").toLatin1()))});
    const Outcome outcome = run("POST", server.url("/old"), "{}");
    ASSERT_TRUE(outcome.response) << outcome.error->message.toStdString();
    EXPECT_EQ(outcome.response->statusCode, 307);
    EXPECT_TRUE(plain.requests().isEmpty());
}

// For both server behaviours, exactly one stream carrying the whole body must arrive; when the
// connection is aborted the error is ConnectionClosed and no second stream is opened.
TEST_F(HttpSessionTest, OverHttp2TheBodyArrivesWholeAndARequestIsSentOnce)
{
    for (bool closeWithoutAnswer : {false, true}) {
        SCOPED_TRACE(closeWithoutAnswer ? "closed without an answer" : "answered");
        MinimalHttp2Server server;
        server.closeWithoutAnswer = closeWithoutAnswer;
        HttpSession::shared().addTrustedCaCertificate(server.ca());
        const QByteArray body = R"({"image":"abc","step_number":2})";

        // The HTTP/2 server lives on the main thread and serves only while the main loop spins,
        // hence runSpinning instead of run.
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

// Qt frees a reply's connections on whichever of its threads lets go of the
// reply last, often its own network thread. Many replies that end in each way
// in a row give that a chance to happen; under ThreadSanitizer a closure of
// ours freed there without its hand-off marked is reported. Every request
// still gets its one completion, of its own kind.
TEST_F(HttpSessionTest, RepliesEndingInEveryWayOneAfterAnotherEachCompleteOnceWithTheirOwnOutcome)
{
    // Rounds are 25 times the repeat variable, at least once: unset or 0 gives 25, and
    // VORQ_TEST_REPEAT=4 gives 100.
    const int rounds = std::max(1, qEnvironmentVariableIntValue("VORQ_TEST_REPEAT")) * 25;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        for (const QString& base : {service.httpBaseUrl(), service.httpsBaseUrl()}) {
            // value_or turns a missing response into a default one, so the check fails on its
            // status instead of on an empty optional.
            EXPECT_EQ(run("POST", base + "/image", "{}").response.value_or(vorq::HttpResponse{}).statusCode, 200);

            service.enqueueAnswer(FaceServiceRoute::Image, ScriptedAnswer::closed());
            const Outcome closed = run("POST", base + "/image", "{}");
            EXPECT_EQ(closed.error.value_or(HttpError{}).kind, HttpError::Kind::ConnectionClosed);

            // A 0.05 second override against a 0.2 second scripted delay makes this reply end by
            // timeout.
            HttpSession::shared().setTimeoutOverride(0.05);
            service.enqueueAnswer(FaceServiceRoute::Image, ScriptedAnswer::delayed(0.2));
            const Outcome late = run("POST", base + "/image", "{}");
            HttpSession::shared().setTimeoutOverride(std::nullopt);
            EXPECT_EQ(late.error.value_or(HttpError{}).kind, HttpError::Kind::TimedOut);
            service.resetAnswers();
        }
    }
}
