#include "platform/dispatch/LibraryThreads.h"

#include "platform/dispatch/HandOff.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace vorq {
namespace {

using Stage = LibraryThreads::Stage;

// What the registry knows of one adopted thread as it ends. Guarded by the
// registry's mutex.
struct ThreadState {
    bool finished = false; // its last handler of QThread::finished ran
};

struct Adopted {
    quint64 id = 0;
    QThread* thread = nullptr; // owned
    Stage stage = Stage::camera;
    std::function<void()> stop;
    std::shared_ptr<ThreadState> state;
    bool reapedByApplication = false; // its end is queued to an application
};

struct EndWork {
    quint64 handle = 0;
    Stage stage = Stage::camera;
    std::function<void()> work;
};

// Never destroyed: a thread that outlives every application (there was
// none, or the process is exiting) may still ask.
struct Registry {
    std::mutex mutex;
    // Signalled when the application starts ending and when the main thread
    // has run an item that a worker waits for.
    std::condition_variable changed;
    std::atomic<bool> ending{false};
    std::atomic<bool> teardownInstalled{false}; // for the current application
    quint64 nextId = 1;
    std::vector<Adopted> threads;
    std::vector<EndWork> endWork;
    std::vector<std::shared_ptr<void>> kept;
    // Receives the main queue's work, on the main thread. Work still queued
    // when the application ends is destroyed with it by the teardown, where
    // destructors may still post events; left to Qt, it would be destroyed
    // under Qt's own lock of the event queue, and a destructor that posts an
    // event would wait for that lock for ever.
    QObject* mainContext = nullptr;
    // Held shared while work is handed to the main thread or the global
    // pool, exclusively by the teardown as it closes both to new work.
    std::shared_mutex handOffGate;
};

Registry& registry()
{
    static Registry* const instance = new Registry;
    return *instance;
}

void endApplication();
void reap(quint64 id);

// Under the registry's lock.
void installTeardown(Registry& r)
{
    if (r.teardownInstalled || !QCoreApplication::instance())
        return;
    r.teardownInstalled = true;
    // Added late, so it runs before the routines Qt added when it started.
    qAddPostRoutine(&endApplication);
}

// Under the registry's lock: the application joins the thread once it has
// finished on its own.
void reapWithApplication(Adopted& adopted, QCoreApplication* app)
{
    adopted.reapedByApplication = true;
    const quint64 id = adopted.id;
    QObject::connect(adopted.thread, &QThread::finished, app, [id] { reap(id); }, Qt::QueuedConnection);
    // It may have finished before the connection was made.
    if (adopted.thread->isFinished())
        QMetaObject::invokeMethod(app, [id] { reap(id); }, Qt::QueuedConnection);
}

// Under the registry's lock.
QObject* mainContext(Registry& r)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!r.mainContext && app && !r.ending) {
        r.mainContext = new QObject;
        r.mainContext->moveToThread(app->thread());
    }
    return r.mainContext;
}

// Queues `work` on the main context. False, and `work` untouched, once the
// application is ending.
bool postToMainContext(Registry& r, std::function<void()>& work)
{
    std::shared_lock<std::shared_mutex> gate(r.handOffGate);
    QObject* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        installTeardown(r);
        target = mainContext(r);
    }
    if (!target)
        return false;
    QMetaObject::invokeMethod(target, detail::handedOff(std::move(work)), Qt::QueuedConnection);
    return true;
}

// A new application object: its own teardown, once it has threads, and the
// threads started while there was none are now in its care.
void applicationCreated()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.ending = false;
    r.teardownInstalled = false;
    QCoreApplication* app = QCoreApplication::instance();
    bool adoptedAny = false;
    for (Adopted& adopted : r.threads) {
        if (!adopted.reapedByApplication) {
            reapWithApplication(adopted, app);
            adoptedAny = true;
        }
    }
    if (adoptedAny)
        installTeardown(r);
}

bool takeOne(Registry& r, std::optional<Stage> stage, Adopted* taken)
{
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = std::find_if(r.threads.begin(), r.threads.end(), [stage](const Adopted& adopted) {
        return !stage || adopted.stage == *stage;
    });
    if (found == r.threads.end())
        return false;
    *taken = std::move(*found);
    r.threads.erase(found);
    return true;
}

void join(Adopted& adopted)
{
    adopted.thread->wait();
    // Pairs with the release as the thread finished (see start()): what the
    // thread did is ordered before what follows here, such as freeing the
    // objects its last work used. QThread::wait() orders it too, but with a
    // lock inside Qt that ThreadSanitizer cannot see.
    detail::handOffAcquire(adopted.thread);
    delete adopted.thread;
    adopted.thread = nullptr;
}

// The thread has been asked to stop; it blocks on nothing that does not
// end (see the header), so the join ends too.
void endThread(Adopted& adopted)
{
    if (adopted.stop)
        adopted.stop();
    join(adopted);
}

// Under the registry's lock: takes out the threads that have finished while
// no application was there to join them (an application joins its own, on
// its thread). The caller joins them once it has let go of the lock.
std::vector<Adopted> takeEndedWithoutApplication(Registry& r)
{
    std::vector<Adopted> ended;
    for (auto adopted = r.threads.begin(); adopted != r.threads.end();) {
        if (!adopted->reapedByApplication && adopted->state->finished) {
            ended.push_back(std::move(*adopted));
            adopted = r.threads.erase(adopted);
        } else {
            ++adopted;
        }
    }
    return ended;
}

// Joins threads whose last handler has run: only Qt's own end of the thread
// is left to wait for.
void joinEnded(std::vector<Adopted>& ended)
{
    for (Adopted& adopted : ended)
        join(adopted);
    ended.clear();
}

void runEndWork(Registry& r, Stage stage)
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const EndWork& work : r.endWork)
            if (work.stage == stage)
                due.push_back(work.work);
    }
    for (const auto& work : due)
        work();
}

void endStage(Registry& r, std::optional<Stage> stage)
{
    if (stage)
        runEndWork(r, *stage);
    Adopted adopted;
    while (takeOne(r, stage, &adopted))
        endThread(adopted);
}

// The application's teardown, on the main thread; see the header for the order.
void endApplication()
{
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.ending = true;
    }
    r.changed.notify_all();
    // Work being handed to the main thread or the pool right now is queued
    // once this returns; none is handed over after.
    { std::unique_lock<std::shared_mutex> gate(r.handOffGate); }

    endStage(r, Stage::camera);
    endStage(r, Stage::serialQueue);
    QThreadPool::globalInstance()->waitForDone();
    endStage(r, Stage::http);
    endStage(r, Stage::sound);
    // No thread starts while the application ends, so this is all that is
    // left, if anything.
    endStage(r, std::nullopt);

    QObject* context = nullptr;
    std::vector<std::shared_ptr<void>> kept;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        context = std::exchange(r.mainContext, nullptr);
        kept.swap(r.kept);
    }
    delete context; // with the main queue's work that never ran
    kept.clear();
    runEndWork(r, Stage::mainThreadObjects);
}

// A thread that finished on its own, joined on the main thread.
void reap(quint64 id)
{
    Registry& r = registry();
    Adopted adopted;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto found = std::find_if(r.threads.begin(), r.threads.end(),
                                        [id](const Adopted& candidate) { return candidate.id == id; });
        if (found == r.threads.end())
            return; // the teardown joined it
        adopted = std::move(*found);
        r.threads.erase(found);
    }
    join(adopted);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(applicationCreated)

bool LibraryThreads::start(QThread* thread, Stage stage, std::function<void()> stop)
{
    Registry& r = registry();
    QCoreApplication* app = QCoreApplication::instance();
    std::unique_lock<std::mutex> lock(r.mutex);
    std::vector<Adopted> ended = takeEndedWithoutApplication(r);
    if (r.ending) {
        lock.unlock();
        joinEnded(ended);
        delete thread;
        return false;
    }
    auto state = std::make_shared<ThreadState>();
    // Connected after the owner's own handlers of `finished`, so it runs
    // last on the thread: everything the thread did is published here.
    QObject::connect(
        thread, &QThread::finished, thread,
        [thread, state] {
            {
                std::lock_guard<std::mutex> lock(registry().mutex);
                state->finished = true;
            }
            detail::handOffRelease(thread);
        },
        Qt::DirectConnection);
    const quint64 id = r.nextId++;
    r.threads.push_back(Adopted{id, thread, stage, std::move(stop), state});
    if (app) {
        installTeardown(r);
        reapWithApplication(r.threads.back(), app);
    }
    thread->start();
    // QThread::start() reports no failure: when pthread_create refuses the
    // thread, Qt only warns and leaves it neither running nor finished. A
    // thread that did start is one or the other from then on (finished
    // already while its last handlers run). Adopted, a refused thread would
    // have the application's end wait for a `finished` that never comes.
    const bool refused = !thread->isRunning() && !thread->isFinished();
    if (refused) {
        r.threads.erase(std::find_if(r.threads.begin(), r.threads.end(),
                                     [id](const Adopted& adopted) { return adopted.id == id; }));
    }
    lock.unlock();
    joinEnded(ended);
    if (!refused)
        return true;
    Log::system(LogLevel::trace, LogLevel::error,
                QStringLiteral("the library's thread \"%1\" could not be started: the system refused a new thread")
                    .arg(thread->objectName()));
    delete thread;
    return false;
}

quint64 LibraryThreads::addEndWork(Stage stage, std::function<void()> work)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    installTeardown(r);
    const quint64 handle = r.nextId++;
    r.endWork.push_back(EndWork{handle, stage, std::move(work)});
    return handle;
}

void LibraryThreads::removeEndWork(quint64 handle)
{
    Registry& r = registry();
    std::function<void()> removed; // destroyed outside the lock
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = std::find_if(r.endWork.begin(), r.endWork.end(),
                                    [handle](const EndWork& work) { return work.handle == handle; });
    if (found != r.endWork.end()) {
        removed = std::move(found->work);
        r.endWork.erase(found);
    }
}

void LibraryThreads::endWithApplication()
{
    Registry& r = registry();
    if (r.teardownInstalled.load())
        return;
    std::lock_guard<std::mutex> lock(r.mutex);
    installTeardown(r);
}

bool LibraryThreads::applicationEnding()
{
    return registry().ending.load();
}

std::size_t LibraryThreads::running(Stage stage)
{
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    std::vector<Adopted> ended = takeEndedWithoutApplication(r);
    const auto count = std::size_t(std::count_if(r.threads.begin(), r.threads.end(),
                                                 [stage](const Adopted& adopted) { return adopted.stage == stage; }));
    lock.unlock();
    joinEnded(ended);
    return count;
}

bool LibraryThreads::runOnMainThreadAndWait(const std::function<void()>& work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (QThread::currentThread() == app->thread()) {
        work();
        return true;
    }
    Registry& r = registry();
    auto done = std::make_shared<bool>(false); // guarded by r.mutex
    const detail::HandOffMark finished;
    // `work` is only touched before the application starts ending, and the
    // ending starts on the main thread, so never while the caller has
    // already given up on it.
    std::function<void()> item = [&work, &finished, done] {
        Registry& r = registry();
        if (r.ending)
            return;
        work();
        finished.done();
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            *done = true;
        }
        r.changed.notify_all();
    };
    if (!postToMainContext(r, item))
        return false;
    std::unique_lock<std::mutex> lock(r.mutex);
    r.changed.wait(lock, [&] { return *done || r.ending; });
    if (!*done)
        return false;
    finished.received();
    return true;
}

void LibraryThreads::keepForTeardown(std::shared_ptr<void> item)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    installTeardown(r);
    r.kept.push_back(std::move(item));
}

bool LibraryThreads::postToMainThread(std::function<void()>& work)
{
    return postToMainContext(registry(), work);
}

QObject* LibraryThreads::mainThreadContext()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    installTeardown(r);
    return mainContext(r);
}

bool LibraryThreads::startOnGlobalPool(std::function<void()> task)
{
    Registry& r = registry();
    std::shared_lock<std::shared_mutex> gate(r.handOffGate);
    if (r.ending)
        return false;
    endWithApplication();
    QThreadPool::globalInstance()->start(std::move(task));
    return true;
}

} // namespace vorq
