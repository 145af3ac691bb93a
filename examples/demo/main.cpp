// vorq_demo: runs a whole manual or liveness capture with the library, the
// way a host application does, against a local face-recognition service.
// Options: vorq_demo --help, or the README.
//
// Exit status: 0 a result reached the delegate; 1 the run failed (error
// screen or failure to the delegate); 2 bad input; 3 cancelled; 4 the time
// limit ran out.
#include "DemoHost.h"
#include "DemoOptions.h"
#include "Progress.h"
#include "support/LocalFaceService.h"

#include <QApplication>

#include <opencv2/core/utils/logger.hpp>

#include <chrono>
#include <memory>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Ends the process when the event loop itself is stuck: a run never hangs.
void startWatchdog(int timeLimitSeconds)
{
    std::thread([timeLimitSeconds] {
        std::this_thread::sleep_for(std::chrono::seconds(timeLimitSeconds + 15));
        demo::errorLine(QStringLiteral("the run did not end within its time limit of %1 s; stopping")
                            .arg(timeLimitSeconds));
        ::_exit(demo::TimeLimit);
    }).detach();
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    demo::DemoOptions options;
    bool help = false;
    try {
        options = demo::parseOptions(arguments, &help);
    } catch (const demo::OptionError& error) {
        demo::errorLine(QString::fromUtf8(error.what()));
        return demo::BadInput;
    }
    if (help) {
        std::fputs(qPrintable(demo::helpText()), stdout);
        return 0;
    }

    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool window = arguments.contains(QStringLiteral("--window"));
    if (window && platform.isEmpty() && !hasDisplay()) {
        demo::errorLine(QStringLiteral("--window needs a display; this machine has none (run without --window)"));
        return demo::BadInput;
    }
    options.headless = options.headless || platform == "offscreen" || (!window && platform.isEmpty() && !hasDisplay());
    if (options.headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A video the scripted camera cannot read is reported in one line of our
    // own; OpenCV's multi-line reports of the same would bury it.
    if (qEnvironmentVariableIsEmpty("OPENCV_LOG_LEVEL"))
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    int code = demo::BadInput;
    // The local service outlives the application: the library's end closes
    // its connections to the service (a spare one may wait for a request),
    // so that the service's threads end at once instead of waiting for them.
    std::unique_ptr<vorq::test::LocalFaceService> service;
    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("vorq_demo"));
        startWatchdog(options.timeLimitSeconds);

        auto host = std::make_shared<demo::DemoHost>(options);
        try {
            host->start();
            code = app.exec();
        } catch (const demo::OptionError& error) {
            demo::errorLine(QString::fromUtf8(error.what()));
        }
        host->stop();
        service = host->takeService();
    }
    if (service) {
        service.reset();
        demo::progress(QStringLiteral("service"), QStringLiteral("stopped"));
    }
    return code;
}
