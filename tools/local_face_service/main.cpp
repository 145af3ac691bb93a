// Runs the local face-recognition service until interrupted and prints where
// it listens, for development against a real HTTP/HTTPS server.
//
//   local_face_service [--http-port N] [--https-port N] [--quiet]
//                      [--demo] [--directions D,D,D] [--direction-pool D,...]
//                      [--fail ROUTE[:STATUS]]...
//
// Prints the two base addresses, the CA file that signs the HTTPS server's
// certificate (trust it to talk HTTPS to the service), then one line per
// request unless --quiet.
//
// --demo plays the real service through whole liveness runs: challenges with
// the given directions (or three drawn from the pool), and the verdict
// "success" once the final photo arrived. --fail answers every request of a
// route (challenge, challenge-image, verdict, image) with a status (default
// 500), in demo mode too.
#include "support/LocalFaceService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Both ends of a pipe that carries signals into the Qt event loop. The handler writes to index 1
// and the notifier in main watches index 0. Both stay -1 until main creates the pipe.
int g_signalPipe[2] = {-1, -1};

// The handler only writes one byte with ::write, which is allowed inside a signal handler. Calling
// QCoreApplication::quit from here directly would not be. The written count is ignored on purpose.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// Returns 0 when the option is absent, which the help text defines as "any port".
quint16 portOption(const QCommandLineParser& parser, const QString& name)
{
    if (!parser.isSet(name))
        return 0;
    bool ok = false;
    const uint port = parser.value(name).toUInt(&ok);
    // An input of "70000" parses but fails the range check, and "abc" fails to parse. Either one
    // exits with status 2.
    if (!ok || port > 65535) {
        std::fprintf(stderr, "local_face_service: --%s needs a port number from 0 to 65535\n",
                     qPrintable(name));
        std::exit(2);
    }
    return quint16(port);
}

// Prints the message and exits with status 2, the same status portOption uses for bad input.
[[noreturn]] void usageError(const QString& message)
{
    std::fprintf(stderr, "local_face_service: %s\n", qPrintable(message));
    std::exit(2);
}

QStringList directionList(const QCommandLineParser& parser, const QString& name)
{
    // Empty entries are dropped, so "right,,left," gives the two entries right and left.
    return parser.value(name).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// Setting any of --demo, --directions or --direction-pool turns demo mode on. A list that is not
// given keeps whatever default DemoMode holds.
std::optional<vorq::test::DemoMode> demoMode(const QCommandLineParser& parser)
{
    const QString directions = QStringLiteral("directions");
    const QString pool = QStringLiteral("direction-pool");
    if (!parser.isSet(QStringLiteral("demo")) && !parser.isSet(directions) && !parser.isSet(pool))
        return std::nullopt;
    vorq::test::DemoMode mode;
    if (parser.isSet(directions))
        mode.directions = directionList(parser, directions);
    if (parser.isSet(pool))
        mode.directionPool = directionList(parser, pool);
    return mode;
}

void scriptFailures(const QCommandLineParser& parser, vorq::test::LocalFaceService& service)
{
    for (const QString& failure : parser.values(QStringLiteral("fail"))) {
        // Everything before the first colon is the route name. A value with no colon is taken
        // whole.
        const QString name = failure.section(QLatin1Char(':'), 0, 0);
        const std::optional<vorq::test::FaceServiceRoute> route = vorq::test::routeFromName(name);
        if (!route)
            usageError(QStringLiteral("--fail: unknown route \"%1\" (challenge, challenge-image, verdict, image)")
                           .arg(name));
        // Used when no status follows the colon, for example "verdict" gives 500 and "verdict:404"
        // gives 404.
        int status = 500;
        // "image:" contains a colon but has an empty status, so toInt fails and it is reported as
        // a usage error.
        if (failure.contains(QLatin1Char(':'))) {
            bool ok = false;
            status = failure.section(QLatin1Char(':'), 1).toInt(&ok);
            if (!ok || status < 100 || status > 599)
                usageError(QStringLiteral("--fail: \"%1\" needs an HTTP status from 100 to 599").arg(failure));
        }
        // Every scripted failure answers with an empty JSON object as its body.
        service.setAnswer(*route, vorq::test::ScriptedAnswer::withStatus(status, "{}"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("local_face_service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local face-recognition service for development."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("http-port"), QStringLiteral("Port of the HTTP server (0: any)."),
                      QStringLiteral("port")});
    parser.addOption({QStringLiteral("https-port"), QStringLiteral("Port of the HTTPS server (0: any)."),
                      QStringLiteral("port")});
    parser.addOption({QStringLiteral("quiet"), QStringLiteral("Do not print a line per request.")});
    parser.addOption({QStringLiteral("demo"),
                      QStringLiteral("Play the service through whole runs: the verdict is success once the "
                                     "final photo (step 4) of a challenge arrived.")});
    parser.addOption({QStringLiteral("directions"),
                      QStringLiteral("Demo mode: the three directions of every challenge (right, left, up, "
                                     "down), comma-separated."),
                      QStringLiteral("list")});
    parser.addOption({QStringLiteral("direction-pool"),
                      QStringLiteral("Demo mode: draw each challenge's directions at random from these."),
                      QStringLiteral("list")});
    parser.addOption({QStringLiteral("fail"),
                      QStringLiteral("Answer every request of the route (challenge, challenge-image, verdict, "
                                     "image) with the status (default 500); may be repeated."),
                      QStringLiteral("route[:status]")});
    // Handles --help and unknown options before anything else is set up, so no pipe or server is
    // created for them.
    parser.process(app);

    if (::pipe(g_signalPipe) != 0) {
        std::perror("local_face_service: pipe");
        return 1;
    }
    // The byte written by onSignal stays in the pipe until read. A signal that arrives before
    // app.exec still wakes the notifier once the event loop starts.
    QSocketNotifier stop(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    try {
        // The service is built inside the outer try, so a constructor exception ends the program
        // with status 1 instead of 2.
        vorq::test::LocalFaceService service(portOption(parser, QStringLiteral("http-port")),
                                             portOption(parser, QStringLiteral("https-port")));
        try {
            service.setDemoMode(demoMode(parser));
        } catch (const std::invalid_argument& error) {
            // Errors that setDemoMode rejects with std::invalid_argument are treated as bad
            // command-line input. The service's own prefix is stripped so the message reads like
            // the other usage errors.
            usageError(QString::fromUtf8(error.what()).remove(QStringLiteral("local face service: ")));
        }
        // Failures are scripted after demo mode is set, matching the help text that says --fail
        // also applies in demo mode.
        scriptFailures(parser, service);
        if (!parser.isSet(QStringLiteral("quiet"))) {
            service.setRequestObserver([](const vorq::test::RecordedRequest& request) {
                // One line per request gives the scheme, method, target and body size. With a
                // 1234-byte upload to some route it would read "https POST <target> (1234 bytes)".
                std::printf("%s %s %s (%lld bytes)\n", request.secure ? "https" : "http",
                            qPrintable(request.method), qPrintable(request.target),
                            static_cast<long long>(request.body.size()));
                std::fflush(stdout);
            });
        }
        // The addresses and CA file are flushed at once, so a process that reads this output
        // through a pipe can start connecting without waiting for buffered output.
        std::printf("http:  %s\nhttps: %s\nca:    %s\n", qPrintable(service.httpBaseUrl()),
                    qPrintable(service.httpsBaseUrl()), qPrintable(service.caCertificateFile()));
        std::fflush(stdout);
        // Blocks until SIGINT or SIGTERM reaches the pipe and the notifier calls quit.
        const int result = app.exec();
        std::printf("stopping\n");
        return result;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "local_face_service: %s\n", error.what());
        return 1;
    }
}
