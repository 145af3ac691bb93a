/*
 * Turns the demo's command-line arguments into a DemoOptions, checking each value as it is read
 * and throwing OptionError with a one-line message at the first bad one. One table of option
 * definitions feeds both the parser used for real arguments and the one that builds the help text,
 * so the two list the same options. Small helpers read a word from a fixed list, a #RRGGBB colour
 * or a bounded number, and each returns its fallback when the option is absent. The checks that
 * touch the system come after the syntax checks: scripted frames must exist, and a --service
 * address must be on loopback and accept a TCP connection. Asking for help skips all of these
 * checks.
 */
#include "DemoOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace demo {
namespace {

// The only words --directions accepts; the check is by membership, so their order here does not
// matter.
const QStringList kDirections = {QStringLiteral("right"), QStringLiteral("left"), QStringLiteral("up"),
                                 QStringLiteral("down")};

// One command-line option; a null valueName makes it a switch that takes no value, as with
// headless and window.
struct OptionDefinition {
    const char* name;
    const char* valueName; // null: a switch
    const char* help;
};

// Every option, with the text that --help and the README show.
const OptionDefinition kOptionDefinitions[] = {
    {"mode", "manual|liveness", "Manual shutter or the head-turn liveness challenge (default liveness)."},
    {"introduction", "on|off", "Show the introduction screen first (default on)."},
    {"environment", "sandbox|production", "The service environment (default sandbox)."},
    {"token", "text", "The mobile token the requests carry (default demo-mobile-token); never printed."},
    {"session-id", "text", "The session identifier (default: none, sent as idNotSent)."},
    {"background-color", "#RRGGBB", "Background colour of the screens."},
    {"font-color", "#RRGGBB", "Text colour of the screens."},
    {"font", "name", "futura, verdana, trebuchetms, tamilsangammn, system_font or open_sans."},
    {"camera", "scripted|real", "Play frames as the front camera, or use a real camera (default scripted)."},
    {"frames", "path", "Scripted camera: a folder of JPEG/PNG frames or a video file (default: the demo frames "
                        "of the mode)."},
    {"fps", "number", "Scripted camera: frames per second (default 10)."},
    {"directions", "d,d,d", "Liveness: the three directions the service asks for (right, left, up, down); "
                            "default: those the frames show, or random with a real camera."},
    {"service", "url", "Base address of a running local_face_service on 127.0.0.1; default: the demo starts "
                       "its own on an ephemeral port."},
    {"service-ca", "file", "PEM file of the CA to trust for an https --service."},
    {"time-limit", "seconds", "End the run after this long, whatever screen is up (default 120)."},
    {"screenshots", "folder", "Where the screenshots go (default ./demo-screenshots)."},
    {"headless", nullptr, "No window: the offscreen platform, the demo presses the buttons itself "
                          "(the default where no display exists)."},
    {"window", nullptr, "A normal window that a person clicks through."},
};

QCommandLineParser& addOptionDefinitions(QCommandLineParser& parser)
{
    // With this mode "-mode manual" is read like "--mode manual" instead of as the single-letter
    // flags m, o, d and e.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionDefinition& definition : kOptionDefinitions) {
        QCommandLineOption option(QString::fromLatin1(definition.name), QString::fromUtf8(definition.help));
        if (definition.valueName)
            option.setValueName(QString::fromLatin1(definition.valueName));
        parser.addOption(option);
    }
    parser.addHelpOption();
    return parser;
}

// Every check goes through here, so parsing stops at the first failure; [[noreturn]] lets a helper
// call it where it would otherwise have to return a value.
[[noreturn]] void bad(const QString& message)
{
    throw OptionError(message.toStdString());
}

// Returns the fallback when the option is absent, else the value if it is exactly one of the
// allowed words; the comparison is case-sensitive, so "Manual" is refused. For example, "--mode
// foo" throws: --mode: "foo" is not one of manual, liveness.
QString choice(const QCommandLineParser& parser, const char* name, const QStringList& allowed,
               const QString& fallback)
{
    const QString option = QString::fromLatin1(name);
    if (!parser.isSet(option))
        return fallback;
    const QString value = parser.value(option);
    if (!allowed.contains(value))
        bad(QStringLiteral("--%1: \"%2\" is not one of %3").arg(option, value, allowed.join(QStringLiteral(", "))));
    return value;
}

// Returns nullopt when the option is absent, leaving the colour unset; otherwise the value must be
// "#" followed by exactly six hex digits in either case, so "#fff" and "1A2B3C" are both refused.
std::optional<QString> colour(const QCommandLineParser& parser, const char* name)
{
    const QString option = QString::fromLatin1(name);
    if (!parser.isSet(option))
        return std::nullopt;
    const QString value = parser.value(option);
    static const QRegularExpression pattern(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    if (!pattern.match(value).hasMatch())
        bad(QStringLiteral("--%1: \"%2\" is not a colour like #1A2B3C").arg(option, value));
    return value;
}

double number(const QCommandLineParser& parser, const char* name, double fallback, double low, double high)
{
    const QString option = QString::fromLatin1(name);
    if (!parser.isSet(option))
        return fallback;
    bool ok = false;
    const double value = parser.value(option).toDouble(&ok);
    if (!ok || !(value >= low && value <= high))
        bad(QStringLiteral("--%1: \"%2\" is not a number from %3 to %4")
                .arg(option, parser.value(option))
                .arg(low)
                .arg(high));
    return value;
}

QUrl serviceAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const bool loopback = url.host() == QLatin1String("localhost")
                          || QHostAddress(url.host()).isLoopback();
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        || url.port() <= 0)
        bad(QStringLiteral("--service: \"%1\" is not an address like http://127.0.0.1:8080/face_recognition/mobile")
                .arg(text));
    // The demo routes the library's requests with development hooks; it
    // talks to a service on this machine only.
    if (!loopback)
        bad(QStringLiteral("--service: \"%1\" is not on 127.0.0.1; the demo only talks to a local service").arg(text));
    return url.adjusted(QUrl::StripTrailingSlash);
}

// Why a TCP connection to the loopback port cannot be made, or empty when it
// can. Checked before the demo starts anything, so that the answer is the one
// line the user sees.
QString connectionProblem(const QUrl& url)
{
    const bool v6 = QHostAddress(url.host()).protocol() == QAbstractSocket::IPv6Protocol;
    sockaddr_storage address{};
    socklen_t size = 0;
    if (v6) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(quint16(url.port()));
        in6.sin6_addr = in6addr_loopback;
        size = sizeof in6;
    } else {
        auto& in = reinterpret_cast<sockaddr_in&>(address);
        in.sin_family = AF_INET;
        in.sin_port = htons(quint16(url.port()));
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof in;
    }
    // The socket is non-blocking so that connect returns at once; a closed port then fails
    // straight away or through EINPROGRESS.
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    int error = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
        error = errno;
        // Waits up to 3000 ms for the socket to become writable, then reads SO_ERROR, which is 0
        // when the connection succeeded. A timeout or a poll failure is reported as ETIMEDOUT.
        if (error == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            const int ready = ::poll(&waiting, 1, 3000);
            socklen_t length = sizeof error;
            if (ready == 1)
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            else
                error = ETIMEDOUT;
        }
    }
    ::close(fd);
    // Empty means reachable; otherwise the system's text for the error, such as "Connection
    // refused".
    return error == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// A folder under the home directory, for example ~/.cache/VorqIosFaceRecon/demo-frames/liveness.
QString defaultFrameFolder(bool liveness)
{
    return QDir::home().filePath(QStringLiteral(".cache/VorqIosFaceRecon/demo-frames/")
                                 + (liveness ? QStringLiteral("liveness") : QStringLiteral("manual")));
}

QString helpText()
{
    QCommandLineParser parser;
    addOptionDefinitions(parser);
    parser.setApplicationDescription(QStringLiteral("Runs a whole face capture with the library."));
    // The parser takes the program's name from a running application, and
    // help is printed before there is one; its usage line would then name
    // a placeholder.
    const QString generated = parser.helpText();
    // section(..., 1) drops the generated first line, the usage line, and keeps everything after
    // it.
    return QStringLiteral("Usage: vorq_demo [options]\n") + generated.section(QLatin1Char('\n'), 1);
}

DemoOptions parseOptions(const QStringList& arguments, bool* help)
{
    QCommandLineParser parser;
    addOptionDefinitions(parser);
    // QCommandLineParser treats the first entry as the program name, so one is prepended; an
    // unknown option or a missing value fails here with the parser's own text.
    if (!parser.parse(QStringList{QStringLiteral("vorq_demo")} + arguments))
        bad(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        bad(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    *help = parser.isSet(QStringLiteral("help"));
    // Help needs nothing else to be right, not even the frames to exist.
    if (*help)
        return {};

    DemoOptions options;
    // liveness stays true unless --mode manual is given.
    options.liveness = choice(parser, "mode", {QStringLiteral("manual"), QStringLiteral("liveness")},
                              QStringLiteral("liveness"))
                       == QLatin1String("liveness");
    options.introduction =
        choice(parser, "introduction", {QStringLiteral("on"), QStringLiteral("off")}, QStringLiteral("on"))
        == QLatin1String("on");
    // Any word other than "production" maps to Sandbox; choice has already refused words outside
    // the list.
    options.environment =
        choice(parser, "environment", {QStringLiteral("sandbox"), QStringLiteral("production")},
               QStringLiteral("sandbox"))
                == QLatin1String("production")
            ? vorq::VorqIosFaceRecognitionEnvironment::Production
            : vorq::VorqIosFaceRecognitionEnvironment::Sandbox;
    if (parser.isSet(QStringLiteral("token")))
        options.token = parser.value(QStringLiteral("token"));
    if (parser.isSet(QStringLiteral("session-id")))
        options.sessionId = parser.value(QStringLiteral("session-id"));
    options.backgroundColor = colour(parser, "background-color");
    options.fontColor = colour(parser, "font-color");
    // The names list comes from the same table, so the error message lists exactly the accepted
    // fonts. The option is set, so choice never returns its empty fallback here, and the loop maps
    // the name back to its family.
    if (parser.isSet(QStringLiteral("font"))) {
        static const QList<std::pair<QString, vorq::FontFamily>> fonts = {
            {QStringLiteral("futura"), vorq::FontFamily::futura},
            {QStringLiteral("verdana"), vorq::FontFamily::verdana},
            {QStringLiteral("trebuchetms"), vorq::FontFamily::trebuchetms},
            {QStringLiteral("tamilsangammn"), vorq::FontFamily::tamilsangammn},
            {QStringLiteral("system_font"), vorq::FontFamily::system_font},
            {QStringLiteral("open_sans"), vorq::FontFamily::open_sans},
        };
        QStringList names;
        for (const auto& [name, family] : fonts)
            names.append(name);
        const QString name = choice(parser, "font", names, {});
        for (const auto& [fontName, family] : fonts) {
            if (fontName == name)
                options.font = family;
        }
    }

    options.scriptedCamera =
        choice(parser, "camera", {QStringLiteral("scripted"), QStringLiteral("real")}, QStringLiteral("scripted"))
        == QLatin1String("scripted");
    // --frames and --fps are refused with a real camera, even though frames still gets a default
    // path below.
    if (!options.scriptedCamera && (parser.isSet(QStringLiteral("frames")) || parser.isSet(QStringLiteral("fps"))))
        bad(QStringLiteral("--frames and --fps belong to --camera scripted"));
    options.frames = parser.isSet(QStringLiteral("frames")) ? parser.value(QStringLiteral("frames"))
                                                            : defaultFrameFolder(options.liveness);
    options.framesPerSecond = number(parser, "fps", 10.0, 1.0, 60.0);
    if (options.scriptedCamera) {
        const QFileInfo frames(options.frames);
        if (!frames.exists())
            bad(QStringLiteral("--frames: %1 does not exist%2")
                    .arg(options.frames,
                         parser.isSet(QStringLiteral("frames"))
                             ? QString()
                             : QStringLiteral(" (make it with scripts/make-demo-frames.sh)")));
        // Any existing file is taken as a video without checking its format; a folder must hold at
        // least one file that matches the listed extensions.
        options.framesAreVideo = frames.isFile();
        if (frames.isDir()) {
            const QStringList pictures = QDir(options.frames).entryList(
                {QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"), QStringLiteral("*.JPG"),
                 QStringLiteral("*.JPEG"), QStringLiteral("*.PNG")},
                QDir::Files);
            if (pictures.isEmpty())
                bad(QStringLiteral("--frames: %1 holds no JPEG or PNG frames").arg(options.frames));
        }
    }

    // Each word is checked before the count: "right,left,left" passes, since repeats are allowed;
    // "right,left" fails the count; "right,,up" fails on the empty word, and so does a trailing
    // comma.
    if (parser.isSet(QStringLiteral("directions"))) {
        options.directions = parser.value(QStringLiteral("directions")).split(QLatin1Char(','));
        for (const QString& d : options.directions) {
            if (!kDirections.contains(d))
                bad(QStringLiteral("--directions: \"%1\" is not one of right, left, up, down").arg(d));
        }
        if (options.directions.size() != 3)
            bad(QStringLiteral("--directions: a challenge has three directions, not %1").arg(options.directions.size()));
    }

    if (parser.isSet(QStringLiteral("service"))) {
        options.service = serviceAddress(parser.value(QStringLiteral("service")));
        // Whether the service can be reached is checked here, before the demo starts anything.
        const QString problem = connectionProblem(*options.service);
        if (!problem.isEmpty())
            bad(QStringLiteral("the service at %1 cannot be reached: %2").arg(options.service->toString(), problem));
    }
    // Needs --service, which is parsed above; only readability is checked, not the PEM contents.
    if (parser.isSet(QStringLiteral("service-ca"))) {
        if (!options.service)
            bad(QStringLiteral("--service-ca belongs to --service"));
        options.serviceCa = parser.value(QStringLiteral("service-ca"));
        if (!QFileInfo(options.serviceCa).isReadable())
            bad(QStringLiteral("--service-ca: %1 cannot be read").arg(options.serviceCa));
    }

    // Whole seconds from 1 to 3600; a fractional value is truncated, so 2.9 becomes 2.
    options.timeLimitSeconds = int(number(parser, "time-limit", 120, 1, 3600));
    // The default folder is relative, so it is resolved against the current working directory.
    options.screenshots = parser.isSet(QStringLiteral("screenshots")) ? parser.value(QStringLiteral("screenshots"))
                                                                      : QStringLiteral("demo-screenshots");
    if (parser.isSet(QStringLiteral("headless")) && parser.isSet(QStringLiteral("window")))
        bad(QStringLiteral("--headless and --window exclude each other"));
    // Only --headless sets this here; --window leaves it false.
    options.headless = parser.isSet(QStringLiteral("headless"));
    return options;
}

} // namespace demo
