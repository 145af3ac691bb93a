#include "platform/dispatch/DispatchQueue.h"

#include "platform/dispatch/EventThread.h"
#include "platform/dispatch/HandOff.h"
#include "platform/dispatch/LibraryThreads.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace vorq {
namespace {

// Set while a work item of the global queue runs on a pool thread, so that
// isCurrent() can answer for a queue that has no thread of its own.
thread_local bool t_onGlobalQueue = false;

void runGuarded(const QString& label, const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& error) {
        Log::system(LogLevel::trace, LogLevel::error,
                    QStringLiteral("work item on queue \"%1\" threw: %2")
                        .arg(label, QString::fromUtf8(error.what())));
    } catch (...) {
        Log::system(LogLevel::trace, LogLevel::error,
                    QStringLiteral("work item on queue \"%1\" threw a non-standard exception")
                        .arg(label));
    }
}

// Runs global-queue work on the calling thread, as that queue's sync() does.
void runAsGlobalOnCaller(const QString& label, const std::function<void()>& work)
{
    const bool wasOnGlobal = t_onGlobalQueue;
    t_onGlobalQueue = true;
    runGuarded(label, work);
    t_onGlobalQueue = wasOnGlobal;
}

QObject* application()
{
    QObject* app = QCoreApplication::instance();
    if (!app)
        throw DispatchQueueError(
            "DispatchQueue: the main queue needs a QCoreApplication; create the "
            "application object before using the main queue or a delayed global task");
    return app;
}

QDeadlineTimer deadlineAfter(double delaySeconds)
{
    if (!(delaySeconds > 0)) // also catches NaN
        return QDeadlineTimer(0, Qt::PreciseTimer);
    const double ms = std::min(delaySeconds * 1000.0, double(std::numeric_limits<int>::max()));
    return QDeadlineTimer(qint64(std::ceil(ms)), Qt::PreciseTimer);
}

bool onApplicationThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Work that will never run. Its captures may hold objects of the main
// thread: a worker leaves them to the application's teardown, which ends
// once that worker has been joined.
void discard(std::function<void()>&& work)
{
    if (!work)
        return;
    if (!QCoreApplication::instance() || onApplicationThread()) {
        work = nullptr;
        return;
    }
    LibraryThreads::keepForTeardown(std::make_shared<std::function<void()>>(std::move(work)));
}

// Hands a work item to the main thread's event loop. Once the application
// is ending it is not run, and not even queued.
void postToMain(std::function<void()>&& work)
{
    application(); // throws before anything is queued
    std::function<void()> item = [work = std::move(work)] {
        if (!LibraryThreads::applicationEnding())
            work();
    };
    if (!LibraryThreads::postToMainThread(item))
        discard(std::move(item));
}

} // namespace

// The delayed work of one queue, kept in deadline order from the moment
// asyncAfter() is called, and one timer on the queue's thread that wakes for
// the earliest deadline. Work that comes due while the queue is busy thus still
// runs in deadline order, whichever order it was queued in.
struct DispatchQueue::DelayedWork : std::enable_shared_from_this<DelayedWork> {
    struct Item {
        qint64 deadlineNs;
        quint64 sequence; // call order, for equal deadlines
        std::function<void()> work;
        // Keeps the serial queue's thread alive until the item has run.
        std::shared_ptr<void> keepAlive;

        bool operator<(const Item& other) const
        {
            return deadlineNs != other.deadlineNs ? deadlineNs < other.deadlineNs : sequence < other.sequence;
        }
    };

    QString label;
    // A serial queue's thread, or null for the main queue. Only add() posts
    // to it, and only the queue, which keeps the thread, calls add().
    EventThread* serialThread = nullptr;
    // Lives on the queue's thread and parents the timer: the serial thread's
    // context, or null for the main queue, whose timer lives on the
    // library's main-thread context and goes with it when the application
    // ends.
    QObject* serialContext = nullptr;

    std::mutex mutex;
    std::multiset<Item> items; // guarded by mutex
    quint64 nextSequence = 0;  // guarded by mutex
    QPointer<QTimer> timer;    // touched on the queue's thread only

    DelayedWork(QString queueLabel, EventThread* thread)
        : label(std::move(queueLabel))
        , serialThread(thread)
        , serialContext(thread ? thread->context() : nullptr)
    {
    }

    QObject* context() const { return serialContext ? serialContext : LibraryThreads::mainThreadContext(); }

    void add(const QDeadlineTimer& deadline, std::function<void()> work, std::shared_ptr<void> keepAlive)
    {
        if (!serialThread)
            application(); // throws before anything is kept
        else if (!serialThread->context()) {
            discard(std::move(work)); // the queue has no thread: the application is ending
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.insert(Item{deadline.deadlineNSecs(), nextSequence++, std::move(work), std::move(keepAlive)});
        }
        // The main queue's timers are over once the application ends; an
        // item kept here would run in the next application. Checked after
        // the item is in: the teardown drops what is in by then.
        if (!serialThread && LibraryThreads::applicationEnding()) {
            discardAll();
            return;
        }
        std::function<void()> armNow = [self = shared_from_this()] { self->arm(); };
        if (!serialThread)
            postToMain(std::move(armNow));
        else if (!serialThread->post(armNow))
            discardAll(); // the thread has ended with the application
    }

    // Drops what has not run yet. Items are destroyed outside the lock, as
    // their destruction may queue more work.
    void discardAll()
    {
        std::multiset<Item> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            dropped.swap(items);
        }
        while (!dropped.empty())
            discard(std::move(dropped.extract(dropped.begin()).value().work));
    }

    // On the queue's thread: sets the timer for the earliest deadline.
    void arm()
    {
        qint64 earliestNs = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (items.empty()) {
                if (timer)
                    timer->stop();
                return;
            }
            earliestNs = items.begin()->deadlineNs;
        }
        if (!timer) {
            timer = new QTimer(context());
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, timer, [self = weak_from_this()] {
                if (auto delayed = self.lock())
                    delayed->runDue();
            });
            // Work that is still waiting when its thread's context (or the
            // application) goes away never runs, and is released with it
            // rather than at exit.
            QObject::connect(timer, &QObject::destroyed, [self = weak_from_this()] {
                if (auto delayed = self.lock())
                    delayed->discardAll();
            });
        }
        const qint64 leftNs = std::max<qint64>(0, earliestNs - QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs());
        // Rounded up: a timer rounded down could fire before the deadline.
        const qint64 leftMs = std::min<qint64>((leftNs + 999'999) / 1'000'000, std::numeric_limits<int>::max());
        timer->start(int(leftMs));
    }

    // On the queue's thread: runs the items that are due, earliest first.
    // Items that come due while these run wait for the next wake-up, so work
    // that keeps rescheduling itself cannot hold the thread.
    void runDue()
    {
        // An item may hold the last reference to the serial queue's worker,
        // and with it to this object: keep this alive until the end.
        const std::shared_ptr<DelayedWork> self = shared_from_this();
        if (!serialThread && LibraryThreads::applicationEnding())
            return; // the main queue's timers are over
        const qint64 nowNs = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
        for (;;) {
            std::optional<Item> due;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (items.empty() || items.begin()->deadlineNs > nowNs)
                    break;
                due = std::move(items.extract(items.begin()).value());
            }
            runGuarded(label, due->work);
        }
        arm();
    }
};

// The worker of a serial queue: its thread and its delayed work. It is
// shared by the queue and by delayed work that still waits for its timer, so
// the thread keeps running until both are gone.
struct DispatchQueue::Worker {
    EventThread thread;
    std::shared_ptr<DelayedWork> delayed;
    std::atomic<bool> droppedWork{false};

    Worker(const QString& label, LibraryThreads::Stage stage, std::function<void()> atThreadEnd)
        : thread(label, stage, std::move(atThreadEnd))
        , delayed(std::make_shared<DelayedWork>(label, &thread))
    {
    }

    // Work that will not run because the system refused the thread: said
    // once per queue, as every later item meets the same refusal.
    void reportDropped(const QString& label)
    {
        if (!droppedWork.exchange(true))
            Log::system(LogLevel::trace, LogLevel::error,
                        QStringLiteral("work queued on \"%1\" does not run: the system refused the queue a "
                                       "thread; it and all later work on this queue is dropped")
                            .arg(label));
    }
};

DispatchQueue::DispatchQueue(const QString& label)
    : DispatchQueue(label, LibraryThreads::Stage::serialQueue, {})
{
}

DispatchQueue::DispatchQueue(const QString& label, LibraryThreads::Stage stage, std::function<void()> atThreadEnd)
    : m_kind(Kind::Serial)
    , m_label(label)
    , m_worker(std::make_shared<Worker>(label, stage, std::move(atThreadEnd)))
{
}

DispatchQueue::DispatchQueue(PrivateTag, Kind kind, const QString& label)
    : m_kind(kind)
    , m_label(label)
{
    if (kind == Kind::Main)
        m_mainDelayed = std::make_shared<DelayedWork>(label, nullptr);
}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::main()
{
    application();
    LibraryThreads::endWithApplication();
    // Never destroyed: a thread may still post to it while the process exits.
    static const auto* const queue = [] {
        auto* made = new std::shared_ptr<DispatchQueue>(
            std::make_shared<DispatchQueue>(PrivateTag{}, Kind::Main, QStringLiteral("main")));
        // Delayed work that never came due goes with each application, on
        // its main thread once the workers are joined.
        LibraryThreads::addEndWork(LibraryThreads::Stage::mainThreadObjects,
                                   [delayed = (*made)->m_mainDelayed] { delayed->discardAll(); });
        return made;
    }();
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global()
{
    // Never destroyed: a thread may still post to it while the process exits.
    static const auto* const queue = new std::shared_ptr<DispatchQueue>(
        std::make_shared<DispatchQueue>(PrivateTag{}, Kind::Global, QStringLiteral("global")));
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(const QString& label)
{
    return std::make_shared<DispatchQueue>(label);
}

bool DispatchQueue::threadRefused() const
{
    return m_kind == Kind::Serial && m_worker->thread.refused();
}

bool DispatchQueue::isCurrent() const
{
    switch (m_kind) {
    case Kind::Main: {
        QCoreApplication* app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }
    case Kind::Serial:
        return m_worker->thread.isCurrent();
    case Kind::Global:
        return t_onGlobalQueue;
    }
    return false;
}

void DispatchQueue::async(std::function<void()> work)
{
    if (!work)
        return;
    switch (m_kind) {
    case Kind::Global: {
        // Once the application is ending, Qt's pool is about to go; work that
        // still comes (from captures released with the last queued events)
        // runs here rather than being lost.
        auto onPool = [label = m_label, work]() {
            t_onGlobalQueue = true;
            runGuarded(label, work);
            t_onGlobalQueue = false;
        };
        if (!LibraryThreads::startOnGlobalPool(detail::handedOff(std::move(onPool))))
            runAsGlobalOnCaller(m_label, work);
        return;
    }
    case Kind::Main:
        postToMain([label = m_label, work = std::move(work)] { runGuarded(label, work); });
        return;
    case Kind::Serial: {
        // Work that never runs (its thread ends with the application first)
        // is destroyed where the thread drops it; what it holds may belong
        // to the main thread, so it goes to discard() from there.
        auto pending = std::shared_ptr<std::function<void()>>(
            new std::function<void()>(std::move(work)), [](std::function<void()>* unrun) {
                discard(std::move(*unrun));
                delete unrun;
            });
        std::function<void()> item = [label = m_label, pending] {
            const std::function<void()> running = std::exchange(*pending, nullptr);
            runGuarded(label, running);
        };
        // A thread that has ended, or never started, leaves the item here;
        // dropped at the end of this scope, it hands its work to discard()
        // as above.
        if (!m_worker->thread.post(item) && m_worker->thread.refused())
            m_worker->reportDropped(m_label);
        return;
    }
    }
}

void DispatchQueue::sync(const std::function<void()>& work)
{
    if (!work)
        return;
    if (m_kind == Kind::Global) {
        // Like a concurrent queue's sync: the caller's thread runs the work.
        runAsGlobalOnCaller(m_label, work);
        return;
    }
    if (isCurrent()) {
        runGuarded(m_label, work);
        return;
    }
    if (m_kind == Kind::Main) {
        LibraryThreads::runOnMainThreadAndWait([this, &work] { runGuarded(m_label, work); });
        return;
    }
    // The semaphore is released when the item is destroyed, run or not: a
    // thread that ends with the application drops it unrun.
    auto finished = std::make_shared<QSemaphore>();
    auto release = std::shared_ptr<QSemaphore>(finished.get(), [finished](QSemaphore* semaphore) { semaphore->release(); });
    const detail::HandOffMark ran;
    std::function<void()> item = [this, &work, &ran, release] {
        runGuarded(m_label, work);
        ran.done();
    };
    if (!m_worker->thread.post(item)) {
        if (m_worker->thread.refused())
            throw DispatchQueueError(QStringLiteral("DispatchQueue: \"%1\" has no thread (the system refused to "
                                                    "start one); the work given to sync() did not run")
                                         .arg(m_label)
                                         .toStdString());
        return; // the application is ending
    }
    item = nullptr;
    release.reset();
    finished->acquire();
    ran.received();
}

void DispatchQueue::releaseOnMain(std::shared_ptr<void> reference)
{
    if (!reference || onApplicationThread())
        return;
    if (LibraryThreads::applicationEnding()) {
        // Also once the application object has gone: no worker of the
        // library runs then, but a thread of the host might.
        LibraryThreads::keepForTeardown(std::move(reference));
        return;
    }
    if (!QCoreApplication::instance())
        return; // no application was ever made: nothing belongs to a main thread
    main()->async([held = std::move(reference)]() mutable { held.reset(); });
}

void DispatchQueue::asyncAfter(double delaySeconds, std::function<void()> work)
{
    if (!work)
        return;
    // The deadline is fixed now, not when the queue gets round to it.
    const QDeadlineTimer deadline = deadlineAfter(delaySeconds);
    switch (m_kind) {
    case Kind::Global: {
        auto pool = global();
        main()->m_mainDelayed->add(
            deadline, [pool, work = std::move(work)]() mutable { pool->async(std::move(work)); }, nullptr);
        return;
    }
    case Kind::Main:
        m_mainDelayed->add(deadline, std::move(work), nullptr);
        return;
    case Kind::Serial:
        if (m_worker->thread.refused()) {
            m_worker->reportDropped(m_label);
            discard(std::move(work));
            return;
        }
        // The item holds the worker, so releasing the queue does not stop its
        // thread before the delayed work has run.
        m_worker->delayed->add(deadline, std::move(work), m_worker);
        return;
    }
}

} // namespace vorq
