/*
 * Runs a local HTTP or HTTPS server on a thread of its own and answers each request with the next
 * step of the script given at construction. The constructor runs Private::start() on that thread
 * and throws when no port was obtained. The destructor deletes the server on the same thread
 * before ending it. Each accepted socket gets an idle timer and a buffer, and serve() parses whole
 * requests out of that buffer, records them and pops one step per request. The script, the request
 * log and the connection count share one mutex, which the getters take from any thread.
 */
#include "support/ScriptedHttpServer.h"

#include "platform/dispatch/HandOff.h"
#include "support/TestCertificate.h"
#include "support/UnsharedCopy.h"

#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace vorq::test {
namespace {

// Beyond the 32nd accepted connection, each new one is aborted at once, and a connection that
// stays quiet for 10 s is aborted by its idle timer.
constexpr int kMaxConnections = 32;
constexpr int kIdleCloseMs = 10000;

// One accepted connection: what it has read of the next request.
struct Connection {
    int number = 0;
    QByteArray buffer;
};

// Matches a Connection header in any case whose value contains "close", e.g. "connection:
// Keep-Alive, Close". Lines without a colon, or starting with one, are skipped.
bool saysClose(const QByteArray& headerBlock)
{
    for (const QByteArray& line : headerBlock.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("connection", Qt::CaseInsensitive) == 0
            && line.mid(colon + 1).trimmed().toLower().contains("close"))
            return true;
    }
    return false;
}

// Closes with a reset rather than an orderly shutdown, as a kernel does for
// a socket closed with unread data.
void resetConnection(QTcpSocket* socket)
{
    const auto fd = socket->socketDescriptor();
    if (fd >= 0) {
        // SO_LINGER on with a zero timeout makes the close send RST instead of FIN.
        const linger reset{1, 0};
        ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    socket->abort();
}

} // namespace

QByteArray ScriptedHttpServer::ok(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The first header with that name, compared in any case, wins; an absent header gives an empty
// array.
QByteArray ScriptedHttpServer::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

struct ScriptedHttpServer::Private {
    Scheme scheme = Scheme::Http;
    TestCertificate certificate;
    QThread thread;
    QTcpServer* server = nullptr; // lives on `thread`
    quint16 port = 0;

    mutable std::mutex mutex;
    std::deque<Step> script;
    QList<Request> requests;
    int connections = 0;

    std::optional<Step> nextStep()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (script.empty())
            return std::nullopt;
        Step step = script.front();
        script.pop_front();
        return step;
    }

    bool nextIsCloseOnArrival() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !script.empty() && script.front().kind == Step::Kind::CloseOnArrival;
    }

    // Runs on the server's thread.
    void start()
    {
        // The TLS server presents the generated certificate and EC key, offers only http/1.1
        // through ALPN and asks clients for no certificate.
        if (scheme == Scheme::Https) {
            auto* tls = new QSslServer;
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(QSslCertificate(certificate.serverCertificatePem));
            configuration.setPrivateKey(QSslKey(certificate.serverKeyPem, QSsl::Ec));
            configuration.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            tls->setSslConfiguration(configuration);
            server = tls;
        } else {
            server = new QTcpServer;
        }
        // Port 0 lets the system pick a free port; returning with `port` still 0 is how the
        // constructor learns that listening failed.
        if (!server->listen(QHostAddress::LocalHost, 0))
            return;
        port = server->serverPort();
        QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [this] {
            while (QTcpSocket* socket = server->nextPendingConnection())
                accept(socket);
        });
    }

    void accept(QTcpSocket* socket)
    {
        int number;
        {
            std::lock_guard<std::mutex> lock(mutex);
            number = ++connections;
        }
        // Counted under the lock because connections() reads it from other threads; rejected
        // connections are counted too.
        if (number > kMaxConnections) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(kIdleCloseMs);
        // Each readyRead restarts this timer, so only a connection silent for the whole interval
        // is aborted.
        QObject::connect(idle, &QTimer::timeout, socket, [socket] { socket->abort(); });
        idle->start();
        auto connection = std::make_shared<Connection>();
        connection->number = number;
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, idle, connection] {
            idle->start();
            serve(socket, *connection);
        });
    }

    void serve(QTcpSocket* socket, Connection& connection)
    {
        // Checked only at the start of a request, before anything is read: the step is popped and
        // the connection reset, so the request is neither read nor recorded.
        if (connection.buffer.isEmpty() && nextIsCloseOnArrival()) {
            nextStep();
            resetConnection(socket);
            return;
        }
        connection.buffer += socket->readAll();
        for (;;) {
            const qsizetype end = connection.buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = connection.buffer.left(end);
            const QList<QByteArray> lines = head.split('\n');
            Request request;
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            // Without a Content-Length header the body is empty, and a short request line leaves
            // the method or target empty.
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines.at(i).indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = lines.at(i).left(colon).trimmed();
                const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
                request.headers.append({name, value});
                if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                    length = value.toLongLong();
            }
            // Waits for the whole body. With the blank line at offset 100 and Content-Length 5,
            // the buffer needs 100 + 4 + 5 = 109 bytes.
            if (connection.buffer.size() < end + 4 + length)
                return;
            request.body = connection.buffer.mid(end + 4, length);
            request.connection = connection.number;
            // Removes the parsed request, so the loop can parse the next pipelined one from what
            // is left.
            connection.buffer.remove(0, end + 4 + length);

            const std::optional<Step> step = nextStep();
            // Reached when the step comes up after bytes were already buffered. The request is
            // consumed but not recorded.
            if (step && step->kind == Step::Kind::CloseOnArrival) {
                resetConnection(socket); // the request was never read
                return;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                requests.append(request);
            }
            // An unscripted request is still recorded, answered with 500, and the loop moves on to
            // any further buffered request.
            if (!step) {
                socket->write("HTTP/1.1 500 Unscripted\r\nContent-Length: 10\r\n\r\nunscripted");
                continue;
            }
            switch (step->kind) {
            case Step::Kind::Answer:
                socket->write(step->bytes);
                // Closes after the answer when either the request's header block or the scripted
                // answer's says Connection: close.
                if (saysClose(head) || saysClose(step->bytes.left(step->bytes.indexOf("\r\n\r\n")))) {
                    socket->disconnectFromHost();
                    return;
                }
                break;
            case Step::Kind::CloseWithoutAnswer:
                socket->abort();
                return;
            // disconnectFromHost closes only after the pending bytes are written, so the client
            // gets exactly the partial bytes and then end of stream.
            case Step::Kind::PartialAnswer:
                socket->write(step->bytes);
                socket->disconnectFromHost();
                return;
            case Step::Kind::CloseOnArrival:
                return;
            }
        }
    }

    void stop()
    {
        delete server; // and every connection with it
        server = nullptr;
    }

    // Lives on `thread`: work handed to it runs there.
    QObject anchor;

    template <typename Work>
    void onThread(Work work)
    {
        detail::runBlockingOn(&anchor, work);
    }
};

ScriptedHttpServer::ScriptedHttpServer(Scheme scheme, QList<Step> script)
    : d(std::make_unique<Private>())
{
    d->scheme = scheme;
    d->script.assign(script.begin(), script.end());
    if (scheme == Scheme::Https)
        d->certificate = TestCertificate::generate(QStringLiteral("Scripted HTTP server"));
    d->thread.setObjectName(QStringLiteral("scripted http server"));
    // Moved before the thread starts, so work handed to the anchor runs on that thread, where the
    // server and its sockets are then created.
    d->anchor.moveToThread(&d->thread);
    d->thread.start();
    d->onThread([p = d.get()] { p->start(); });
    // The destructor will not run after a throw, so the server is deleted on its own thread and
    // the thread ended here first.
    if (d->port == 0) {
        d->onThread([p = d.get()] { p->stop(); });
        d->thread.quit();
        d->thread.wait();
        throw std::runtime_error("scripted HTTP server: cannot listen on 127.0.0.1");
    }
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    // The server is deleted on the thread that owns it, before that thread's event loop is told to
    // quit.
    d->onThread([p = d.get()] { p->stop(); });
    d->thread.quit();
    d->thread.wait();
}

QString ScriptedHttpServer::url(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(d->scheme == Scheme::Https ? "https" : "http")
        .arg(d->port)
        .arg(path);
}

QSslCertificate ScriptedHttpServer::caCertificate() const
{
    return d->scheme == Scheme::Https ? QSslCertificate(d->certificate.caCertificatePem)
                                      : QSslCertificate();
}

QList<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Taken under the lock, as the server thread appends to this list.
    return unsharedCopy(d->requests);
}

qsizetype ScriptedHttpServer::requestsFor(const QByteArray& target) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return std::count_if(d->requests.begin(), d->requests.end(),
                         [&](const Request& request) { return request.target == target; });
}

int ScriptedHttpServer::connections() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->connections;
}

} // namespace vorq::test
