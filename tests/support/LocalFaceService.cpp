#include "support/LocalFaceService.h"

#include "support/TestCertificate.h"
#include "support/UnsharedCopy.h"

#include <httplib.h>

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace vorq::test {
namespace {

// The size of each server's pool. A held, gated or delayed answer keeps one of these threads
// blocked while it waits, so later connections wait for a free thread.
constexpr int kServerThreads = 16;

// Four fixed direction triples, each with three distinct directions. defaultBody hands them out in
// turn by the id counter.
const QList<QStringList>& directionSets()
{
    static const QList<QStringList> sets = {
        {QStringLiteral("right"), QStringLiteral("left"), QStringLiteral("up")},
        {QStringLiteral("left"), QStringLiteral("down"), QStringLiteral("right")},
        {QStringLiteral("up"), QStringLiteral("right"), QStringLiteral("down")},
        {QStringLiteral("down"), QStringLiteral("up"), QStringLiteral("left")},
    };
    return sets;
}

// Gives the port in host order. Any other address family gives 0.
quint16 portOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// The server side of the connection that carries a request: the socket whose
// own port is the server's and whose peer port is the client's. Plain
// connections do not expose their socket to handlers, so look it up.
int findConnectionSocket(int localPort, int remotePort)
{
    // Walks every descriptor this process has open.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not plain numbers, such as "." and "..".
        if (end == entry->d_name || *end != '\0')
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // A descriptor that is not a socket fails here and is skipped.
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0)
            continue;
        // Listening and unconnected sockets have no peer and are skipped.
        if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        // Only ports are compared, not addresses. If the client lives in this process, its own end
        // has the two ports the other way round, so it is not taken.
        if (portOf(local) == localPort && portOf(peer) == remotePort) {
            found = int(fd);
            break;
        }
    }
    closedir(dir);
    return found;
}

QByteArray jsonBytes(const QJsonObject& object)
{
    // Compact JSON: the bytes sent as an answer body.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

const QStringList& allDirections()
{
    static const QStringList directions = {QStringLiteral("right"), QStringLiteral("left"),
                                           QStringLiteral("up"), QStringLiteral("down")};
    return directions;
}

// Throws std::invalid_argument naming the list (`what`) and the first direction that is not one of
// the four.
void checkDirections(const QStringList& directions, const char* what)
{
    for (const QString& direction : directions) {
        if (!allDirections().contains(direction))
            throw std::invalid_argument(std::string("local face service: ") + what + " holds \""
                                        + direction.toStdString()
                                        + "\"; the directions are right, left, up and down");
    }
}

// Three directions from the pool: distinct while the pool has three of them.
QStringList drawDirections(const QStringList& pool)
{
    // Draws without replacement from the distinct entries while any remain, then with replacement
    // from the whole pool. For example, the pool {up, up, left} gives up and left in some order,
    // then a third pick from all three entries. setDemoMode keeps the pool non-empty whenever this
    // is reached.
    QStringList left = pool;
    left.removeDuplicates();
    QStringList drawn;
    auto* random = QRandomGenerator::global();
    while (drawn.size() < 3) {
        if (left.isEmpty()) {
            drawn.append(pool.at(random->bounded(int(pool.size()))));
            continue;
        }
        drawn.append(left.takeAt(random->bounded(int(left.size()))));
    }
    return drawn;
}

} // namespace

QString toString(FaceServiceRoute route)
{
    switch (route) {
    case FaceServiceRoute::Challenge:
        return QStringLiteral("POST /challenge");
    case FaceServiceRoute::ChallengeImage:
        return QStringLiteral("POST /challenge/<key>/image");
    case FaceServiceRoute::ChallengeVerdict:
        return QStringLiteral("PUT /challenge/<key>");
    case FaceServiceRoute::Image:
        return QStringLiteral("POST /image");
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

QString routeName(FaceServiceRoute route)
{
    switch (route) {
    case FaceServiceRoute::Challenge:
        return QStringLiteral("challenge");
    case FaceServiceRoute::ChallengeImage:
        return QStringLiteral("challenge-image");
    case FaceServiceRoute::ChallengeVerdict:
        return QStringLiteral("verdict");
    case FaceServiceRoute::Image:
        return QStringLiteral("image");
    }
    return {};
}

// The inverse of routeName, found by a case-sensitive linear search; an unknown name gives
// nullopt.
std::optional<FaceServiceRoute> routeFromName(const QString& name)
{
    for (const FaceServiceRoute route : {FaceServiceRoute::Challenge, FaceServiceRoute::ChallengeImage,
                                         FaceServiceRoute::ChallengeVerdict, FaceServiceRoute::Image}) {
        if (routeName(route) == name)
            return route;
    }
    return std::nullopt;
}

QJsonObject RecordedAnswer::json() const
{
    // A body that is not valid JSON, or not an object, gives an empty object.
    return QJsonDocument::fromJson(body).object();
}

QStringList RecordedRequest::headerValues(const QString& name) const
{
    // Collects every matching header in the order received, since a name may repeat.
    QStringList values;
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values;
}

QJsonObject RecordedRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

// The state that both servers' handler threads and the public methods share.
struct LocalFaceService::Private {
    TestCertificate certificate;
    // Written on first use only: a service that nobody asks for the file
    // leaves nothing in the temporary folder.
    std::mutex caFileMutex;
    std::unique_ptr<QTemporaryDir> directory;
    QString caFile;

    std::unique_ptr<httplib::Server> http;
    std::unique_ptr<httplib::SSLServer> https;
    std::thread httpThread;
    std::thread httpsThread;
    int httpPort = 0;
    int httpsPort = 0;

    // Guards every field below it, and pairs with `changed` for the waits in handle and
    // waitForRequests.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    QSet<QString> releasedGates;
    QList<RecordedRequest> requests;
    QMap<FaceServiceRoute, ScriptedAnswer> standing;
    QMap<FaceServiceRoute, std::deque<ScriptedAnswer>> queued;
    std::function<void(const RecordedRequest&)> observer;
    std::function<void(const RecordedRequest&, const RecordedAnswer&)> answerObserver;
    // Raised by each newId call, for challenges and images alike. It also picks the default
    // direction set.
    qint64 counter = 0;
    // Never pruned. resetAnswers, clearRequests and leaving demo mode all keep the keys.
    QMap<QString, QStringList> challenges; // key -> directions handed out
    std::optional<DemoMode> demo;
    QMap<QString, QMap<qint64, QString>> demoPhotos; // key -> step -> image key

    // The scripted answer for the route, if a test scripted one.
    std::optional<ScriptedAnswer> scriptedAnswer(FaceServiceRoute route)
    {
        // operator[] leaves an empty queue behind for a route never queued, which changes nothing.
        auto& queue = queued[route];
        if (!queue.empty()) {
            ScriptedAnswer answer = queue.front();
            queue.pop_front();
            return answer;
        }
        if (standing.contains(route))
            return standing.value(route);
        return std::nullopt;
    }

    // Forms "<prefix>-<n>-<8 hex digits>". For example, with counter 4, newId("image") gives
    // "image-5-" followed by a zero-padded random word.
    QString newId(const char* prefix)
    {
        const quint32 random = QRandomGenerator::global()->generate();
        return QStringLiteral("%1-%2-%3")
            .arg(QLatin1String(prefix))
            .arg(++counter)
            .arg(random, 8, 16, QLatin1Char('0'));
    }

    QByteArray challengeBody(const QStringList& directions)
    {
        // Stores the directions under the new key, so that later photos and verdicts for this
        // challenge can look them up.
        const QString key = newId("challenge");
        challenges.insert(key, directions);
        return jsonBytes({{"challenge_key", key},
                          {"settings",
                           QJsonObject{{"directions", QJsonArray::fromStringList(directions)},
                                       {"challenge_type", "head_movement"}}},
                          {"status", "created"}});
    }

    QByteArray verdictBody(const QString& key, const QString& imageKey, const char* status,
                           const char* imageStatus)
    {
        // An unknown key gives an empty direction list.
        return jsonBytes({{"challenge_key", key},
                          {"image_key", imageKey},
                          {"settings",
                           QJsonObject{{"directions", QJsonArray::fromStringList(challenges.value(key))},
                                       {"challenge_type", "head_movement"}}},
                          {"status", status},
                          {"image_status", imageStatus}});
    }

    // Demo mode's answers (status and body). Called under the lock.
    std::pair<int, QByteArray> demoAnswer(const RecordedRequest& request)
    {
        // Empty for the routes that carry no key.
        const QString& key = request.challengeKey;
        // Callers reach this only for a request with a route.
        switch (*request.route) {
        case FaceServiceRoute::Challenge:
            // The fixed directions if any, or else three drawn from the pool for this challenge
            // alone.
            return {200, challengeBody(demo->directions.isEmpty() ? drawDirections(demo->directionPool)
                                                                  : demo->directions)};
        case FaceServiceRoute::ChallengeImage: {
            if (!challenges.contains(key))
                return {404, R"({"image_status":"challenge_not_found"})"};
            const QJsonValue step = request.json().value("step_number");
            // toInteger gives -1 for a number with a fraction. So 2.5 is rejected, and so is the
            // string "2", because isDouble fails.
            const qint64 number = step.toInteger(-1);
            if (!step.isDouble() || number < 1 || number > 4)
                return {400, R"({"image_status":"invalid_step"})"};
            // The default body supplies the image key. A photo sent again for the same step
            // replaces the key stored for that step.
            const QByteArray body = defaultBody(request);
            demoPhotos[key].insert(number, QJsonDocument::fromJson(body).object().value("image_key").toString());
            return {200, body};
        }
        case FaceServiceRoute::ChallengeVerdict: {
            if (!challenges.contains(key))
                return {404, R"({"image_status":"challenge_not_found"})"};
            const QMap<qint64, QString> photos = demoPhotos.value(key);
            // Only the step-4 photo decides the verdict; steps 1 to 3 are not checked. Without it
            // the verdict carries a fresh image key.
            if (!photos.contains(4))
                return {200, verdictBody(key, newId("image"), "failure", "passed_on_test")};
            // The verdict names the image key handed out for the step-4 photo.
            return {200, verdictBody(key, photos.value(4), "success", "approved")};
        }
        case FaceServiceRoute::Image:
            return {200, defaultBody(request)};
        }
        // Reached only for a value outside the four enumerators.
        return {404, {}};
    }

    // Default bodies, shaped like the service's answers. Called under the lock.
    QByteArray defaultBody(const RecordedRequest& request)
    {
        const QJsonObject sent = request.json();
        switch (*request.route) {
        case FaceServiceRoute::Challenge:
            // The counter is read before challengeBody's newId raises it, so the key numbered n
            // gets set n % 4. For example, the first challenge gets "challenge-1-..." and {left,
            // down, right}.
            return challengeBody(directionSets().at(int((counter + 1) % directionSets().size())));
        case FaceServiceRoute::ChallengeImage: {
            const qint64 step = sent.value("step_number").toInteger();
            const QStringList directions = challenges.value(request.challengeKey);
            // A step outside the challenge's directions gives "center". For example, step 2 of
            // {right, left, up} is "left", while step 4, or any step for an unknown key, is
            // "center".
            const QString direction = step >= 1 && step <= directions.size()
                                          ? directions.at(step - 1)
                                          : QStringLiteral("center");
            return jsonBytes({{"challenge_key", request.challengeKey},
                              {"image_key", newId("image")},
                              {"settings", QJsonObject{{"direction", direction}, {"step_number", step}}}});
        }
        case FaceServiceRoute::ChallengeVerdict:
            return verdictBody(request.challengeKey, newId("image"), "success", "approved");
        case FaceServiceRoute::Image: {
            // The "image" field is base64. If the bytes do not decode to an image, the status is
            // "invalid_image", yet the size of the decoded bytes is still reported.
            const QByteArray jpeg =
                QByteArray::fromBase64(sent.value("image").toString().toLatin1());
            const QImage image = QImage::fromData(jpeg);
            return jsonBytes(
                {{"image_key", newId("image")},
                 {"file_size", qint64(jpeg.size())},
                 {"width_px", image.width()},
                 {"height_px", image.height()},
                 {"image_status", image.isNull() ? "invalid_image" : "approved"},
                 {"created_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}});
        }
        }
        return {};
    }

    // Touches no shared state, so handle calls it before taking the lock.
    static RecordedRequest record(const httplib::Request& req, bool secure)
    {
        RecordedRequest request;
        request.method = QString::fromStdString(req.method);
        request.target = QString::fromStdString(req.target);
        for (const auto& [name, value] : req.headers) {
            // The server library files the peer's addresses among the headers.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR"
                || name == "LOCAL_PORT")
                continue;
            request.headers.append({QString::fromStdString(name), QString::fromStdString(value)});
        }
        request.body = QByteArray::fromStdString(req.body);
        request.secure = secure;

        const QString base = QString::fromLatin1(kBasePath);
        // The query string is dropped before matching. A target outside the base path keeps no
        // route, and handle answers it with 404.
        QString path = request.target.section(QLatin1Char('?'), 0, 0);
        if (!path.startsWith(base + QLatin1Char('/')))
            return request;
        // The path keeps its leading slash, e.g. "/challenge/abc/image".
        path = path.mid(base.size());
        const bool post = request.method == QLatin1String("POST");
        const bool put = request.method == QLatin1String("PUT");
        static const QString challengePrefix = QStringLiteral("/challenge/");
        static const QString imageSuffix = QStringLiteral("/image");
        if (post && path == QLatin1String("/challenge")) {
            request.route = FaceServiceRoute::Challenge;
        } else if (post && path == QLatin1String("/image")) {
            request.route = FaceServiceRoute::Image;
        } else if (path.startsWith(challengePrefix)) {
            const QString rest = path.mid(challengePrefix.size());
            // Only POST ".../<key>/image" with a non-empty key free of slashes becomes a photo.
            // "/challenge//image" and "/challenge/a/b/image" get no route.
            if (post && rest.endsWith(imageSuffix)) {
                const QString key = rest.chopped(imageSuffix.size());
                if (!key.isEmpty() && !key.contains(QLatin1Char('/'))) {
                    request.route = FaceServiceRoute::ChallengeImage;
                    request.challengeKey = key;
                }
            } else if (put && !rest.isEmpty() && !rest.contains(QLatin1Char('/'))) {
                request.route = FaceServiceRoute::ChallengeVerdict;
                request.challengeKey = rest;
            }
        }
        return request;
    }

    void handle(const httplib::Request& req, httplib::Response& res, bool secure)
    {
        // The key is taken from the raw target and is never percent-decoded.
        RecordedRequest request = record(req, secure);
        ScriptedAnswer answer;
        QByteArray body;
        std::function<void(const RecordedRequest&)> notify;
        std::function<void(const RecordedRequest&, const RecordedAnswer&)> notifyAnswer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A scripted answer without a body still gets the route's default body, and so in demo
            // mode it leaves the demo state alone.
            if (request.route) {
                const std::optional<ScriptedAnswer> scripted = scriptedAnswer(*request.route);
                if (scripted) {
                    answer = *scripted;
                    body = answer.body ? *answer.body : defaultBody(request);
                } else if (demo) {
                    // Demo answers use only the status and body; the remaining fields stay at
                    // their defaults, with no delay, hold or close.
                    std::tie(answer.status, body) = demoAnswer(request);
                } else {
                    body = defaultBody(request);
                }
            } else {
                answer = ScriptedAnswer::withStatus(404, R"({"error":"not found"})");
                body = *answer.body;
            }
            // Recorded before any wait, so heldUntil counts and waitForRequests already see a
            // request whose answer is held.
            requests.append(request);
            // The observers are copied under the lock and called after it is released, so an
            // observer may call back into the service without deadlock.
            notify = observer;
            notifyAnswer = answerObserver;
        }
        // Wakes waitForRequests and any answer held until this route reaches a count.
        changed.notify_all();
        if (notify)
            notify(request);

        if (answer.heldUntil) {
            std::unique_lock<std::mutex> lock(mutex);
            const auto [route, count] = *answer.heldUntil;
            // Counts every recorded request on the route, this one included. For example,
            // heldUntil (Challenge, 2) on the first challenge's answer lets it go once the second
            // challenge request is recorded. clearRequests lowers the count.
            changed.wait(lock, [&] {
                const auto received = std::count_if(requests.cbegin(), requests.cend(),
                                                    [&](const RecordedRequest& r) { return r.route == route; });
                return stopping || received >= count;
            });
            // Once the destructor sets `stopping`, held answers end with 503, so stopping the
            // servers does not wait on them.
            if (stopping) {
                res.status = 503;
                return;
            }
        }
        if (answer.gate) {
            std::unique_lock<std::mutex> lock(mutex);
            // A released gate stays released, so later answers held at it pass at once.
            changed.wait(lock, [&] { return stopping || releasedGates.contains(*answer.gate); });
            if (stopping) {
                res.status = 503;
                return;
            }
        }
        if (answer.delaySeconds > 0) {
            std::unique_lock<std::mutex> lock(mutex);
            const auto delay = std::chrono::duration<double>(answer.delaySeconds);
            // With a predicate, wait_for returns true only when `stopping` became true. When the
            // delay simply runs out, the answer goes on.
            if (changed.wait_for(lock, delay, [this] { return stopping; })) {
                res.status = 503;
                return;
            }
        }
        if (notifyAnswer)
            notifyAnswer(request, RecordedAnswer{answer.status, body, answer.closeWithoutAnswer});
        if (answer.closeWithoutAnswer) {
            // A TLS connection gives its socket through SSL; a plain one is found by its two
            // ports.
            const int fd = req.ssl ? SSL_get_fd(req.ssl)
                                   : findConnectionSocket(req.local_port, req.remote_port);
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
            // What the server library writes after this goes nowhere.
            return;
        }
        res.status = answer.status;
        // An empty body sets no content at all.
        if (!body.isEmpty())
            res.set_content(body.toStdString(), answer.contentType.toStdString());
    }

    void install(httplib::Server& server, bool secure)
    {
        // The server calls this factory to build its pool of worker threads.
        server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
        // One request per connection: every request then arrives on a fresh
        // connection, so a scripted close is a dropped request and never looks
        // like a kept-alive connection that went stale, which the session
        // rightly sends again.
        server.set_keep_alive_max_count(1);
        const httplib::Server::Handler handler = [this, secure](const httplib::Request& req,
                                                                httplib::Response& res) {
            handle(req, res, secure);
        };
        // Every method goes to the same handler, so requests on unknown routes are recorded too
        // and answered with 404.
        server.Get(".*", handler);
        server.Post(".*", handler);
        server.Put(".*", handler);
        server.Patch(".*", handler);
        server.Delete(".*", handler);
        server.Options(".*", handler);
    }
};

namespace {

// Gives null when the PEM does not parse. The caller owns the result.
X509* readCertificate(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

EVP_PKEY* readKey(const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// Binds to loopback only. bind_to_any_port gives the port chosen, or a non-positive value on
// failure, which is turned into the throw below.
int bindServer(httplib::Server& server, quint16 port, const char* what)
{
    int bound = -1;
    if (port == 0)
        bound = server.bind_to_any_port("127.0.0.1");
    else if (server.bind_to_port("127.0.0.1", port))
        bound = port;
    if (bound <= 0)
        throw LocalFaceServiceError(std::string("local face service: cannot bind the ") + what
                                    + " server on 127.0.0.1");
    return bound;
}

} // namespace

LocalFaceService::LocalFaceService(quint16 httpPort, quint16 httpsPort)
    : d(std::make_unique<Private>())
{
    // Ignoring SIGPIPE before any server starts means a write to a shut-down connection fails with
    // an error and does not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // A fresh certificate and CA for each instance.
    d->certificate = TestCertificate::generate();
    X509* cert = readCertificate(d->certificate.serverCertificatePem);
    EVP_PKEY* key = readKey(d->certificate.serverKeyPem);
    // The free functions accept null, so both are freed whichever read failed.
    if (!cert || !key) {
        X509_free(cert);
        EVP_PKEY_free(key);
        throw LocalFaceServiceError("local face service: cannot read the generated certificate");
    }
    d->https = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert); // the server's TLS context keeps its own references
    EVP_PKEY_free(key);
    if (!d->https->is_valid())
        throw LocalFaceServiceError("local face service: the HTTPS server cannot use its certificate");
    d->http = std::make_unique<httplib::Server>();

    // Handlers and pools are set up before binding and listening, so the first connection already
    // finds them.
    d->install(*d->http, false);
    d->install(*d->https, true);
    d->httpPort = bindServer(*d->http, httpPort, "HTTP");
    d->httpsPort = bindServer(*d->https, httpsPort, "HTTPS");
    // listen_after_bind runs each server's accept loop on its own thread until stop().
    d->httpThread = std::thread([server = d->http.get()] { server->listen_after_bind(); });
    d->httpsThread = std::thread([server = d->https.get()] { server->listen_after_bind(); });
    // stop() only reaches a server that already runs its accept loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!d->http->is_running() || !d->https->is_running())
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// `stopping` is set and waiters are woken first, so handlers blocked in holds, gates or delays
// return 503. Only then are the servers stopped and their threads joined.
LocalFaceService::~LocalFaceService()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->changed.notify_all();
    d->http->stop();
    d->https->stop();
    if (d->httpThread.joinable())
        d->httpThread.join();
    if (d->httpsThread.joinable())
        d->httpsThread.join();
}

quint16 LocalFaceService::httpPort() const
{
    return quint16(d->httpPort);
}

quint16 LocalFaceService::httpsPort() const
{
    return quint16(d->httpsPort);
}

QString LocalFaceService::httpBaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(d->httpPort).arg(QLatin1String(kBasePath));
}

QString LocalFaceService::httpsBaseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(d->httpsPort).arg(QLatin1String(kBasePath));
}

QSslCertificate LocalFaceService::caCertificate() const
{
    return QSslCertificate(d->certificate.caCertificatePem, QSsl::Pem);
}

QByteArray LocalFaceService::caCertificatePem() const
{
    return d->certificate.caCertificatePem;
}

// Uses its own mutex, so writing the file never blocks request handling. The temporary folder
// lives in `d` and goes with the service.
QString LocalFaceService::caCertificateFile() const
{
    std::lock_guard<std::mutex> lock(d->caFileMutex);
    if (d->caFile.isEmpty()) {
        auto directory = std::make_unique<QTemporaryDir>();
        if (!directory->isValid())
            throw LocalFaceServiceError("local face service: no temporary directory");
        const QString path = directory->filePath(QStringLiteral("local-face-service-ca.pem"));
        QFile caFile(path);
        if (!caFile.open(QIODevice::WriteOnly) || caFile.write(d->certificate.caCertificatePem) < 0)
            throw LocalFaceServiceError("local face service: cannot write the CA file");
        caFile.close();
        // Stored only after a full write, so after a failure the next call tries again.
        d->directory = std::move(directory);
        d->caFile = path;
    }
    return d->caFile;
}

// Replaces any earlier standing answer for the route. Queued answers still come first.
void LocalFaceService::setAnswer(FaceServiceRoute route, const ScriptedAnswer& answer)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->standing.insert(route, answer);
}

void LocalFaceService::enqueueAnswer(FaceServiceRoute route, const ScriptedAnswer& answer)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // One-off answers are used first in, first out.
    d->queued[route].push_back(answer);
}

// Released gates, demo mode and known challenges are left as they are.
void LocalFaceService::resetAnswers()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->standing.clear();
    d->queued.clear();
}

void LocalFaceService::release(const QString& gate)
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->releasedGates.insert(gate);
    }
    // Wakes every answer held at this gate.
    d->changed.notify_all();
}

QList<RecordedRequest> LocalFaceService::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // The copy is taken under the lock.
    return unsharedCopy(d->requests);
}

// Counts every request recorded since the last clearRequests, and returns true at once if there
// are already enough.
bool LocalFaceService::waitForRequests(qsizetype count, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return d->requests.size() >= count; });
}

void LocalFaceService::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // This also lowers the counts that heldUntil answers wait for.
    d->requests.clear();
}

void LocalFaceService::setRequestObserver(std::function<void(const RecordedRequest&)> observer)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Replaces any earlier observer. It is called on server threads without the lock held.
    d->observer = std::move(observer);
}

void LocalFaceService::setAnswerObserver(
    std::function<void(const RecordedRequest&, const RecordedAnswer&)> observer)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->answerObserver = std::move(observer);
}

void LocalFaceService::setDemoMode(std::optional<DemoMode> mode)
{
    // Both lists are validated before the lock, even the one that goes unused. Fixed directions
    // such as {up, up, left} pass, and with fixed directions an empty pool is allowed.
    if (mode) {
        checkDirections(mode->directions, "the directions");
        checkDirections(mode->directionPool, "the direction pool");
        if (!mode->directions.isEmpty() && mode->directions.size() != 3)
            throw std::invalid_argument("local face service: a challenge has three directions");
        if (mode->directions.isEmpty() && mode->directionPool.isEmpty())
            throw std::invalid_argument("local face service: the direction pool is empty");
    }
    std::lock_guard<std::mutex> lock(d->mutex);
    // Switching off keeps the challenges and demo photos already recorded.
    d->demo = std::move(mode);
}

} // namespace vorq::test
