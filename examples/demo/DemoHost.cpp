/*
 * Runs the library's face flow once in a phone-sized window and reports each step as a progress
 * line. start() sets up the camera (scripted frames or the machine's own), then the service (an
 * in-process one or a route to a given URL), then the configuration, window and controller, and
 * presents the controller's screen. Each change of the top screen bumps m_sequence and schedules a
 * look at the screen after kSettleMs. The polling helpers stop as soon as that sequence is stale,
 * so timers left over from earlier screens do nothing. finish() ends the run exactly once, whether
 * it comes from a delegate callback, the time limit, the window closing or an error screen in
 * headless mode.
 */
#include "DemoHost.h"

#include "Progress.h"

#include "VorqIosFaceRecon/PresentationHost.h"
#include "VorqIosFaceRecon/ViewController.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/ScriptedCamera.h"
#include "platform/capture/video/VideoFileFrames.h"
#include "platform/ui/ImageView.h"
#include "support/LocalFaceService.h"
#include "support/LocalFaceServiceRoute.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QPixmap>
#include <QSslCertificate>
#include <QVBoxLayout>
#include <QWidget>

namespace demo {
namespace {

// The window's fixed size, in pixels.
constexpr QSize kPhoneSize(390, 844);
// A screen is photographed once its first layout passes have run.
constexpr int kSettleMs = 400;
// The liveness camera screen is photographed shortly after it first asks for
// a direction, or after this long without one.
constexpr int kPromptWaitMs = 8000;
// The delay between seeing a direction prompt and taking the screenshot.
constexpr int kPromptSettleMs = 300;
// The polling interval. With kPromptWaitMs at 8000, waitForPrompt gives up after attempt 80 (80 *
// 100 >= 8000).
constexpr int kPollMs = 100;

// Returns the class name without its namespaces. For example, "vorq::ErrorViewController" becomes
// "ErrorViewController" through section("::", -1). A null screen gives "none", which onTopChanged
// treats as an empty stack.
QString screenName(const std::shared_ptr<vorq::ViewController>& screen)
{
    if (!screen)
        return QStringLiteral("none");
    return QString::fromLatin1(screen->metaObject()->className()).section(QStringLiteral("::"), -1);
}

// The text of a label or a text view of the screen; empty when it has none.
QString textOf(QWidget* view, const char* name)
{
    // findChild searches every level below the view by object name, not only its direct children.
    QObject* widget = view->findChild<QObject*>(QString::fromLatin1(name));
    if (!widget)
        return {};
    // Labels expose "text"; widgets without it fall back to "plainText". If neither property
    // exists, the result is an empty string.
    const QVariant text = widget->property("text");
    return text.isValid() ? text.toString() : widget->property("plainText").toString();
}

// A null or unrecognised error falls through every cast and gets the base class name.
QString errorClassName(const std::shared_ptr<vorq::VorqIosFaceRecognitionControllerError>& error)
{
    using namespace vorq;
    if (std::dynamic_pointer_cast<InvalidMobileToken>(error)) return QStringLiteral("InvalidMobileToken");
    if (std::dynamic_pointer_cast<MissingPermission>(error)) return QStringLiteral("MissingPermission");
    if (std::dynamic_pointer_cast<NetworkFailure>(error)) return QStringLiteral("NetworkFailure");
    if (std::dynamic_pointer_cast<ServerFailure>(error)) return QStringLiteral("ServerFailure");
    if (std::dynamic_pointer_cast<MissingStorage>(error)) return QStringLiteral("MissingStorage");
    if (std::dynamic_pointer_cast<LowImageQuality>(error)) return QStringLiteral("LowImageQuality");
    if (std::dynamic_pointer_cast<InvalidSessionId>(error)) return QStringLiteral("InvalidSessionId");
    return QStringLiteral("VorqIosFaceRecognitionControllerError");
}

// An absent value becomes JSON null, so the key is still written to the outcome.
QJsonValue optionalText(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// A request the service dropped without replying reports "closed" instead of a status code.
QString answerStatus(const vorq::test::RecordedAnswer& answer)
{
    return answer.closedWithoutAnswer ? QStringLiteral("closed") : QString::number(answer.status);
}

// Progress lines for what the service answered; runs on the service's threads.
void reportAnswer(const vorq::test::RecordedRequest& request, const vorq::test::RecordedAnswer& answer)
{
    using vorq::test::FaceServiceRoute;
    // Requests the service does not map to a known route produce no line.
    if (!request.route)
        return;
    const QJsonObject body = answer.json();
    const QString http = QStringLiteral("http=") + answerStatus(answer);
    switch (*request.route) {
    case FaceServiceRoute::Challenge: {
        QStringList directions;
        // A missing "settings" or "directions" gives an empty list, which prints as an empty
        // directions field.
        for (const QJsonValue& d : body.value("settings").toObject().value("directions").toArray())
            directions.append(d.toString());
        progress(QStringLiteral("challenge"), QStringLiteral("key=%1 directions=%2 %3")
                                                  .arg(body.value("challenge_key").toString(),
                                                       directions.join(QLatin1Char(',')), http));
        break;
    }
    case FaceServiceRoute::ChallengeImage:
        // The step number comes from the request body, not from the answer.
        progress(QStringLiteral("photo"), QStringLiteral("step=%1 challenge=%2 %3")
                                              .arg(request.json().value("step_number").toInteger())
                                              .arg(request.challengeKey, http));
        break;
    case FaceServiceRoute::ChallengeVerdict:
        progress(QStringLiteral("verdict"), QStringLiteral("status=%1 image_status=%2 challenge=%3 %4")
                                                .arg(body.value("status").toString(QStringLiteral("none")),
                                                     body.value("image_status").toString(QStringLiteral("none")),
                                                     request.challengeKey, http));
        break;
    case FaceServiceRoute::Image:
        // The library hands the host only the key of a manual photo, so the
        // outcome carries no image status; neither does this line, whatever
        // the service's answer says.
        progress(QStringLiteral("photo"), QStringLiteral("step=manual image_status=none %1").arg(http));
        break;
    }
}

} // namespace

// The time limit fires once; its message and outcome name whatever screen was on top when it ran
// out.
DemoHost::DemoHost(DemoOptions options)
    : m_options(std::move(options))
{
    m_timeLimit.setSingleShot(true);
    connect(&m_timeLimit, &QTimer::timeout, this, [this] {
        errorLine(QStringLiteral("the time limit of %1 s ran out on the screen %2")
                      .arg(m_options.timeLimitSeconds)
                      .arg(m_screen));
        finish(TimeLimit, {{"outcome", "timeout"}, {"time_limit_s", m_options.timeLimitSeconds}, {"screen", m_screen}});
    });
}

DemoHost::~DemoHost() = default;

// Explicit directions take precedence. Otherwise, only image-folder frames can supply them,
// through directions.txt. Video frames, the real camera or an unreadable file give an empty list,
// which startService reports as "random".
QStringList DemoHost::challengeDirections() const
{
    if (!m_options.directions.isEmpty())
        return m_options.directions;
    if (m_options.scriptedCamera && !m_options.framesAreVideo) {
        // make-demo-frames writes the directions its frames show beside them.
        QFile file(QDir(m_options.frames).filePath(QStringLiteral("directions.txt")));
        if (file.open(QIODevice::ReadOnly))
            return QString::fromUtf8(file.readAll()).trimmed().split(QLatin1Char(','));
    }
    return {};
}

void DemoHost::startService()
{
    // With no service URL given, the run uses an in-process service and builds the route over it.
    if (!m_options.service) {
        m_service = std::make_unique<vorq::test::LocalFaceService>();
        vorq::test::DemoMode mode;
        mode.directions = challengeDirections();
        try {
            // Directions the service rejects are rethrown as an OptionError prefixed with the
            // frames folder's directions.txt.
            m_service->setDemoMode(mode);
        } catch (const std::invalid_argument& error) {
            throw OptionError(QStringLiteral("%1/directions.txt: %2")
                                  .arg(m_options.frames, QString::fromUtf8(error.what()))
                                  .toStdString());
        }
        // reportAnswer is called on the service's own threads, not on the main thread.
        m_service->setAnswerObserver(reportAnswer);
        m_route = std::make_unique<vorq::test::LocalFaceServiceRoute>(*m_service);
        progress(QStringLiteral("service"), QStringLiteral("url=%1 directions=%2")
                                                .arg(m_service->httpsBaseUrl(),
                                                     mode.directions.isEmpty() ? QStringLiteral("random")
                                                                               : mode.directions.join(QLatin1Char(','))));
        return;
    }

    const QUrl& url = *m_options.service;
    std::optional<QSslCertificate> ca;
    if (!m_options.serviceCa.isEmpty()) {
        // Only the first certificate in the file is used. A file with none is an option error.
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(m_options.serviceCa);
        if (certificates.isEmpty())
            throw OptionError(QStringLiteral("--service-ca: %1 holds no PEM certificate").arg(m_options.serviceCa).toStdString());
        ca = certificates.first();
    }
    m_route = std::make_unique<vorq::test::LocalFaceServiceRoute>(url.toString(), ca);
    progress(QStringLiteral("service"), QStringLiteral("url=%1 directions=the service's").arg(url.toString()));
}

void DemoHost::startCamera()
{
    // For the real camera, the code only checks that one exists and leaves the registry untouched.
    // The name printed is the default front wide-angle camera's, or "none".
    if (!m_options.scriptedCamera) {
        const auto cameras = vorq::CaptureDeviceRegistry::systemDevices();
        if (cameras.empty())
            throw OptionError("--camera real: this machine has no camera");
        const auto front = vorq::CaptureDevice::defaultDevice(vorq::DeviceType::builtInWideAngleCamera,
                                                              vorq::MediaType::video, vorq::DevicePosition::front);
        progress(QStringLiteral("camera"),
                 QStringLiteral("real name=\"%1\"").arg(front ? front->localizedName() : QStringLiteral("none")));
        return;
    }
    vorq::ScriptedCameraOptions cameraOptions;
    cameraOptions.framesPerSecond = m_options.framesPerSecond;
    const auto camera = m_options.framesAreVideo
                            ? vorq::ScriptedCamera::fromFrameSource(vorq::videoFileFrames(m_options.frames), cameraOptions)
                            : vorq::ScriptedCamera::fromImageFolder(m_options.frames, cameraOptions);
    // Frames the scripted camera cannot play show up here as a CaptureError and are turned into an
    // OptionError.
    try {
        camera->checkAvailable();
    } catch (const vorq::CaptureError& error) {
        throw OptionError(QStringLiteral("--frames: %1: %2").arg(m_options.frames, error.localizedDescription()).toStdString());
    }
    // Registering this camera as the default front camera is what the flow picks up. stop() clears
    // the registration.
    vorq::CaptureDeviceRegistry::setDefaultFrontCamera(camera);
    progress(QStringLiteral("camera"), QStringLiteral("scripted frames=%1 fps=%2")
                                           .arg(m_options.frames)
                                           .arg(m_options.framesPerSecond));
}

void DemoHost::start()
{
    // mkpath also succeeds when the folder already exists.
    if (!m_screenshots.mkpath(m_options.screenshots))
        throw OptionError(QStringLiteral("--screenshots: cannot create %1").arg(m_options.screenshots).toStdString());
    m_screenshots.setPath(QDir(m_options.screenshots).absolutePath());
    // Earlier runs' pictures would pass for this run's.
    for (const QString& old : m_screenshots.entryList({QStringLiteral("[0-9][0-9]-*.png")}, QDir::Files))
        m_screenshots.remove(old);
    // Animations are disabled only in headless mode, where nobody watches and screens should
    // settle quickly.
    if (m_options.headless)
        vorq::ViewController::setAnimationsEnabled(false);
    // The camera first: frames it cannot play are bad input, and no service
    // needs to start for that.
    startCamera();
    // startService may throw too, but only after the camera has passed its check.
    startService();

    auto configuration = std::make_shared<vorq::VorqIosFaceRecognitionConfiguration>(
        m_options.environment, m_options.token, m_options.backgroundColor, m_options.fontColor, m_options.font,
        m_options.introduction, /*showSuccessScreen*/ true, m_options.liveness,
        m_options.headless ? vorq::AudioConfiguration::Disable : vorq::AudioConfiguration::Enable,
        m_options.sessionId, vorq::LogLevel::warn);

    // The window owns the host through its layout. Destroying m_window in stop() also destroys
    // m_host.
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(QStringLiteral("VorqIosFaceRecon demo"));
    m_window->setFixedSize(kPhoneSize);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_host = new vorq::PresentationHost(m_window.get());
    layout->addWidget(m_host);
    // The filter lets eventFilter see the window's Close event.
    m_window->installEventFilter(this);
    connect(m_host, &vorq::PresentationHost::topViewControllerChanged, this, &DemoHost::onTopChanged);
    m_window->show();

    progress(QStringLiteral("run"), QStringLiteral("mode=%1 introduction=%2 %3 screenshots=%4 time_limit_s=%5")
                                        .arg(m_options.liveness ? "liveness" : "manual",
                                             m_options.introduction ? "on" : "off",
                                             m_options.headless ? "headless" : "window", m_screenshots.path())
                                        .arg(m_options.timeLimitSeconds));
    // The limit starts before the controller exists, so it covers the whole flow, including the
    // first screen.
    m_timeLimit.start(m_options.timeLimitSeconds * 1000);

    m_controller = std::make_shared<vorq::VorqIosFaceRecognitionController>(configuration);
    // shared_from_this requires this DemoHost to already be owned by a std::shared_ptr when
    // start() runs.
    m_controller->setDelegate(shared_from_this());
    // Presentation is animated only when a window is shown to a person.
    m_host->present(m_controller->getViewController(), !m_options.headless);
}

// The timer stops first, so a timeout cannot call finish while the screens and controller are torn
// down. The screens are dismissed before the controller goes.
void DemoHost::stop()
{
    m_timeLimit.stop();
    if (m_host)
        m_host->dismissAll(false);
    m_controller.reset();
    vorq::CaptureDeviceRegistry::setDefaultFrontCamera(nullptr);
    m_window.reset();
    m_route.reset();
}

// The result is null when a remote service was used, or if the service was already taken.
std::unique_ptr<vorq::test::LocalFaceService> DemoHost::takeService()
{
    return std::move(m_service);
}

bool DemoHost::eventFilter(QObject* watched, QEvent* event)
{
    // Only the first close before finish counts as a cancellation. Later closes are not reported
    // again.
    if (watched == m_window.get() && event->type() == QEvent::Close && !m_finished) {
        // A person who closes the window leaves the flow.
        finish(Cancelled, {{"outcome", "cancelled"}, {"by", "window closed"}});
    }
    // The event is passed on rather than consumed, so the window still closes.
    return QObject::eventFilter(watched, event);
}

void DemoHost::onTopChanged()
{
    // After finish, or before start() has built the host, screen changes are ignored.
    if (m_finished || !m_host)
        return;
    const QString name = screenName(m_host->topViewController());
    // Only consecutive "none" reports are dropped. The same named screen appearing again still
    // gets a new sequence and a new screenshot.
    if (name == m_screen && name == QLatin1String("none"))
        return;
    m_screen = name;
    // The new number makes every timer scheduled for an earlier screen fail stillOn and stop.
    const int sequence = ++m_sequence;
    progress(QStringLiteral("screen"), name);
    if (name == QLatin1String("none"))
        return;
    // An empty stack is reported but gets no action.
    QTimer::singleShot(kSettleMs, this, [this, sequence] { actOnScreen(sequence); });
}

bool DemoHost::stillOn(int sequence) const
{
    return !m_finished && sequence == m_sequence;
}

void DemoHost::actOnScreen(int sequence)
{
    if (!stillOn(sequence))
        return;
    // The liveness camera screen is never pressed. It is only photographed once it shows a
    // direction.
    if (m_screen == QLatin1String("CapturePictureViewController") && m_options.liveness) {
        waitForPrompt(sequence, 0); // the run goes on by itself
        return;
    }
    // The error screen is photographed in both modes. Only headless mode ends the run on it,
    // reporting its title and text.
    if (m_screen == QLatin1String("ErrorViewController")) {
        screenshot();
        if (!m_options.headless)
            return; // a person reads it and chooses
        // A scripted user cannot fix what went wrong; trying again would loop.
        QWidget* view = m_host->topViewController()->view();
        finish(Failure, {{"outcome", "failure"},
                         {"error", "error screen"},
                         {"title", textOf(view, "titleLabel")},
                         {"text", textOf(view, "fullTextLabel")}});
        return;
    }
    // What a user waits for before pressing, and what the screenshot waits
    // for in both modes: the manual shutter is pressed once the screen says
    // that it sees one face (the button alone may be on before the first
    // frame was judged), and the review screen's photo arrives after the
    // screen itself.
    std::function<bool(QWidget*)> ready = [](QWidget*) { return true; };
    // Every screen other than the two handled below advances through "nextButton", with no
    // readiness check beyond the button's own state.
    const char* button = "nextButton";
    if (m_screen == QLatin1String("CapturePictureViewController")) {
        button = "takePictureButton";
        ready = [](QWidget* view) { return !textOf(view, "OverlayLabel").trimmed().isEmpty(); };
    } else if (m_screen == QLatin1String("DisplayPictureViewController")) {
        ready = [](QWidget* view) {
            auto* picture = view->findChild<vorq::ImageView*>(QStringLiteral("pictureUIImageView"));
            return picture && !picture->image().isNull();
        };
    }
    actWhenReady(sequence, button, ready, 0);
}

void DemoHost::waitForPrompt(int sequence, int attempt)
{
    if (!stillOn(sequence))
        return;
    // Before that, the screen only asks the user to face the camera.
    static const QStringList notYet = {QString(), QStringLiteral("Vire o rosto para frente"),
                                       QStringLiteral("Nenhuma face encontrada")};
    // The on-screen texts listed in notYet (including the empty one) mean no direction has been
    // asked for yet.
    const QString prompt = textOf(m_host->topViewController()->view(), "OverlayLabel").trimmed();
    // The screenshot is taken once the label shows any text outside notYet, or after kPromptWaitMs
    // without such text.
    if (!notYet.contains(prompt) || attempt * kPollMs >= kPromptWaitMs) {
        QTimer::singleShot(kPromptSettleMs, this, [this, sequence] {
            if (stillOn(sequence))
                screenshot();
        });
        return;
    }
    QTimer::singleShot(kPollMs, this, [this, sequence, attempt] { waitForPrompt(sequence, attempt + 1); });
}

void DemoHost::actWhenReady(int sequence, const char* button, const std::function<bool(QWidget*)>& ready,
                            int attempt)
{
    if (!stillOn(sequence))
        return;
    QWidget* view = m_host->topViewController()->view();
    // Pressing requires the named button to be present, enabled and visible, and the
    // screen-specific ready check to pass.
    auto* target = view->findChild<QAbstractButton*>(QString::fromLatin1(button));
    if (target && target->isEnabled() && target->isVisible() && ready(view)) {
        screenshot();
        // With a window open, the host stops after the screenshot and leaves the press to the
        // person.
        if (!m_options.headless)
            return; // the person at the window presses
        progress(QStringLiteral("press"), QStringLiteral("screen=%1 button=%2").arg(m_screen, QString::fromLatin1(button)));
        target->click();
        return;
    }
    // The "waiting" line is printed only on the first attempt, so repeated polls do not flood the
    // output.
    if (attempt == 0 && m_options.headless)
        progress(QStringLiteral("waiting"), QStringLiteral("screen=%1 button=%2").arg(m_screen, QString::fromLatin1(button)));
    // The time limit ends a wait that never ends.
    QTimer::singleShot(kPollMs, this,
                       [this, sequence, button, ready, attempt] { actWhenReady(sequence, button, ready, attempt + 1); });
}

void DemoHost::screenshot()
{
    // The sequence number is zero-padded to two digits. For example, sequence 3 on
    // ErrorViewController gives "03-ErrorViewController.png", which matches the pattern start()
    // clears.
    const QString path = m_screenshots.filePath(QStringLiteral("%1-%2.png").arg(m_sequence, 2, 10, QLatin1Char('0')).arg(m_screen));
    // The whole window is grabbed, not just the top screen's view.
    if (m_window->grab().save(path))
        progress(QStringLiteral("screenshot"), QStringLiteral("screen=%1 path=%2").arg(m_screen, path));
    else
        errorLine(QStringLiteral("cannot write the screenshot %1").arg(path));
}

void DemoHost::finish(int code, const QJsonObject& result)
{
    // The first call wins. Later calls from the delegate, the timer or the window are dropped.
    if (m_finished)
        return;
    m_finished = true;
    m_timeLimit.stop();
    outcome(result);
    // Exiting on a later event-loop turn lets the current caller, such as a delegate callback,
    // return before the loop stops.
    QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
}

void DemoHost::vorqIosFaceRecognitionControllerDidFinishWithResults(
    vorq::VorqIosFaceRecognitionController&, const vorq::VorqIosFaceRecognitionControllerResponse& results)
{
    // The key and image status are written as JSON null when the library returns none.
    finish(Success, {{"outcome", "result"},
                     {"FaceRecognitionKey", optionalText(results.FaceRecognitionKey)},
                     {"ImageStatus", optionalText(results.ImageStatus)}});
}

void DemoHost::vorqIosFaceRecognitionControllerDidFailWithError(
    vorq::VorqIosFaceRecognitionController&, std::shared_ptr<vorq::VorqIosFaceRecognitionControllerError> error)
{
    finish(Failure, {{"outcome", "failure"}, {"error", errorClassName(error)}});
}

void DemoHost::vorqIosFaceRecognitionControllerDidCancel(vorq::VorqIosFaceRecognitionController&)
{
    // A cancellation reported by the controller uses the same exit code as closing the window, but
    // without the "by" field.
    finish(Cancelled, {{"outcome", "cancelled"}});
}

} // namespace demo
