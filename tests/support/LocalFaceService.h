#pragma once
// A local face-recognition service for tests and development.
//
// Two real servers on 127.0.0.1, one plain HTTP and one HTTPS (a certificate
// made at start by TestCertificate, signed by the service's own throw-away
// CA), each on an ephemeral port unless ports are given. Both answer the
// service's four requests under "/face_recognition/mobile":
//
//   POST /challenge                 -> a new challenge (key + three directions)
//   POST /challenge/<key>/image     -> the photo answer for "step_number"
//   PUT  /challenge/<key>           -> the verdict ("success", "approved")
//   POST /image                     -> the picture answer (size of the photo)
//
// and 404 to anything else. Every request is recorded before it is answered
// (method, raw target, headers as received, body, which server). A test can
// script each route: a standing answer (setAnswer) and one-off answers that
// are used first, in order (enqueueAnswer). An answer sets the status, the
// body (or the route's default body), a delay, or closing the connection
// without any answer.
//
// Typical use in a test:
//
//   vorq::test::LocalFaceService service;
//   vorq::test::LocalFaceServiceRoute route(service); // see LocalFaceServiceRoute.h
//   service.enqueueAnswer(FaceServiceRoute::Challenge, ScriptedAnswer::withStatus(500, "{}"));
//   ... run the code under test ...
//   ASSERT_TRUE(service.waitForRequests(1, 5000));
//   auto request = service.requests().first();
//
// Limits of the recording: header values are as cpp-httplib parses them, so
// surrounding blanks are gone and a header line with an empty value is not
// recorded at all.
//
// Closing without an answer: the service serves one request per connection,
// so every request arrives on a fresh connection, and the library's HTTP
// session sends a request that met a closed fresh connection only once (it
// sends again only what met a stale kept-alive one). A one-off answer
// (enqueueAnswer) is enough, and the next answer shows a resend if one
// happens. Other clients (curl) may resend; a standing answer (setAnswer)
// closes every attempt.
//
// Demo mode (setDemoMode) makes the service play the real one through whole
// runs: every challenge carries the demo's directions (fixed, or drawn at
// random from a pool), the photos of a challenge are accepted only for a key
// it handed out and a step from 1 to 4, and the verdict is "success" only once
// the final photo (step 4) of that challenge arrived; before that it is
// "failure" with the image status "passed_on_test". Scripted answers still
// come first, so failures stay available in demo mode.
//
// Starting it sets SIGPIPE to be ignored in the process: closing a connection
// under a pending answer must not kill the test.
//
// Thread safety: all members are callable from any thread; the servers run
// on their own threads. The destructor stops both servers, cutting delays
// short, and waits for their threads.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vorq::test {

class LocalFaceServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class FaceServiceRoute { Challenge, ChallengeImage, ChallengeVerdict, Image };

struct ScriptedAnswer {
    int status = 200;
    // The body to send; nullopt sends the route's default (plausible) body.
    std::optional<QByteArray> body;
    QByteArray contentType = "application/json";
    double delaySeconds = 0;
    // Close the connection without writing anything (after the delay).
    bool closeWithoutAnswer = false;
    // Hold the answer until the service has received this many requests on
    // the route (before the delay): orders answers after later requests
    // without guessing how long the client takes to send them.
    std::optional<std::pair<FaceServiceRoute, qsizetype>> heldUntil;
    // Hold the answer until the test releases this gate (release()), after
    // `heldUntil`: orders it after something only the client shows, such as
    // having handled another answer.
    std::optional<QString> gate;

    static ScriptedAnswer withStatus(int status, QByteArray body)
    {
        ScriptedAnswer answer;
        answer.status = status;
        answer.body = std::move(body);
        return answer;
    }
    static ScriptedAnswer delayed(double seconds)
    {
        ScriptedAnswer answer;
        answer.delaySeconds = seconds;
        return answer;
    }
    static ScriptedAnswer heldUntilRequests(FaceServiceRoute route, qsizetype count, QByteArray body = {})
    {
        ScriptedAnswer answer;
        answer.heldUntil = std::make_pair(route, count);
        if (!body.isNull())
            answer.body = std::move(body);
        return answer;
    }
    static ScriptedAnswer heldUntilReleased(QString gate, QByteArray body = {})
    {
        ScriptedAnswer answer;
        answer.gate = std::move(gate);
        if (!body.isNull())
            answer.body = std::move(body);
        return answer;
    }
    static ScriptedAnswer closed()
    {
        ScriptedAnswer answer;
        answer.closeWithoutAnswer = true;
        return answer;
    }
};

struct DemoMode {
    // The three directions of every challenge, in order ("right", "left",
    // "up", "down"). Empty: each challenge draws its three from
    // `directionPool`, distinct as long as the pool has three.
    QStringList directions;
    QStringList directionPool{QStringLiteral("right"), QStringLiteral("left"), QStringLiteral("up"),
                              QStringLiteral("down")};
};

struct RecordedRequest {
    QString method;
    QString target; // the raw request target (path and query), as on the wire
    QList<std::pair<QString, QString>> headers; // as received; names keep their case
    QByteArray body;
    bool secure = false; // arrived on the HTTPS server
    std::optional<FaceServiceRoute> route;
    QString challengeKey; // raw, for the two routes that carry one

    // Values of the header, name compared case-insensitively.
    QStringList headerValues(const QString& name) const;
    // The body as a JSON object (empty when it is none).
    QJsonObject json() const;
};

// What the service answered to one request.
struct RecordedAnswer {
    int status = 200;
    QByteArray body;
    bool closedWithoutAnswer = false;

    QJsonObject json() const;
};

class LocalFaceService {
public:
    static constexpr const char* kBasePath = "/face_recognition/mobile";

    // Ports 0 choose free ephemeral ports. Throws LocalFaceServiceError when
    // a server cannot start.
    explicit LocalFaceService(quint16 httpPort = 0, quint16 httpsPort = 0);
    ~LocalFaceService();

    LocalFaceService(const LocalFaceService&) = delete;
    LocalFaceService& operator=(const LocalFaceService&) = delete;

    quint16 httpPort() const;
    quint16 httpsPort() const;
    // "http://127.0.0.1:<port>/face_recognition/mobile", no trailing slash.
    QString httpBaseUrl() const;
    // "https://127.0.0.1:<port>/face_recognition/mobile", no trailing slash.
    QString httpsBaseUrl() const;

    // The CA that signed the HTTPS server's certificate.
    QSslCertificate caCertificate() const;
    QByteArray caCertificatePem() const;
    // A PEM file of the CA, alive as long as the service; written in the
    // temporary folder on the first call. Throws LocalFaceServiceError when
    // it cannot be written.
    QString caCertificateFile() const;

    void setAnswer(FaceServiceRoute route, const ScriptedAnswer& answer);
    void enqueueAnswer(FaceServiceRoute route, const ScriptedAnswer& answer);
    // Back to the default answers, dropping queued ones.
    void resetAnswers();
    // Lets the answers held at `gate` go, and every later one held there.
    void release(const QString& gate);

    QList<RecordedRequest> requests() const;
    // Waits until at least `count` requests were recorded; false on time-out.
    bool waitForRequests(qsizetype count, int timeoutMs) const;
    void clearRequests();

    // Called on a server thread for every request, after it is recorded.
    void setRequestObserver(std::function<void(const RecordedRequest&)> observer);
    // Called on a server thread for every answer, just before it is written
    // (after the answer's delay), with the request that it answers.
    void setAnswerObserver(std::function<void(const RecordedRequest&, const RecordedAnswer&)> observer);

    // Switches demo mode on (a value) or off (nullopt); challenges handed out
    // before stay known. Throws std::invalid_argument for a direction that is
    // not one of the four, for fixed directions that are not three, and for
    // an empty pool.
    void setDemoMode(std::optional<DemoMode> mode);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

QString toString(FaceServiceRoute route);
// "challenge", "challenge-image", "verdict", "image": the names the command
// line of local_face_service uses.
QString routeName(FaceServiceRoute route);
std::optional<FaceServiceRoute> routeFromName(const QString& name);

} // namespace vorq::test
