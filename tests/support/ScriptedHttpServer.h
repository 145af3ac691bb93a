#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests of what happens on the
// connection itself: kept-alive connections, connections that the server
// closes before, during or after a request, and answers cut short.
//
// Plain or TLS (a certificate made at start by TestCertificate, signed by a
// throw-away CA that caCertificate() returns; HTTP/1.1 only, no HTTP/2).
// Requests are taken in the order they arrive, on whichever connection, and
// each one is handled by the next step of the script:
//
//   answer(bytes)         write these bytes (a whole answer) and keep the
//                         connection open, unless the request or the answer
//                         says "Connection: close";
//   closeWithoutAnswer()  read the request, then close the connection;
//   closeOnArrival()      close the connection as soon as the request begins
//                         to arrive, without reading it (the client gets a
//                         reset): a kept-alive connection that the server
//                         closed for idleness just as the client reused it.
//                         The request is not received;
//   partialAnswer(bytes)  read the request, write these bytes (the start of
//                         an answer), then close.
//
// A request beyond the script is received and answered with status 500, so
// an unexpected resend shows in the requests and in the result.
//
// Bounded: at most 32 connections (later ones are closed at once), a
// connection idle for 10 seconds is closed, and the destructor stops the
// server and waits for its thread.
//
// Thread safety: all members are callable from any thread; the server runs
// on its own thread.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <memory>
#include <utility>

namespace vorq::test {

class ScriptedHttpServer {
public:
    enum class Scheme { Http, Https };

    struct Step {
        enum class Kind { Answer, CloseWithoutAnswer, CloseOnArrival, PartialAnswer };
        Kind kind = Kind::Answer;
        QByteArray bytes;

        static Step answer(QByteArray bytes) { return {Kind::Answer, std::move(bytes)}; }
        static Step closeWithoutAnswer() { return {Kind::CloseWithoutAnswer, {}}; }
        static Step closeOnArrival() { return {Kind::CloseOnArrival, {}}; }
        static Step partialAnswer(QByteArray bytes) { return {Kind::PartialAnswer, std::move(bytes)}; }
    };

    // "HTTP/1.1 200 OK" with the body and its length, connection kept.
    static QByteArray ok(const QByteArray& body);

    struct Request {
        QByteArray method;
        QByteArray target;
        QList<std::pair<QByteArray, QByteArray>> headers; // as received
        QByteArray body;
        int connection = 0; // 1 for the first connection accepted, and so on

        // The value of the header (name compared case-insensitively), empty
        // when it is missing.
        QByteArray header(const QByteArray& name) const;
    };

    ScriptedHttpServer(Scheme scheme, QList<Step> script);
    ~ScriptedHttpServer();

    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // "<scheme>://127.0.0.1:<port>" followed by the path.
    QString url(const QString& path) const;
    // The CA that signed the TLS certificate (null for plain HTTP).
    QSslCertificate caCertificate() const;

    // Requests received whole, in order of arrival.
    QList<Request> requests() const;
    // The requests received for one target.
    qsizetype requestsFor(const QByteArray& target) const;
    // Connections accepted so far.
    int connections() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vorq::test
