#include "platform/http/HttpSession.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/HandOff.h"
#include "platform/dispatch/LibraryThreads.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

namespace vorq {
namespace {

bool isTransportError(QNetworkReply::NetworkError error)
{
    // Qt also reports answers with a 4xx or 5xx status as errors (content,
    // protocol and server ranges, and 407 as a proxy error); for a URL session
    // those are ordinary answers. The network-layer range means the exchange
    // itself failed, even when a status line had already arrived. A refused
    // resend (see RequestBody) means no answer came for the request.
    const int code = int(error);
    return (code >= 1 && code <= 99) || error == QNetworkReply::ContentReSendError;
}

HttpError::Kind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return HttpError::Kind::ConnectionRefused;
    case QNetworkReply::HostNotFoundError:
        return HttpError::Kind::HostNotFound;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError:
        return HttpError::Kind::ConnectionClosed;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer time-out aborts the reply
        return HttpError::Kind::TimedOut;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpError::Kind::Tls;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return HttpError::Kind::InvalidRequest;
    default:
        return HttpError::Kind::Other;
    }
}

bool isToken(const QString& text)
{
    if (text.isEmpty())
        return false;
    static const QString separators = QStringLiteral("()<>@,;:\\\"/[]?={} \t");
    for (QChar c : text) {
        if (c.unicode() <= 32 || c.unicode() >= 127 || separators.contains(c))
            return false;
    }
    return true;
}

bool isSafeHeaderValue(const QString& value)
{
    for (QChar c : value) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return false;
    }
    return true;
}

int timeoutMilliseconds(double seconds)
{
    if (!(seconds > 0)) // zero, negative or NaN: a URL session's default
        seconds = 60.0;
    const double ms = std::ceil(seconds * 1000.0);
    return ms >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                         : std::max(1, int(ms));
}

QString messageOf(const QNetworkReply& reply)
{
    // Qt has no text of its own for a refused resend.
    if (reply.error() == QNetworkReply::ContentReSendError)
        return QStringLiteral("the server closed the connection to %1 without an answer;"
                              " the request is not sent again")
            .arg(reply.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    return reply.errorString();
}

constexpr int kMaxRedirects = 50; // as many as Qt follows by itself

struct Redirection {
    QString method;
    QUrl url;
};

// Where an answer sends the request next, following Qt's own rules: 307 and
// 308 keep the method and the body, the other redirects ask with GET (HEAD
// stays HEAD) and without a body; never from https to http, never to another
// scheme, at most kMaxRedirects in a row. Otherwise the answer is the result.
std::optional<Redirection> redirection(const QNetworkReply& reply, int status,
                                       const QString& method, int redirectsLeft)
{
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return std::nullopt;
    const QByteArray location = reply.rawHeader("Location");
    if (location.isEmpty() || redirectsLeft <= 0)
        return std::nullopt;
    const QUrl target = reply.url().resolved(QUrl::fromEncoded(location));
    const QString from = reply.url().scheme().toLower();
    const QString to = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty()
        || (to != QLatin1String("http") && to != QLatin1String("https"))
        || (from == QLatin1String("https") && to == QLatin1String("http")))
        return std::nullopt;
    if (status == 307 || status == 308 || method == QLatin1String("HEAD"))
        return Redirection{method, target};
    return Redirection{QStringLiteral("GET"), target};
}

HttpHeaders withoutContentHeaders(const HttpHeaders& headers)
{
    HttpHeaders kept;
    for (const auto& header : headers) {
        if (header.first.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) != 0
            && header.first.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) != 0)
            kept.append(header);
    }
    return kept;
}

// The body of one request, and the judge of whether Qt may send it again.
//
// When a connection closes before an answer is complete, Qt's HTTP/1 layer
// rewinds the body and sends the request once more on a new connection (two
// attempts over HTTP, up to four over HTTPS), for any method, also after part
// of the answer came in, and offers no switch against it. Every such resend
// asks this device to rewind first, so the device decides; a refusal makes Qt
// give up (ContentReSendError), and the request fails as a closed connection.
//
// One resend is granted: of an attempt that went out on a connection which
// was already open (kept alive, idle) and closed before any answer arrived.
// The server closed the idle connection as the request was on its way, as
// servers do after their keep-alive time-out, so it never got the request.
// Refused: an attempt on a connection opened for it (the server got the
// request and closed without answering), an attempt whose answer had begun,
// and a second resend.
//
// Qt also rewinds when the head of a 307 or 308 answer arrives, before it
// hands the answer over; that rewind sends nothing and is granted.
//
// Whether an attempt waited for a new connection: over TLS, Qt reports the
// finished handshake (encrypted()) to the request that it then sends on that
// connection, before sending it; a request sent on a connection that was
// already open hears nothing. Plain HTTP has no such report; the nearest,
// socketStartedConnecting(), goes to the request that Qt expects to send
// next, which is the right one when requests to the server do not overlap.
// Overlapping plain requests (development and tests only) may be judged
// wrongly either way.
//
// Not seen: bytes of an answer before its header block is complete. A server
// that closes a reused connection in the middle of a status line or header
// gets the request once more.
class RequestBody final : public QIODevice {
public:
    RequestBody(const QByteArray& data, QObject* parent)
        : QIODevice(parent)
        , m_data(data)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void connectionOpenedForThisAttempt() { m_newConnection = true; }
    void answerHeadArrived(int status)
    {
        if (status == 307 || status == 308)
            m_redirectRewindDue = true;
        else
            m_answerBegun = true;
    }
    void answerDataArrived() { m_answerBegun = true; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_data.size(); }
    bool seek(qint64 position) override
    {
        if (m_redirectRewindDue) {
            m_redirectRewindDue = false;
            return QIODevice::seek(position);
        }
        if (m_answerBegun || m_newConnection || m_resent)
            return false;
        m_resent = true;
        return QIODevice::seek(position);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, qint64(m_data.size()) - pos());
        if (count <= 0)
            return 0;
        std::memcpy(data, m_data.constData() + pos(), size_t(count));
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray m_data;
    bool m_redirectRewindDue = false;
    bool m_answerBegun = false;
    bool m_newConnection = false;
    bool m_resent = false;
};

} // namespace

struct HttpSession::Private {
    mutable std::mutex mutex;
    std::shared_ptr<DispatchQueue> queue;
    QList<std::pair<QString, QString>> interceptors;
    QList<QSslCertificate> extraCas;
    quint64 casGeneration = 0;
    std::optional<double> timeoutOverride;

    // Touched only on the session's queue.
    QNetworkAccessManager* manager = nullptr;
    bool ending = false; // the queue's thread is ending with the application
    quint64 builtCasGeneration = 0;
    QList<QSslCertificate> trustedCas; // system store + extras, empty when no extras

    QNetworkAccessManager* managerOnQueue()
    {
        if (!manager)
            manager = new QNetworkAccessManager;
        return manager;
    }

    QSslConfiguration sslConfigurationOnQueue()
    {
        QList<QSslCertificate> extras;
        quint64 generation;
        {
            std::lock_guard<std::mutex> lock(mutex);
            extras = extraCas;
            generation = casGeneration;
        }
        if (generation != builtCasGeneration) {
            trustedCas = extras.isEmpty() ? QList<QSslCertificate>{}
                                          : QSslConfiguration::systemCaCertificates() + extras;
            builtCasGeneration = generation;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        if (!trustedCas.isEmpty())
            configuration.setCaCertificates(trustedCas);
        return configuration;
    }

    void startOnQueue(const QString& method, const QUrl& url, const QByteArray& body,
                      const HttpHeaders& headers, int timeoutMs, const Completion& completion,
                      int redirectsLeft = kMaxRedirects)
    {
        QNetworkRequest request(url);
        request.setTransferTimeout(timeoutMs);
        // Redirects are followed here, not by Qt: after a 307 or 308 that
        // left the connection open, Qt now and then sends the request once
        // more to the address that redirected it.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

        // Repeated names are joined like a URL request's addValue does.
        QList<std::pair<QByteArray, QByteArray>> merged;
        for (const auto& [name, value] : headers) {
            const QByteArray rawName = name.toLatin1();
            QByteArray rawValue = value.toUtf8();
            if (rawValue.isNull())
                rawValue = QByteArray("", 0); // Qt drops null values; an empty one is a value
            bool joined = false;
            for (auto& entry : merged) {
                if (entry.first.compare(rawName, Qt::CaseInsensitive) == 0) {
                    entry.second += ',' + rawValue;
                    joined = true;
                    break;
                }
            }
            if (!joined)
                merged.append({rawName, rawValue});
        }
        for (const auto& [name, value] : merged)
            request.setRawHeader(name, value);

        const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        if (tls)
            request.setSslConfiguration(sslConfigurationOnQueue());

        auto* upload = new RequestBody(body, nullptr);
        QNetworkReply* reply =
            managerOnQueue()->sendCustomRequest(request, method.toLatin1(), upload);
        upload->setParent(reply);
        // These arrive on this thread in the order Qt's network thread saw
        // them, and before any rewind that they bear on. Each closure is
        // handed off: it runs here, but Qt may free it on its network
        // thread, which cleans the reply's dropped connections while it
        // deletes its own end of the request, under a lock that
        // ThreadSanitizer cannot see. Its captures may be dropped there
        // (the completion's are shared and released on the main thread).
        if (tls)
            QObject::connect(reply, &QNetworkReply::encrypted, upload,
                             detail::handedOff([upload] { upload->connectionOpenedForThisAttempt(); }));
        else
            QObject::connect(reply, &QNetworkReply::socketStartedConnecting, upload,
                             detail::handedOff([upload] { upload->connectionOpenedForThisAttempt(); }));
        QObject::connect(reply, &QNetworkReply::metaDataChanged, upload, detail::handedOff([reply, upload] {
            upload->answerHeadArrived(
                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        }));
        QObject::connect(reply, &QNetworkReply::readyRead, upload,
                         detail::handedOff([upload] { upload->answerDataArrived(); }));
        QObject::connect(reply, &QNetworkReply::finished, reply, detail::handedOff(
                         [this, reply, method, body, headers, timeoutMs, completion, redirectsLeft] {
            reply->deleteLater();
            if (ending) {
                // Aborted as the thread ends: no redirect is followed now.
                completion(std::nullopt, std::nullopt,
                           HttpError{HttpError::Kind::Other,
                                     QStringLiteral("the application ended before %1 answered")
                                         .arg(reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))});
                return;
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const QNetworkReply::NetworkError error = reply->error();
            if (status.isValid() && !isTransportError(error)) {
                if (const auto next = redirection(*reply, status.toInt(), method, redirectsLeft)) {
                    const bool keepsBody = next->method == method;
                    startOnQueue(next->method, next->url, keepsBody ? body : QByteArray(),
                                 keepsBody ? headers : withoutContentHeaders(headers), timeoutMs,
                                 completion, redirectsLeft - 1);
                    return;
                }
                HttpResponse response;
                response.statusCode = status.toLongLong();
                response.url = reply->url();
                response.headers = reply->rawHeaderPairs();
                QByteArray data = reply->readAll();
                if (data.isNull())
                    data = QByteArray("", 0);
                completion(std::move(data), std::move(response), std::nullopt);
                return;
            }
            completion(std::nullopt, std::nullopt, HttpError{kindOf(error), messageOf(*reply)});
        }));
    }

    // On the session's thread as it ends with the application. Deleting the
    // manager would delete each outstanding reply and, with it, a completion
    // that never ran, on this thread, together with what the completion
    // holds (a screen, through its requester). Aborting first runs each
    // completion once, with an error, so that it hands what it holds to the
    // main thread as on any failure. The manager then dies on its own
    // thread, and the next application's first request makes a new queue.
    void endOnQueue()
    {
        ending = true;
        if (manager) {
            const QList<QNetworkReply*> replies = manager->findChildren<QNetworkReply*>();
            for (QNetworkReply* reply : replies)
                if (!reply->isFinished())
                    reply->abort();
        }
        delete manager;
        manager = nullptr;
        ending = false;
        std::shared_ptr<DispatchQueue> ended;
        std::lock_guard<std::mutex> lock(mutex);
        ended = std::move(queue);
    }

    // Under the mutex: the queue for a new request. After the application's
    // end a new application gets a queue of its own; while an application
    // ends, a queue without a thread, which drops the work like the ending
    // queue does (its captures are released on the main thread). A queue
    // whose thread the system refused is not kept: each request tries again,
    // as the limit that refused it may have passed.
    std::shared_ptr<DispatchQueue> queueForNewWork()
    {
        if (queue)
            return queue;
        auto made = makeQueue();
        if (!LibraryThreads::applicationEnding() && !made->threadRefused())
            queue = made;
        return made;
    }

    std::shared_ptr<DispatchQueue> makeQueue()
    {
        return std::make_shared<DispatchQueue>(QStringLiteral("vorq.http.session"), LibraryThreads::Stage::http,
                                               [this] { endOnQueue(); });
    }
};

namespace {

// The session has no thread to run the request or its completion on: the
// request fails at once. Its completion runs later on the main queue, never
// inside the caller's call (whose caller may not expect its completion
// before the call returns); with no application there is no main queue, and
// it runs here.
void failWithoutThread(HttpSession::Completion completion)
{
    auto fail = [completion = std::move(completion)] {
        completion(std::nullopt, std::nullopt,
                   HttpError{HttpError::Kind::Other,
                             QStringLiteral("the HTTP session has no thread: the system refused to start one")});
    };
    if (QCoreApplication::instance())
        DispatchQueue::main()->async(std::move(fail));
    else
        fail();
}

} // namespace

HttpSession::HttpSession()
    : d(std::make_unique<Private>())
{
}

HttpSession::~HttpSession() = default;

HttpSession& HttpSession::shared()
{
    // Never destroyed: the application's end stops its thread instead, while
    // Qt is still whole.
    static HttpSession* const session = new HttpSession;
    return *session;
}

std::shared_ptr<DispatchQueue> HttpSession::queue() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->queueForNewWork();
}

void HttpSession::dataTask(const QString& method, const QUrl& url, const QByteArray& body,
                           const HttpHeaders& headers, double timeoutSeconds,
                           Completion completion)
{
    if (!completion)
        completion = [](auto&&...) {};

    std::shared_ptr<DispatchQueue> q;
    std::optional<double> override;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        q = d->queueForNewWork();
        override = d->timeoutOverride;
    }
    if (q->threadRefused()) {
        failWithoutThread(std::move(completion));
        return;
    }

    auto fail = [&](const QString& message) {
        q->async([completion, message] {
            completion(std::nullopt, std::nullopt,
                       HttpError{HttpError::Kind::InvalidRequest, message});
        });
    };

    const QUrl target = intercepted(url);
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        fail(QStringLiteral("unsupported or invalid URL: %1")
                 .arg(url.toString(QUrl::FullyEncoded)));
        return;
    }
    const QString verb = method.isEmpty() ? QStringLiteral("GET") : method;
    if (!isToken(verb)) {
        fail(QStringLiteral("invalid HTTP method: %1").arg(verb));
        return;
    }
    for (const auto& [name, value] : headers) {
        if (!isToken(name) || !isSafeHeaderValue(value)) {
            fail(QStringLiteral("invalid header: %1").arg(name));
            return;
        }
    }

    const int timeoutMs = timeoutMilliseconds(override.value_or(timeoutSeconds));
    Private* p = d.get();
    q->async([p, verb, target, body, headers, timeoutMs, completion] {
        p->startOnQueue(verb, target, body, headers, timeoutMs, completion);
    });
}

void HttpSession::setInterceptor(const QString& fromBase, const QString& toBase)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    for (auto& entry : d->interceptors) {
        if (entry.first == fromBase) {
            entry.second = toBase;
            return;
        }
    }
    d->interceptors.append({fromBase, toBase});
}

void HttpSession::removeInterceptor(const QString& fromBase)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->interceptors.removeIf([&](const auto& entry) { return entry.first == fromBase; });
}

void HttpSession::clearInterceptors()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->interceptors.clear();
}

QUrl HttpSession::intercepted(const QUrl& url) const
{
    const QString text = url.toString(QUrl::FullyEncoded);
    std::lock_guard<std::mutex> lock(d->mutex);
    for (const auto& [from, to] : d->interceptors) {
        if (from.isEmpty() || !text.startsWith(from))
            continue;
        const QString rest = text.mid(from.size());
        if (rest.isEmpty() || from.endsWith(QLatin1Char('/')) || rest.front() == QLatin1Char('/')
            || rest.front() == QLatin1Char('?') || rest.front() == QLatin1Char('#'))
            return QUrl(to + rest, QUrl::StrictMode);
    }
    return url;
}

void HttpSession::addTrustedCaCertificate(const QSslCertificate& certificate)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (certificate.isNull() || d->extraCas.contains(certificate))
        return;
    d->extraCas.append(certificate);
    ++d->casGeneration;
}

void HttpSession::removeTrustedCaCertificate(const QSslCertificate& certificate)
{
    std::shared_ptr<DispatchQueue> q;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!d->extraCas.removeAll(certificate))
            return;
        ++d->casGeneration;
        q = d->queue;
    }
    // Connections that were verified with the removed CA must not be reused.
    if (q) {
        Private* p = d.get();
        q->async([p] {
            if (p->manager)
                p->manager->clearConnectionCache();
        });
    }
}

void HttpSession::setTimeoutOverride(std::optional<double> seconds)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->timeoutOverride = seconds;
}

} // namespace vorq
