// A host application that ends at a bad moment of a run: it drives a real
// flow (the entry controller in a presentation host, the scripted camera,
// the scripted face detector, the local face service) until the moment named
// on its command line, then leaves the event loop and destroys its window and
// its application object, as a host's main() does, with no extra event-loop
// turn and no call that stops the library first. That end must be prompt,
// every screen and widget of the run must be destroyed on the main thread,
// every screen and its view by the time the application is gone, and no
// thread of the library may be left then.
//
//   flow_teardown_host <moment>        (run it without one for the list)
//
// It prints each stage it reaches and every fault it sees. Exit code (the
// first fault in this order): 3 when the moment was never reached, 1 when a
// library thread was left behind, 4 when the application, or the process
// after main() returned, took too long to end, 5 when a screen or widget was
// destroyed off the main thread, 6 when a screen or its view was never
// destroyed; 2 for a bad command line, 0 when all was well.
// The flow teardown test runs it as a child process under a watchdog that
// waits longer than the end may take.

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
#include "platform/ui/ViewController_p.h"
#include "support/AudioSessionDouble.h"
#include "support/CameraAuthorizationDouble.h"
#include "support/DeviceDoubles.h"
#include "support/FlowDelegate.h"
#include "support/FlowHarness.h"
#include "support/FreezingSoundProxy.h"
#include "support/LocalFaceService.h"
#include "support/LocalFaceServiceRoute.h"
#include "support/PulseClientEnvironment.h"
#include "support/PulseDaemon.h"
#include "support/ScriptedFaceDetector.h"
#include "support/SilentAudioServer.h"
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
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vorq;
using namespace vorq::test;

namespace {

enum ExitCode {
    allWell = 0,
    threadLeft = 1,
    badCommandLine = 2,
    momentNotReached = 3,
    tooSlowToEnd = 4,
    destroyedOffMainThread = 5,
    screenOrViewNeverDestroyed = 6,
};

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

// The system call the thread sits in; -1 when it is running, or gone.
long systemCall(const LibraryThread& thread)
{
    std::ifstream file(taskFile(thread.tid, "syscall"));
    long number = -1;
    return file >> number ? number : -1;
}

std::string kernelWait(const LibraryThread& thread)
{
    std::ifstream file(taskFile(thread.tid, "wchan"));
    std::string where;
    return std::getline(file, where) ? where : std::string();
}

// Whether the thread sits in a system call that waits for events: an event
// loop with nothing to do, or a camera between frames. A thread that has done
// its last work and is only leaving is running, or at most briefly on a lock.
bool waitsForEvents(const LibraryThread& thread)
{
    const long number = systemCall(thread);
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

QString describe(const std::vector<LibraryThread>& threads)
{
    QStringList described;
    for (const LibraryThread& thread : threads)
        described << QStringLiteral("%1 (thread %2, system call %3, waiting in %4)")
                         .arg(QString::fromStdString(thread.name))
                         .arg(thread.tid)
                         .arg(systemCall(thread))
                         .arg(QString::fromStdString(kernelWait(thread)));
    return described.isEmpty() ? QStringLiteral("none") : described.join(QStringLiteral(", "));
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

// ------------------------------------------------------- the end, timed

// Times the application's end, from leaving the event loop until the
// application object is gone. Past `limitMs` it prints at once what the
// library's threads are doing: a host that never gets to the end is killed
// by the test's watchdog, and this line says where it stuck.
class EndingClock {
public:
    explicit EndingClock(qint64 limitMs)
        : m_limit(std::chrono::milliseconds(limitMs))
        , m_started(std::chrono::steady_clock::now())
        , m_guard([this] { guard(); })
    {
    }

    ~EndingClock() { stop(); }

    // The time the end took, in milliseconds.
    qint64 stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_done)
                return m_took;
            m_done = true;
            m_took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started)
                         .count();
        }
        m_changed.notify_all();
        m_guard.join();
        return m_took;
    }

    qint64 limitMs() const { return m_limit.count(); }

private:
    void guard()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, m_limit, [this] { return m_done; }))
            stage(QStringLiteral("the application is still ending after %1 ms; library threads: %2")
                      .arg(m_limit.count())
                      .arg(describe(libraryThreads())));
    }

    const std::chrono::milliseconds m_limit;
    const std::chrono::steady_clock::time_point m_started;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    qint64 m_took = 0;
    std::thread m_guard; // last: starts once the rest is ready
};

// For the user the application has ended when its process has: should the
// process's exit stall after main() returns (the libraries' static
// destructors run then), it is ended here, with its own line and the code of
// a slow end. A plain detached thread that only sleeps: exit() does not wait
// for it, and it uses nothing that exit() destroys.
void guardProcessExit(qint64 limitMs)
{
    std::thread([limitMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(limitMs));
        std::printf("too slow to end: the process has not exited %lld ms after main() returned; library threads:",
                    static_cast<long long>(limitMs));
        for (const LibraryThread& thread : libraryThreads())
            std::printf(" %s (thread %d, system call %ld)", thread.name.c_str(), int(thread.tid), systemCall(thread));
        std::printf("\n");
        std::fflush(stdout);
        std::_Exit(tooSlowToEnd);
    }).detach();
}

// ------------------------------------------------- who destroys the screens

// Which thread destroys each screen and each widget of the run. Widgets are
// the main thread's alone, and a screen's destructor hides and deletes its
// view; either destroyed on another thread races the main thread. Screens
// still alive once the application is gone are never released on the main
// thread any more. Widgets still alive then are only counted, with the
// screens' views among them named: a view deleted later once the event loop
// has ended is never deleted, which is worth seeing but not this host's
// question.
//
// Objects are found by looking at what exists (look(), on each poll of the
// driver and once more as the event loop is left), so one made and gone
// between two looks is not seen.
class DestructionWatch {
public:
    void look(const PresentationHost& host)
    {
        for (const std::shared_ptr<ViewController>& screen : presentedChain(host.rootViewController())) {
            const QString name = QStringLiteral("%1 (%2)").arg(
                QString::fromLatin1(screen->metaObject()->className()), screen->nibName());
            watch(screen.get(), QStringLiteral("screen ") + name, Kind::screen);
            if (screen->isViewLoaded())
                watch(screen->view(), QStringLiteral("view of the screen ") + name, Kind::view);
        }
        for (QWidget* widget : QApplication::allWidgets())
            watch(widget,
                  QStringLiteral("widget %1 '%2'").arg(QString::fromLatin1(widget->metaObject()->className()),
                                                        widget->objectName()),
                  Kind::widget);
    }

    // Prints each one destroyed off the main thread; true when there was none.
    bool allOnMainThread() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        bool all = true;
        for (const Record& record : m_state->records) {
            if (record.destroyed && !record.onMainThread) {
                stage(QStringLiteral("destroyed off the main thread: %1, on %2").arg(record.what, record.thread));
                all = false;
            }
        }
        return all;
    }

    // Prints each screen or view not destroyed yet; true when there was none.
    bool allScreensDestroyed() const
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        bool all = true;
        int widgets = 0;
        QStringList views;
        for (const Record& record : m_state->records) {
            if (record.destroyed)
                continue;
            // A screen's view waits for a deferred delete that no event loop
            // delivers once the host's has ended: the application's end
            // deletes it, and with it the widgets inside.
            if (record.kind == Kind::screen || record.kind == Kind::view) {
                stage(QStringLiteral("never destroyed: %1").arg(record.what));
                all = false;
            }
            if (record.kind != Kind::screen) {
                ++widgets;
                if (record.kind == Kind::view)
                    views << record.what;
            }
        }
        stage(QStringLiteral("watched: %1 screens and widgets; widgets not destroyed: %2%3")
                  .arg(m_state->records.size())
                  .arg(widgets)
                  .arg(views.isEmpty() ? QString()
                                       : QStringLiteral(", among them: ") + views.join(QStringLiteral(", "))));
        return all;
    }

private:
    enum class Kind { screen, view, widget };
    struct Record {
        QString what;
        Kind kind = Kind::widget;
        bool destroyed = false;
        bool onMainThread = false;
        QString thread;
    };
    // Shared with the connections, which may fire on any thread, even after
    // this watch is gone.
    struct State {
        std::mutex mutex;
        std::vector<Record> records;
        std::set<const QObject*> alive; // watched and not destroyed yet
    };

    void watch(QObject* object, const QString& what, Kind kind)
    {
        std::size_t index = 0;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (!m_state->alive.insert(object).second)
                return;
            index = m_state->records.size();
            m_state->records.push_back({what, kind});
        }
        // Without a context object the functor runs directly, on the thread
        // that destroys the object.
        QObject::connect(object, &QObject::destroyed, [state = m_state, index, object] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            const pid_t tid = pid_t(syscall(SYS_gettid));
            std::lock_guard<std::mutex> lock(state->mutex);
            state->alive.erase(object);
            Record& record = state->records[index];
            record.destroyed = true;
            record.onMainThread = tid == getpid();
            record.thread = QStringLiteral("%1 (thread %2)").arg(QString::fromLatin1(name)).arg(tid);
        });
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// ------------------------------------------------------------- the prompts

// The library's resources in a folder, standing in for its bundle, with each
// spoken prompt made `repeats` times longer (mp3 frames simply follow each
// other): decoding one keeps the sound thread busy for a good while instead
// of a few milliseconds, and playing it takes as many times longer. The
// folder is watched, so the host sees when the sound thread has read a
// prompt and is decoding it (with 1 repeat, only that: the prompts as they
// are).
class LongPrompts {
public:
    static constexpr int kRepeats = 20;

    explicit LongPrompts(int repeats = kRepeats)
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
            out.write(target.endsWith(QLatin1String(".mp3")) ? bytes.repeated(repeats) : bytes);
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
    // The process's audio server, when the moment brings one; made before
    // the application, as the process's audio clients read where it is then.
    const SilentAudioServer* audioServer = nullptr;
    // The real sound server's proxy, when the moment brings one (see RealSoundServer).
    const FreezingSoundProxy* soundProxy = nullptr;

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
// last one is seen. `look` runs before and after the steps of every poll:
// what appeared since the last poll may go in this one's steps.
class MomentDriver : public QObject {
public:
    MomentDriver(std::vector<Step> steps, std::function<void()> look)
        : m_steps(std::move(steps))
        , m_look(std::move(look))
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
        m_look();
        while (m_next < m_steps.size() && m_steps[m_next].reached()) {
            const Step& step = m_steps[m_next++];
            stage(QStringLiteral("reached: ") + step.what);
            if (step.then)
                step.then();
            m_sinceStep.restart();
        }
        m_look();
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
    std::function<void()> m_look;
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

// The prompts' format, which the host's sound server plays as it is.
constexpr int kPromptRate = 22050;
constexpr int kPromptChannels = 1;

void stageSoundServer(const Surroundings& world)
{
    const std::optional<FreezingSoundProxy::Freeze> frozen = world.soundProxy->frozen();
    stage(QStringLiteral("sound server: %1 connections, %2 bytes of sound relayed, %3; commands: %4")
              .arg(world.soundProxy->connections())
              .arg(world.soundProxy->audioBytesFromClients())
              .arg(frozen ? QStringLiteral("frozen at %1 on connection %2")
                                .arg(QString::fromLatin1(FreezingSoundProxy::name(frozen->point)))
                                .arg(frozen->connection)
                          : QStringLiteral("not frozen"))
              .arg(QString::fromStdString(FreezingSoundProxy::describe(world.soundProxy->commands()))));
}

struct Moment {
    const char* name;
    bool liveness = true;
    AudioConfiguration audio = AudioConfiguration::Disable;
    // The process's audio clients talk to a server that accepts and never answers.
    bool silentAudioServer = false;
    // The process's audio clients talk to a real sound server of the host's
    // own, through a proxy that freezes the conversation at this point
    // (`never`: a server that answers throughout).
    std::optional<FreezingSoundProxy::Point> soundServer;
    // Scripts the surroundings before the run starts.
    std::function<void(Surroundings&)> prepare;
    std::function<std::vector<Step>(Surroundings&, const HostWindow&)> steps;
    // After the window is gone, just before the application goes.
    std::function<void(Surroundings&)> lastly;
};

// A liveness run with its prompts, whose sound server freezes at `point`:
// the application ends once a prompt has been asked for and the server has
// frozen there. No thread may be left behind for it.
Moment frozenSoundServer(const char* name, FreezingSoundProxy::Point point)
{
    return {.name = name,
            .audio = AudioConfiguration::Enable,
            .soundServer = point,
            .prepare = [](Surroundings& world) { world.prompts = std::make_unique<LongPrompts>(1); },
            .steps = [point](Surroundings& world, const HostWindow&) {
                return std::vector<Step>{
                    {QStringLiteral("the sound thread reads a prompt"),
                     [&world] { return !world.prompts->promptBeingDecoded().isEmpty(); }},
                    {QStringLiteral("the sound server froze at %1").arg(QString::fromLatin1(FreezingSoundProxy::name(point))),
                     [&world, point] {
                         const std::optional<FreezingSoundProxy::Freeze> frozen = world.soundProxy->frozen();
                         return frozen && frozen->point == point;
                     },
                     [&world] { stageSoundServer(world); }}};
            }};
}

const std::vector<Moment>& moments()
{
    static const std::vector<Moment> table = {
        {.name = "analysing-frame",
         .steps = [](Surroundings& world, const HostWindow& window) {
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
         .lastly = [](Surroundings& world) { world.detector.releaseHeldDetection(); }},

        {.name = "request-outstanding",
         .prepare = [](Surroundings& world) {
             world.service.enqueueAnswer(FaceServiceRoute::ChallengeImage,
                                         ScriptedAnswer::heldUntilReleased(QStringLiteral("never")));
         },
         .steps = [](Surroundings& world, const HostWindow& window) {
             std::vector<Step> steps;
             appendTurns(steps, world, window, 1);
             steps.back().what = QStringLiteral("photo 1 is at the service, which holds its answer");
             return steps;
         }},

        {.name = "verdict-request-outstanding",
         .prepare = [](Surroundings& world) {
             world.service.enqueueAnswer(FaceServiceRoute::ChallengeVerdict,
                                         ScriptedAnswer::heldUntilReleased(QStringLiteral("never")));
         },
         .steps = [](Surroundings& world, const HostWindow& window) {
             std::vector<Step> steps;
             appendWholeChallenge(steps, world, window);
             steps.push_back({QStringLiteral("the verdict request is at the service, which holds its answer"),
                              [&world] { return world.requests(FaceServiceRoute::ChallengeVerdict) >= 1; }});
             return steps;
         }},

        {.name = "prompt-playing",
         .audio = AudioConfiguration::Enable,
         .prepare = [](Surroundings& world) { world.prompts = std::make_unique<LongPrompts>(); },
         .steps = [](Surroundings& world, const HostWindow&) {
             auto prompt = std::make_shared<QString>();
             return std::vector<Step>{
                 {QStringLiteral("the sound thread decodes a prompt"), [&world, prompt] {
                      *prompt = world.prompts->promptBeingDecoded();
                      return !prompt->isEmpty();
                  },
                  [prompt] { stage(QStringLiteral("prompt: ") + *prompt); }}};
         }},

        // A prompt is being opened while the audio server hangs: the sound
        // thread waits for an answer that never comes when the application
        // ends.
        {.name = "audio-server-silent",
         .audio = AudioConfiguration::Enable,
         .silentAudioServer = true,
         .steps = [](Surroundings& world, const HostWindow&) {
             return std::vector<Step>{{QStringLiteral("the audio server has accepted a connection"),
                                       [&world] { return world.audioServer->accepted() >= 1; }}};
         }},

        // A prompt plays for real on a sound server that answers, and the
        // application ends while it sounds.
        {.name = "sound-server-playing",
         .audio = AudioConfiguration::Enable,
         .soundServer = FreezingSoundProxy::Point::never,
         .prepare = [](Surroundings& world) { world.prompts = std::make_unique<LongPrompts>(); },
         .steps = [](Surroundings& world, const HostWindow&) {
             auto prompt = std::make_shared<QString>();
             return std::vector<Step>{
                 {QStringLiteral("the sound thread decodes a prompt"), [&world, prompt] {
                      *prompt = world.prompts->promptBeingDecoded();
                      return !prompt->isEmpty();
                  },
                  [prompt] { stage(QStringLiteral("prompt: ") + *prompt); }},
                 // The prompt lasts many seconds.
                 {QStringLiteral("the sound server has started playing the prompt"),
                  [&world] { return world.soundProxy->serverSent(FreezingSoundProxy::commandStarted); },
                  [&world] { stageSoundServer(world); }}};
         }},

        // The sound server stops answering at a point of its conversation
        // with the library while a prompt is asked for; the application
        // ends with it frozen there.
        frozenSoundServer("sound-server-frozen-before-handshake", FreezingSoundProxy::Point::beforeHandshake),
        frozenSoundServer("sound-server-frozen-after-handshake", FreezingSoundProxy::Point::afterHandshake),
        frozenSoundServer("sound-server-frozen-creating-stream", FreezingSoundProxy::Point::creatingStream),
        frozenSoundServer("sound-server-frozen-writing", FreezingSoundProxy::Point::writing),
        frozenSoundServer("sound-server-frozen-draining", FreezingSoundProxy::Point::draining),

        {.name = "camera-streaming",
         .liveness = false,
         .steps = [](Surroundings& world, const HostWindow& window) {
             return std::vector<Step>{
                 {QStringLiteral("the camera streams and its frames are answered"), [&world, &window] {
                      return world.camera->isStreaming() && world.detector.framesDetected() >= 3
                             && instruction(window.cameraScreen()) == QStringLiteral("Ok, tire a foto!");
                  }}};
         }},

        {.name = "verdict-timer-pending",
         .steps = [](Surroundings& world, const HostWindow& window) {
             std::vector<Step> steps;
             appendWholeChallenge(steps, world, window);
             steps.push_back({QStringLiteral("the verdict timer is pending"), [&world] {
                                  return mainQueueTimerPending()
                                         && world.requests(FaceServiceRoute::ChallengeVerdict) == 0;
                              }});
             return steps;
         }},

        {.name = "success-screen",
         .steps = [](Surroundings& world, const HostWindow& window) {
             std::vector<Step> steps;
             appendWholeChallenge(steps, world, window);
             steps.push_back({QStringLiteral("the success screen is on display"), [&window] {
                                  return std::dynamic_pointer_cast<SuccessViewController>(
                                             window.host->topViewController())
                                         != nullptr;
                              }});
             return steps;
         }},

        // The host takes the finished flow off its window as the delegate
        // hears the result, and ends in the same turn of its event loop: the
        // dismissed screens are still to be released.
        {.name = "flow-dismissed",
         .steps = [](Surroundings& world, const HostWindow& window) {
             std::vector<Step> steps;
             appendWholeChallenge(steps, world, window);
             steps.push_back({QStringLiteral("the success screen is on display"),
                              [&window] {
                                  return std::dynamic_pointer_cast<SuccessViewController>(
                                             window.host->topViewController())
                                         != nullptr;
                              },
                              [&window] {
                                  FlowHarness::click(*window.host->topViewController(), QStringLiteral("nextButton"));
                              }});
             steps.push_back({QStringLiteral("the delegate heard the result"),
                              [&window] { return !window.delegate->events().isEmpty(); },
                              [&window] { window.host->dismissAll(false); }});
             steps.push_back({QStringLiteral("the flow is off the window"),
                              [&window] { return window.host->rootViewController() == nullptr; }});
             return steps;
         }},
    };
    return table;
}

// A real sound server for the host's audio clients: a PulseAudio daemon of
// the host's own, the freezing proxy in front of its srbchannel=false socket,
// and the process's clients pointed at the proxy.
struct RealSoundServer {
    explicit RealSoundServer(FreezingSoundProxy::Point point)
        : daemon({.rate = kPromptRate, .channels = kPromptChannels})
        , proxy(daemon.socketPath(PulseDaemon::Socket::plain), point)
        , clients(proxy.socketPath())
    {
        clients.applyToThisProcess();
    }

    PulseDaemon daemon;
    FreezingSoundProxy proxy;
    PulseClientEnvironment clients;
};

// The host's sound server lives until the process's very end, frozen
// connections and all: a server that hangs does not come back because an
// application ends, and the library must end the process all the same.
// Made before the application, so the statics of the library's audio stack,
// made later, are destroyed before it.
std::unique_ptr<RealSoundServer>& soundServerUntilExit()
{
    static std::unique_ptr<RealSoundServer> kept;
    return kept;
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

    // Made before the application, and before any thread that might read
    // the environment; it outlives everything else here.
    std::unique_ptr<SilentAudioServer> audioServer;
    if (moment->silentAudioServer) {
        audioServer = std::make_unique<SilentAudioServer>();
        audioServer->serveThisProcess();
        stage(QStringLiteral("audio server: unix:") + QString::fromStdString(audioServer->socketPath()));
    }
    if (moment->soundServer) {
        soundServerUntilExit() = std::make_unique<RealSoundServer>(*moment->soundServer);
        const RealSoundServer& server = *soundServerUntilExit();
        stage(QStringLiteral("sound server: pulseaudio (pid %1) behind a proxy at %2 that freezes at %3")
                  .arg(server.daemon.pid())
                  .arg(QString::fromStdString(server.proxy.serverAddress()),
                       QString::fromLatin1(FreezingSoundProxy::name(server.proxy.freezePoint()))));
    }

    auto application = std::make_unique<QApplication>(argc, argv);
    auto world = std::make_unique<Surroundings>();
    world->audioServer = audioServer.get();
    world->soundProxy = soundServerUntilExit() ? &soundServerUntilExit()->proxy : nullptr;
    if (moment->prepare)
        moment->prepare(*world);
    DestructionWatch watch;
    std::unique_ptr<EndingClock> ending;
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
        MomentDriver driver(moment->steps(*world, window), [&watch, &window] { watch.look(*window.host); });
        window.start();
        driver.start();
        application->exec();
        ending = std::make_unique<EndingClock>(FlowHarness::scaledTimeout(8000));
        reached = driver.reachedAll();
    }
    stage(QStringLiteral("window gone"));
    if (moment->lastly)
        moment->lastly(*world);
    application.reset();
    const qint64 endingMs = ending->stop();
    stage(QStringLiteral("application gone, %1 ms after the event loop was left").arg(endingMs));
    const bool screensDestroyed = watch.allScreensDestroyed();
    const bool gone = libraryThreadsGone();
    const bool onMainThread = watch.allOnMainThread();

    const bool slow = endingMs > ending->limitMs();
    if (slow)
        stage(QStringLiteral("too slow to end: %1 ms, more than %2 ms").arg(endingMs).arg(ending->limitMs()));
    for (const auto& [fault, code] : {std::pair{!reached, momentNotReached}, {!gone, threadLeft},
                                      {slow, tooSlowToEnd}, {!onMainThread, destroyedOffMainThread},
                                      {!screensDestroyed, screenOrViewNeverDestroyed}})
        if (fault) {
            audioServer.reset(); // its folder; the connections stay open
            soundServerUntilExit().reset(); // the daemon and the folders
            endWith(code);
        }
    world.reset();
    stage(QStringLiteral("surroundings gone"));
    guardProcessExit(ending->limitMs());
    return allWell;
}
