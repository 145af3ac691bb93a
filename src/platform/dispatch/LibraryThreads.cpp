#include "platform/dispatch/LibraryThreads.h"

#include "platform/dispatch/HandOff.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace vorq {
namespace {

using Stage = LibraryThreads::Stage;

// How long the teardown lets a thread finish a call into the audio stack
// before it leaves the thread there. Such calls take milliseconds when the
// sound server answers; one that has not returned by then is waiting for a
// server that may never answer.
constexpr auto kUnboundedCallGrace = std::chrono::seconds(1);

// What the registry and the thread itself know of one adopted thread.
// Guarded by the registry's mutex.
struct ThreadState {
    bool finished = false;       // its last handler of QThread::finished ran
    int unboundedDepth = 0;      // nested UnboundedCall scopes, on the thread
    std::chrono::steady_clock::time_point callSince;
    bool leftBehind = false;     // the teardown has given up on it
};

// Set on each adopted thread as it starts.
thread_local std::shared_ptr<ThreadState> t_state;

struct Adopted {
    quint64 id = 0;
    QThread* thread = nullptr; // owned, unless left behind
    Stage stage = Stage::camera;
    std::function<void()> stop;
    std::function<void()> leftBehind;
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
    // Signalled when the application starts ending, when the main thread
    // has run an item that a worker waits for, and when an adopted thread
    // finishes or enters or leaves an unbounded call.
    std::condition_variable changed;
    std::atomic<bool> ending{false};
    std::atomic<bool> teardownInstalled{false}; // for the current application
    quint64 nextId = 1;
    std::vector<Adopted> threads;
    std::vector<EndWork> endWork;
    std::vector<std::shared_ptr<void>> kept;
    std::size_t leftInUnboundedCalls = 0;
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

// The teardown's wait for one thread: until it has finished, or until it
// has been inside an unbounded call for longer than the grace. Answers
// whether it finished; if not, it is left behind.
bool finishesOrIsLeft(Registry& r, Adopted& adopted)
{
    ThreadState& state = *adopted.state;
    std::unique_lock<std::mutex> lock(r.mutex);
    for (;;) {
        if (state.finished)
            return true;
        if (state.unboundedDepth == 0) {
            r.changed.wait(lock);
            continue;
        }
        const auto deadline = state.callSince + kUnboundedCallGrace;
        if (std::chrono::steady_clock::now() < deadline) {
            r.changed.wait_until(lock, deadline);
            continue;
        }
        state.leftBehind = true;
        ++r.leftInUnboundedCalls;
        return false;
    }
}

void endThread(Registry& r, Adopted& adopted)
{
    if (adopted.stop)
        adopted.stop();
    if (finishesOrIsLeft(r, adopted)) {
        join(adopted);
        return;
    }
    // The QThread object stays: the thread may still come back to it.
    qWarning("VorqIosFaceRecon: the application ends without waiting for thread \"%s\", which is inside a "
             "call that has not returned",
             qPrintable(adopted.thread->objectName()));
    adopted.thread = nullptr;
    if (adopted.leftBehind)
        adopted.leftBehind();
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
        endThread(r, adopted);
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

bool LibraryThreads::start(QThread* thread, Stage stage, std::function<void()> stop,
                           std::function<void()> leftBehind)
{
    Registry& r = registry();
    QCoreApplication* app = QCoreApplication::instance();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.ending) {
        delete thread;
        return false;
    }
    auto state = std::make_shared<ThreadState>();
    QObject::connect(thread, &QThread::started, thread, [state] { t_state = state; }, Qt::DirectConnection);
    // Connected after the owner's own handlers of `finished`, so it runs
    // last on the thread: everything the thread did is published here.
    QObject::connect(
        thread, &QThread::finished, thread,
        [thread, state] {
            t_state.reset();
            Registry& r = registry();
            {
                std::lock_guard<std::mutex> lock(r.mutex);
                state->finished = true;
            }
            r.changed.notify_all();
            detail::handOffRelease(thread);
        },
        Qt::DirectConnection);
    r.threads.push_back(Adopted{r.nextId++, thread, stage, std::move(stop), std::move(leftBehind), state});
    if (app) {
        installTeardown(r);
        reapWithApplication(r.threads.back(), app);
    }
    thread->start();
    return true;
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

LibraryThreads::UnboundedCall::UnboundedCall(Purpose purpose)
{
    Registry& r = registry();
    ThreadState* state = t_state.get();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (purpose == opens && r.ending)
        return;
    m_entered = true;
    if (state && state->unboundedDepth++ == 0) {
        state->callSince = std::chrono::steady_clock::now();
        r.changed.notify_all();
    }
}

LibraryThreads::UnboundedCall::~UnboundedCall()
{
    ThreadState* state = t_state.get();
    if (!m_entered || !state)
        return;
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    if (--state->unboundedDepth > 0)
        return;
    if (!state->leftBehind) {
        lock.unlock();
        r.changed.notify_all();
        return;
    }
    // Left behind: whatever this thread would do next (its event loop, its
    // end) belongs to an application that has gone or is going. Wait here,
    // holding nothing, until the process exits.
    lock.unlock();
    std::mutex parked;
    std::condition_variable never;
    std::unique_lock<std::mutex> sleep(parked);
    never.wait(sleep, [] { return false; });
}

bool LibraryThreads::UnboundedCall::currentThreadLeftBehind()
{
    ThreadState* state = t_state.get();
    if (!state)
        return false;
    std::lock_guard<std::mutex> lock(registry().mutex);
    return state->leftBehind;
}

std::size_t LibraryThreads::leftInUnboundedCalls()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.leftInUnboundedCalls;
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
    std::lock_guard<std::mutex> lock(r.mutex);
    return std::size_t(std::count_if(r.threads.begin(), r.threads.end(),
                                     [stage](const Adopted& adopted) { return adopted.stage == stage; }));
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
