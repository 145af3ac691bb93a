// A host application that ends at a bad moment of a run: it drives a real
// flow (the entry controller in a presentation host, the scripted camera,
// the scripted face detector, the local face service) until the moment named
// on its command line, then leaves the event loop and destroys its window and
// its application object, as a host's main() does, with no extra event-loop
// turn and no call that stops the library first. Once the application is
// gone no thread of the library may be left.
//
//   flow_teardown_host <moment>        (run it without one for the list)
//
// It prints each stage it reaches; exit code 0 when the library's threads
// were gone, 1 when one was left behind, 2 for a bad command line, 3 when the
// moment was never reached. The flow teardown test runs it as a child
// process under a watchdog.

#include "VorqIosFaceRecon/PresentationHost.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionController.h"
#include "models/ChallengeObject.h"
#include "platform/Bundle.h"
#include "platform/audio/AudioSession.h"
#include "platform/capture/CameraAuthorization.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/ScriptedCamera.h"
#include "platform/dispatch/LibraryThreads.h"
#include "platform/ui/ViewController.h"
#include "support/AudioSessionDouble.h"
#include "support/CameraAuthorizationDouble.h"
#include "support/DeviceDoubles.h"
#include "support/FlowDelegate.h"
#include "support/FlowHarness.h"
#include "support/LocalFaceService.h"
#include "support/LocalFaceServiceRoute.h"
#include "support/ScriptedFaceDetector.h"
#include "viewControllers/CapturePictureViewController.h"
#include "viewControllers/SuccessViewController.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace vorq;
using namespace vorq::test;

namespace {

enum ExitCode { threadsGone = 0, threadLeft = 1, badCommandLine = 2, momentNotReached = 3 };

void stage(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// ------------------------------------------------------------ library threads

// The library names its threads; the system cuts names at 15 characters.
bool isLibraryThreadName(const std::string& name)
{
    return name.rfind("vorq.", 0) == 0 || name.rfind("camera.frame", 0) == 0;
}

struct LibraryThread {
    pid_t tid = 0;
    std::string name;
};

std::string taskFile(pid_t tid, const char* file)
{
    return "/proc/self/task/" + std::to_string(tid) + "/" + file;
}

std::vector<LibraryThread> libraryThreads()
{
    std::vector<LibraryThread> found;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return found;
    while (dirent* entry = readdir(tasks)) {
        const pid_t tid = pid_t(std::atoi(entry->d_name));
        if (tid <= 0)
            continue;
        std::ifstream comm(taskFile(tid, "comm"));
        std::string name;
        if (std::getline(comm, name) && isLibraryThreadName(name))
            found.push_back({tid, name});
    }
    closedir(tasks);
    return found;
}

bool isListed(const LibraryThread& thread)
{
    std::ifstream comm(taskFile(thread.tid, "comm"));
    std::string name;
    return std::getline(comm, name) && name == thread.name;
}

// Whether the thread sits in a system call that waits for events: an event
// loop with nothing to do, or a camera between frames. A thread that has done
// its last work and is only leaving is running, or at most briefly on a lock.
bool waitsForEvents(const LibraryThread& thread)
{
    std::ifstream file(taskFile(thread.tid, "syscall"));
    long number = -1;
    if (!(file >> number)) // "running", or gone
        return false;
    static const long eventWaits[] = {
#ifdef SYS_poll
        SYS_poll,
#endif
#ifdef SYS_select
        SYS_select,
#endif
#ifdef SYS_epoll_wait
        SYS_epoll_wait,
#endif
        SYS_ppoll, SYS_pselect6, SYS_epoll_pwait,
    };
    for (const long wait : eventWaits)
        if (number == wait)
            return true;
    return false;
}

// Looks for the library's threads once the application object is gone.
// Qt's threads are detached: QThread::wait() returns when the thread's own
// work is done, while the system thread still has its last steps to take
// (in plain start/quit/wait rounds it was still listed right after wait() in
// 3 to 8 rounds of 100). Such a thread is running and gone a moment later. A
// thread that waits for events, or that is still there after the grace
// period, was left behind. Returns whether none was.
bool libraryThreadsGone()
{
    const std::vector<LibraryThread> listed = libraryThreads();
    if (listed.empty()) {
        stage(QStringLiteral("library threads after the application: none"));
        return true;
    }
    bool allGone = true;
    std::vector<LibraryThread> leaving;
    for (const LibraryThread& thread : listed) {
        if (waitsForEvents(thread)) {
            stage(QStringLiteral("left behind: %1 (thread %2, waiting for events)")
                      .arg(QString::fromStdString(thread.name))
                      .arg(thread.tid));
            allGone = false;
        } else {
            leaving.push_back(thread);
        }
    }
    QElapsedTimer since;
    since.start();
    const qint64 graceMs = FlowHarness::scaledTimeout(5000);
    while (!leaving.empty()) {
        for (auto thread = leaving.begin(); thread != leaving.end();) {
            const QString name = QString::fromStdString(thread->name);
            if (!isListed(*thread)) {
                stage(QStringLiteral("ended after the application: %1 (thread %2, was leaving, gone within %3 ms)")
                          .arg(name)
                          .arg(thread->tid)
                          .arg(since.elapsed() + 1));
            } else if (waitsForEvents(*thread)) {
                stage(QStringLiteral("left behind: %1 (thread %2, went back to waiting for events)")
                          .arg(name)
                          .arg(thread->tid));
                allGone = false;
            } else if (since.elapsed() > graceMs) {
                stage(QStringLiteral("left behind: %1 (thread %2, still running %3 ms later)")
                          .arg(name)
                          .arg(thread->tid)
                          .arg(since.elapsed()));
                allGone = false;
            } else {
                ++thread;
                continue;
            }
            thread = leaving.erase(thread);
        }
        if (!leaving.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return allGone;
}

// ------------------------------------------------------------- the prompts

// The library's resources in a folder, standing in for its bundle, with each
// spoken prompt made many times longer (mp3 frames simply follow each
// other): decoding one keeps the sound thread busy for a good while instead
// of a few milliseconds. The folder is watched, so the host sees when the
// sound thread has read a prompt and is decoding it.
class LongPrompts {
public:
    static constexpr int kRepeats = 20;

    LongPrompts()
    {
        const std::shared_ptr<Bundle> library = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
        QDirIterator files(library->root(), QDir::Files);
        while (files.hasNext()) {
            const QString source = files.next();
            const QString target = m_folder.filePath(files.fileName());
            QFile in(source);
            QFile out(target);
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
                throw std::runtime_error("cannot copy the library's resource " + source.toStdString());
            const QByteArray bytes = in.readAll();
            out.write(target.endsWith(QLatin1String(".mp3")) ? bytes.repeated(kRepeats) : bytes);
        }
        m_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // Opens are watched too: two closes of one file in a row, unread,
        // would reach the host as one event.
        if (m_watch < 0
            || inotify_add_watch(m_watch, QFile::encodeName(m_folder.path()).constData(), IN_OPEN | IN_CLOSE_NOWRITE) < 0)
            throw std::runtime_error("cannot watch the prompts' folder");
        Bundle::registerBundle(Bundle::libraryIdentifier,
                               std::make_shared<Bundle>(Bundle::libraryIdentifier, m_folder.path()));
    }

    ~LongPrompts()
    {
        Bundle::unregisterBundle(Bundle::libraryIdentifier);
        if (m_watch >= 0)
            close(m_watch);
    }

    // The prompt that the sound thread has read, if any: a prompt file is
    // read twice, first by the player that checks it when the analysis asks
    // for it, then by the sound thread that decodes it.
    QString promptBeingDecoded()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t size = read(m_watch, buffer, sizeof buffer);
            if (size <= 0)
                break;
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                if ((event->mask & IN_CLOSE_NOWRITE) && name.endsWith(QLatin1String(".mp3")))
                    ++m_reads[name];
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        for (auto read = m_reads.cbegin(); read != m_reads.cend(); ++read)
            if (read.value() >= 2)
                return read.key();
        return {};
    }

private:
    QTemporaryDir m_folder;
    int m_watch = -1;
    QMap<QString, int> m_reads;
};

// ------------------------------------------------------- what the run stands on

QImage plainPicture()
{
    QImage picture(720, 1280, QImage::Format_RGB32);
    picture.fill(QColor(120, 110, 100));
    return picture;
}

// The world outside the host application: the face service, the camera and
// the face in front of it, the device's settings. Made once the application
// exists and kept until after it is gone: a server does not stop answering,
// nor does a camera vanish, because an application ends.
struct Surroundings {
    LocalFaceService service;
    LocalFaceServiceRoute route{service};
    ScriptedFaceDetector detector;
    ScopedDeviceDoubles devices;
    std::shared_ptr<CameraAuthorizationDouble> authorization =
        std::make_shared<CameraAuthorizationDouble>(AuthorizationStatus::authorized);
    std::shared_ptr<AudioSessionDouble> audioSession = std::make_shared<AudioSessionDouble>();
    std::shared_ptr<ScriptedCamera> camera = ScriptedCamera::fromImages({plainPicture()});
    std::unique_ptr<LongPrompts> prompts;

    Surroundings()
    {
        setCameraAuthorizationProvider(authorization);
        AudioSession::setSharedInstance(audioSession);
        CaptureDeviceRegistry::setDefaultFrontCamera(camera);
        detector.setStandingFaces(centredFace());
        // The slides would only add time between the moments.
        ViewController::setAnimationsEnabled(false);
    }

    ~Surroundings()
    {
        CaptureDeviceRegistry::setDefaultFrontCamera(nullptr);
        AudioSession::setSharedInstance(nullptr);
        setCameraAuthorizationProvider(nullptr);
    }

    qsizetype requests(FaceServiceRoute route) const
    {
        qsizetype count = 0;
        for (const RecordedRequest& request : service.requests())
            count += request.route == route ? 1 : 0;
        return count;
    }
};

// --------------------------------------------------------------- the host

// The host's main window: the library's presentation host fills it, and it
// keeps the controller and the delegate of the run it started.
class HostWindow : public QWidget {
public:
    explicit HostWindow(bool liveness, AudioConfiguration audio)
        : controller(std::make_shared<VorqIosFaceRecognitionController>(
              std::make_shared<VorqIosFaceRecognitionConfiguration>(
                  VorqIosFaceRecognitionEnvironment::Sandbox, QStringLiteral("token-123"), std::nullopt,
                  std::nullopt, std::nullopt, false, true, liveness, audio, QStringLiteral("session-teardown"),
                  LogLevel::info)))
    {
        resize(390, 844);
        host = new PresentationHost(this);
        host->setGeometry(rect());
        controller->setDelegate(delegate);
    }

    void start()
    {
        show();
        host->present(controller->getViewController(), false);
    }

    // Looked up afresh each time: the host keeps no screen of its own.
    std::shared_ptr<CapturePictureViewController> cameraScreen() const
    {
        return std::dynamic_pointer_cast<CapturePictureViewController>(host->topViewController());
    }

    PresentationHost* host = nullptr;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VorqIosFaceRecognitionController> controller;
};

// ------------------------------------------------------------ the driver

struct Step {
    QString what;
    std::function<bool()> reached;
    std::function<void()> then; // what the user or the test does next, if anything
};

// Follows the run on the application's own event loop, step by step, each
// step a state the run can be seen in; leaves the event loop as soon as the
// last one is seen.
class MomentDriver : public QObject {
public:
    explicit MomentDriver(std::vector<Step> steps)
        : m_steps(std::move(steps))
    {
        m_poll.setInterval(2);
        connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
    }

    void start()
    {
        m_sinceStep.start();
        m_poll.start();
    }

    bool reachedAll() const { return m_next == m_steps.size(); }

private:
    void poll()
    {
        while (m_next < m_steps.size() && m_steps[m_next].reached()) {
            const Step& step = m_steps[m_next++];
            stage(QStringLiteral("reached: ") + step.what);
            if (step.then)
                step.then();
            m_sinceStep.restart();
        }
        if (reachedAll()) {
            m_poll.stop();
            QApplication::quit();
        } else if (m_sinceStep.elapsed() > FlowHarness::scaledTimeout(30000)) {
            stage(QStringLiteral("not reached: ") + m_steps[m_next].what);
            m_poll.stop();
            QApplication::quit();
        }
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    QTimer m_poll;
    QElapsedTimer m_sinceStep;
};

// ------------------------------------------------------------- the moments

QString instruction(const std::shared_ptr<CapturePictureViewController>& screen)
{
    return screen ? FlowHarness::text(*screen, QStringLiteral("OverlayLabel")) : QString();
}

std::optional<ChallengeStep> askedTurn(const HostWindow& window, int turn)
{
    const std::shared_ptr<CapturePictureViewController> screen = window.cameraScreen();
    const std::shared_ptr<ChallengeObject> challenge = screen ? screen->currentChallenge() : nullptr;
    if (!challenge)
        return std::nullopt;
    const ChallengeStep steps[] = {challenge->firstChallenge, challenge->secondChallenge, challenge->thirdChallenge};
    if (instruction(screen) != turnInstruction(steps[turn]))
        return std::nullopt;
    return steps[turn];
}

// The user waits for the asked turn, makes it until its photo has gone out,
// and faces the camera again; the first `count` turns of the challenge.
void appendTurns(std::vector<Step>& steps, Surroundings& world, const HostWindow& window, int count)
{
    for (int turn = 0; turn < count; ++turn) {
        auto asked = std::make_shared<ChallengeStep>();
        steps.push_back({QStringLiteral("turn %1 is asked for").arg(turn + 1),
                         [&window, turn, asked] {
                             const std::optional<ChallengeStep> step = askedTurn(window, turn);
                             if (step)
                                 *asked = *step;
                             return step.has_value();
                         },
                         [&world, asked] { world.detector.setStandingFaces(turnedFace(*asked)); }});
        steps.push_back({QStringLiteral("photo %1 is at the service").arg(turn + 1),
                         [&world, turn] { return world.requests(FaceServiceRoute::ChallengeImage) >= turn + 1; },
                         [&world] { world.detector.setStandingFaces(centredFace()); }});
    }
}

void appendWholeChallenge(std::vector<Step>& steps, Surroundings& world, const HostWindow& window)
{
    appendTurns(steps, world, window, 3);
    steps.push_back({QStringLiteral("the final photo is at the service"),
                     [&world] { return world.requests(FaceServiceRoute::ChallengeImage) >= 4; }});
}

// The main queue's delayed work wakes by a timer of the main thread's
// context; in a liveness run only the verdict waits there. Should that timer
// move, the moment is reported as never reached, not passed over.
bool mainQueueTimerPending()
{
    QObject* context = vorq::LibraryThreads::mainThreadContext();
    if (!context)
        return false;
    const QList<QTimer*> timers = context->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    return std::any_of(timers.cbegin(), timers.cend(), [](const QTimer* timer) { return timer->isActive(); });
}

struct Moment {
    const char* name;
    bool liveness;
    AudioConfiguration audio;
    // Scripts the surroundings before the run starts.
    std::function<void(Surroundings&)> prepare;
    std::function<std::vector<Step>(Surroundings&, const HostWindow&)> steps;
    // After the window is gone, just before the application goes.
    std::function<void(Surroundings&)> lastly;
};

const std::vector<Moment>& moments()
{
    static const std::vector<Moment> table = {
        {"analysing-frame", true, AudioConfiguration::Disable, {},
         [](Surroundings& world, const HostWindow& window) {
             std::vector<Step> steps;
             steps.push_back({QStringLiteral("turn 1 is asked for"),
                              [&window] { return askedTurn(window, 0).has_value(); },
                              [&world] { world.detector.holdNextDetection(std::chrono::milliseconds(
                                             FlowHarness::scaledTimeout(1000))); }});
             steps.push_back({QStringLiteral("a frame is being analysed"),
                              [&world] { return world.detector.isHoldingDetection(); }});
             return steps;
         },
         // The detection ends as the application goes, as a slow one would;
         // the hold's limit ends it anyway should the teardown wait for it.
         [](Surroundings& world) { world.detector.releaseHeldDetection(); }},

        {"request-outstanding", true, AudioConfiguration::Disable,
         [](Surroundings& world) {
             world.service.enqueueAnswer(FaceServiceRoute::ChallengeImage,
                                         ScriptedAnswer::heldUntilReleased(QStringLiteral("never")));
         },
         [](Surroundings& world, const HostWindow& window) {
             std::vector<Step> steps;
             appendTurns(steps, world, window, 1);
             steps.back().what = QStringLiteral("photo 1 is at the service, which holds its answer");
             return steps;
         },
         {}},

        {"prompt-playing", true, AudioConfiguration::Enable,
         [](Surroundings& world) { world.prompts = std::make_unique<LongPrompts>(); },
         [](Surroundings& world, const HostWindow&) {
             auto prompt = std::make_shared<QString>();
             return std::vector<Step>{
                 {QStringLiteral("the sound thread decodes a prompt"), [&world, prompt] {
                      *prompt = world.prompts->promptBeingDecoded();
                      return !prompt->isEmpty();
                  },
                  [prompt] { stage(QStringLiteral("prompt: ") + *prompt); }}};
         },
         {}},

        {"camera-streaming", false, AudioConfiguration::Disable, {},
         [](Surroundings& world, const HostWindow& window) {
             return std::vector<Step>{
                 {QStringLiteral("the camera streams and its frames are answered"), [&world, &window] {
                      return world.camera->isStreaming() && world.detector.framesDetected() >= 3
                             && instruction(window.cameraScreen()) == QStringLiteral("Ok, tire a foto!");
                  }}};
         },
         {}},

        {"verdict-timer-pending", true, AudioConfiguration::Disable, {},
         [](Surroundings& world, const HostWindow& window) {
             std::vector<Step> steps;
             appendWholeChallenge(steps, world, window);
             steps.push_back({QStringLiteral("the verdict timer is pending"), [&world] {
                                  return mainQueueTimerPending()
                                         && world.requests(FaceServiceRoute::ChallengeVerdict) == 0;
                              }});
             return steps;
         },
         {}},

        {"success-screen", true, AudioConfiguration::Disable, {},
         [](Surroundings& world, const HostWindow& window) {
             std::vector<Step> steps;
             appendWholeChallenge(steps, world, window);
             steps.push_back({QStringLiteral("the success screen is on display"), [&window] {
                                  return std::dynamic_pointer_cast<SuccessViewController>(
                                             window.host->topViewController())
                                         != nullptr;
                              }});
             return steps;
         },
         {}},
    };
    return table;
}

const Moment* momentNamed(const char* name)
{
    for (const Moment& moment : moments())
        if (std::strcmp(moment.name, name) == 0)
            return &moment;
    return nullptr;
}

// Ends the process with `code` once the verdict is known: what a left-behind
// thread would do to the rest of the teardown is not this host's question.
[[noreturn]] void endWith(int code)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace

int main(int argc, char** argv)
{
    const Moment* moment = argc == 2 ? momentNamed(argv[1]) : nullptr;
    if (!moment) {
        std::fprintf(stderr, "usage: %s <moment>; the moments:", argv[0]);
        for (const Moment& known : moments())
            std::fprintf(stderr, " %s", known.name);
        std::fprintf(stderr, "\n");
        return badCommandLine;
    }

    auto application = std::make_unique<QApplication>(argc, argv);
    auto world = std::make_unique<Surroundings>();
    if (moment->prepare)
        moment->prepare(*world);
    bool reached = false;
    {
        // As in most hosts, the main window (the presentation host, the
        // controller and its delegate) lives on main()'s stack after the
        // application and goes first, right after the event loop is left. A
        // widget cannot outlive the application anyway, and this order helps
        // the library most: the screens are let go while the application is
        // still whole. What the run's work still holds goes with the
        // application.
        HostWindow window(moment->liveness, moment->audio);
        MomentDriver driver(moment->steps(*world, window));
        window.start();
        driver.start();
        application->exec();
        reached = driver.reachedAll();
    }
    stage(QStringLiteral("window gone"));
    if (moment->lastly)
        moment->lastly(*world);
    application.reset();
    stage(QStringLiteral("application gone"));
    const bool gone = libraryThreadsGone();
    if (!reached)
        endWith(momentNotReached);
    if (!gone)
        endWith(threadLeft);
    world.reset();
    stage(QStringLiteral("surroundings gone"));
    return threadsGone;
}
