#pragma once
// The process-wide HTTP session.
//
// One QNetworkAccessManager lives on the session's own serial queue
// ("vorq.http.session"); dataTask() may be called from any thread, and every
// completion runs on that queue, never on the caller's thread and never on
// the main queue. A completion receives what a URL session delivers:
//   - an HTTP answer (any status): body bytes (present, possibly empty), the
//     response with its status code, no error;
//   - no HTTP answer (refused, closed, timed out, TLS failure, bad address):
//     no body, no response, an error.
// A request goes out again only when it met a kept-alive connection that the
// server had closed: sent on a connection that was already open, which closed
// before any answer arrived. Then it is sent once more, on a new connection.
// A request whose own new connection closes without an answer, or whose
// answer had begun, fails as ConnectionClosed and is not sent again (the
// server may have acted on it). Over plain HTTP (development and tests) the
// session can tell a reused connection from a new one only while requests to
// a server do not overlap. Redirects are followed like Qt's default policy
// (never from https to http, at most 50): a 307 or 308 sends the same method
// and body to the new address, the others ask it with GET and no body.
//
// On the wire a request carries the caller's headers, in the caller's order
// (values of repeated names joined with ","), plus what Qt's HTTP layer adds
// on its own and cannot be told to leave out: Host, Content-Length,
// Connection, Accept-Encoding, Accept-Language and User-Agent. Cookies are
// neither sent nor stored. A header value holding CR, LF or NUL is refused
// (an error, nothing sent) rather than written as extra header lines.
//
// The session's thread ends with the application (see LibraryThreads): a
// request still outstanding then is aborted, and its completion runs once,
// on that thread, with an error. Work not yet started is dropped, released
// on the main thread. A later application gets a thread of its own.
//
// When the system refuses the session its thread (pthread_create fails: a
// pids limit, no memory), there is no queue to run on, and the request fails
// at once without going out: its completion runs once with an error
// (Kind::Other), the one case where it runs on the main queue (with no
// application, on the caller's thread, before dataTask() returns). The next
// request tries to start a thread again.
//
// HTTPS verifies the peer against the system's CA store; any TLS error is a
// transport error, never ignored.
//
// For development and tests only: interceptors that send every address under
// one base address to another base, extra trusted CA certificates, and a
// time-out override that replaces the caller's time-out.
//
// Thread safety: all members are callable from any thread.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vorq {

class DispatchQueue;

struct HttpResponse {
    qint64 statusCode = 0;
    QUrl url; // the address that answered
    QList<std::pair<QByteArray, QByteArray>> headers;
};

struct HttpError {
    enum class Kind {
        InvalidRequest,    // bad address, unsupported scheme, bad header value
        ConnectionRefused,
        HostNotFound,
        ConnectionClosed,  // the peer closed before a complete answer
        TimedOut,
        Tls,               // handshake or certificate verification failed
        Other,
    };
    Kind kind = Kind::Other;
    QString message;
};

using HttpHeaders = QList<std::pair<QString, QString>>;

class HttpSession {
public:
    using Completion = std::function<void(std::optional<QByteArray> data,
                                          std::optional<HttpResponse> response,
                                          std::optional<HttpError> error)>;

    static HttpSession& shared();

    // Starts one request and returns at once; the completion runs once, on
    // queue(). A time-out is the longest wait without any bytes moving.
    void dataTask(const QString& method, const QUrl& url, const QByteArray& body,
                  const HttpHeaders& headers, double timeoutSeconds, Completion completion);

    // The queue on which the network work and the completions run.
    std::shared_ptr<DispatchQueue> queue() const;

    // Development and tests: every address that equals fromBase or continues
    // it with "/", "?" or "#" is sent to toBase followed by the rest. Setting
    // the same fromBase again replaces its target.
    void setInterceptor(const QString& fromBase, const QString& toBase);
    void removeInterceptor(const QString& fromBase);
    void clearInterceptors();
    // The address a request for `url` would go to.
    QUrl intercepted(const QUrl& url) const;

    // Tests: trust one more CA besides the system store.
    void addTrustedCaCertificate(const QSslCertificate& certificate);
    void removeTrustedCaCertificate(const QSslCertificate& certificate);

    // Tests: replace every caller's time-out (seconds); nullopt restores them.
    void setTimeoutOverride(std::optional<double> seconds);

    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

private:
    HttpSession();
    ~HttpSession();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vorq
