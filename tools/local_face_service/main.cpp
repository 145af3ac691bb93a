// Runs the local face-recognition service until interrupted and prints where
// it listens, for development against a real HTTP/HTTPS server.
//
//   local_face_service [--http-port N] [--https-port N] [--quiet]
//
// Prints the two base addresses, the CA file that signs the HTTPS server's
// certificate (trust it to talk HTTPS to the service), then one line per
// request unless --quiet.
#include "support/LocalFaceService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

quint16 portOption(const QCommandLineParser& parser, const QString& name)
{
    if (!parser.isSet(name))
        return 0;
    bool ok = false;
    const uint port = parser.value(name).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "local_face_service: --%s needs a port number from 0 to 65535\n",
                     qPrintable(name));
        std::exit(2);
    }
    return quint16(port);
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
    parser.process(app);

    if (::pipe(g_signalPipe) != 0) {
        std::perror("local_face_service: pipe");
        return 1;
    }
    QSocketNotifier stop(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    try {
        vorq::test::LocalFaceService service(portOption(parser, QStringLiteral("http-port")),
                                             portOption(parser, QStringLiteral("https-port")));
        if (!parser.isSet(QStringLiteral("quiet"))) {
            service.setRequestObserver([](const vorq::test::RecordedRequest& request) {
                std::printf("%s %s %s (%lld bytes)\n", request.secure ? "https" : "http",
                            qPrintable(request.method), qPrintable(request.target),
                            static_cast<long long>(request.body.size()));
                std::fflush(stdout);
            });
        }
        std::printf("http:  %s\nhttps: %s\nca:    %s\n", qPrintable(service.httpBaseUrl()),
                    qPrintable(service.httpsBaseUrl()), qPrintable(service.caCertificateFile()));
        std::fflush(stdout);
        const int result = app.exec();
        std::printf("stopping\n");
        return result;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "local_face_service: %s\n", error.what());
        return 1;
    }
}
