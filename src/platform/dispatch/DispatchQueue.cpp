#include "platform/dispatch/DispatchQueue.h"

#include "platform/dispatch/HandOff.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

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
    // Lives on the queue's thread and parents the timer: a serial queue's
    // context object, or null for the main queue, which follows the
    // application object.
    QObject* serialContext = nullptr;

    std::mutex mutex;
    std::multiset<Item> items; // guarded by mutex
    quint64 nextSequence = 0;  // guarded by mutex
    QPointer<QTimer> timer;    // touched on the queue's thread only

    DelayedWork(QString queueLabel, QObject* context)
        : label(std::move(queueLabel))
        , serialContext(context)
    {
    }

    QObject* context() const { return serialContext ? serialContext : application(); }

    void add(const QDeadlineTimer& deadline, std::function<void()> work, std::shared_ptr<void> keepAlive)
    {
        QObject* target = context(); // throws before anything is kept
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.insert(Item{deadline.deadlineNSecs(), nextSequence++, std::move(work), std::move(keepAlive)});
        }
        QMetaObject::invokeMethod(
            target, detail::handedOff([self = shared_from_this()] { self->arm(); }), Qt::QueuedConnection);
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

// The worker of a serial queue. It is shared by the queue and by delayed work
// that still waits for its timer, so the thread keeps running until both are
// gone. Its destructor never waits: it queues the stop behind all queued work.
struct DispatchQueue::Worker {
    QThread* thread = nullptr;
    QObject* context = nullptr; // lives on `thread`; target of queued work
    std::shared_ptr<DelayedWork> delayed;

    explicit Worker(const QString& label)
    {
        thread = new QThread;
        thread->setObjectName(label);
        context = new QObject;
        context->moveToThread(thread);
        delayed = std::make_shared<DelayedWork>(label, context);
        // The thread object is deleted by the application thread once the
        // worker has finished; without an application it is left behind.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            thread->moveToThread(app->thread());
            QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        }
        thread->start();
    }

    ~Worker()
    {
        QObject* ctx = context;
        QMetaObject::invokeMethod(
            ctx,
            detail::handedOff([ctx] {
                // Deferred deletes are delivered while the thread finishes.
                ctx->deleteLater();
                QThread::currentThread()->quit();
            }),
            Qt::QueuedConnection);
    }
};

DispatchQueue::DispatchQueue(const QString& label)
    : m_kind(Kind::Serial)
    , m_label(label)
    , m_worker(std::make_shared<Worker>(label))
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
    static const auto queue = std::make_shared<DispatchQueue>(PrivateTag{}, Kind::Main,
                                                              QStringLiteral("main"));
    return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global()
{
    static const auto queue = std::make_shared<DispatchQueue>(PrivateTag{}, Kind::Global,
                                                              QStringLiteral("global"));
    return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(const QString& label)
{
    return std::make_shared<DispatchQueue>(label);
}

QObject* DispatchQueue::context() const
{
    return m_kind == Kind::Serial ? m_worker->context : application();
}

bool DispatchQueue::isCurrent() const
{
    switch (m_kind) {
    case Kind::Main: {
        QCoreApplication* app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }
    case Kind::Serial:
        return QThread::currentThread() == m_worker->thread;
    case Kind::Global:
        return t_onGlobalQueue;
    }
    return false;
}

void DispatchQueue::async(std::function<void()> work)
{
    if (!work)
        return;
    if (m_kind == Kind::Global) {
        // Once the application object is being destroyed, Qt's pool has
        // stopped for good; work that still comes (from captures released
        // with the last queued events) runs here rather than being lost.
        if (QCoreApplication::closingDown()) {
            runAsGlobalOnCaller(m_label, work);
            return;
        }
        QThreadPool::globalInstance()->start(detail::handedOff([label = m_label, work = std::move(work)] {
            t_onGlobalQueue = true;
            runGuarded(label, work);
            t_onGlobalQueue = false;
        }));
        return;
    }
    QMetaObject::invokeMethod(
        context(), detail::handedOff([label = m_label, work = std::move(work)] { runGuarded(label, work); }),
        Qt::QueuedConnection);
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
    detail::runBlockingOn(context(), [this, &work] { runGuarded(m_label, work); });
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
        // The item holds the worker, so releasing the queue does not stop its
        // thread before the delayed work has run.
        m_worker->delayed->add(deadline, std::move(work), m_worker);
        return;
    }
}

} // namespace vorq
