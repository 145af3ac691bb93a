#include "platform/dispatch/LibraryThreads.h"

#include "platform/dispatch/HandOff.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace vorq {
namespace {

struct Adopted {
    quint64 id = 0;
    QThread* thread = nullptr; // owned
    LibraryThreads::Stage stage = LibraryThreads::Stage::camera;
    std::function<void()> stop;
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

// Under the registry's lock.
void installTeardown(Registry& r)
{
    if (r.teardownInstalled || !QCoreApplication::instance())
        return;
    r.teardownInstalled = true;
    // Added late, so it runs before the routines Qt added when it started.
    qAddPostRoutine(&endApplication);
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

// A new application object: its own teardown, once it has threads.
void applicationCreated()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.ending = false;
    r.teardownInstalled = false;
}

bool takeOne(Registry& r, LibraryThreads::Stage stage, Adopted* taken)
{
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = std::find_if(r.threads.begin(), r.threads.end(),
                                    [stage](const Adopted& adopted) { return adopted.stage == stage; });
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

void endStage(Registry& r, LibraryThreads::Stage stage)
{
    Adopted adopted;
    while (takeOne(r, stage, &adopted)) {
        if (adopted.stop)
            adopted.stop();
        join(adopted);
    }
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

    using Stage = LibraryThreads::Stage;
    for (;;) {
        endStage(r, Stage::camera);
        endStage(r, Stage::serialQueue);
        QThreadPool::globalInstance()->waitForDone();
        endStage(r, Stage::http);
        endStage(r, Stage::sound);
        QObject* context = nullptr;
        std::vector<std::shared_ptr<void>> kept;
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            context = std::exchange(r.mainContext, nullptr);
            kept.swap(r.kept);
        }
        delete context; // with the main queue's work that never ran
        kept.clear(); // may release owners of threads that are not joined yet
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.threads.empty() && r.kept.empty() && !r.mainContext)
            break;
    }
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
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.ending) {
        delete thread;
        return false;
    }
    if (!app) {
        thread->start();
        return true;
    }
    installTeardown(r);
    const quint64 id = r.nextId++;
    // Connected after the owner's own handlers of `finished`, so it runs
    // last on the thread: everything the thread did is published here.
    QObject::connect(thread, &QThread::finished, thread, [thread] { detail::handOffRelease(thread); },
                     Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, app, [id] { reap(id); }, Qt::QueuedConnection);
    r.threads.push_back(Adopted{id, thread, stage, std::move(stop)});
    thread->start();
    return true;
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
