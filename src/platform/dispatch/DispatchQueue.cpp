#include "platform/dispatch/DispatchQueue.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <exception>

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

QObject* application()
{
    QObject* app = QCoreApplication::instance();
    if (!app)
        throw DispatchQueueError(
            "DispatchQueue: the main queue needs a QCoreApplication; create the "
            "application object before using the main queue or a delayed global task");
    return app;
}

int remainingMilliseconds(const QDeadlineTimer& deadline)
{
    const qint64 left = deadline.remainingTime();
    return left < 0 ? 0 : int(std::min<qint64>(left, std::numeric_limits<int>::max()));
}

QDeadlineTimer deadlineAfter(double delaySeconds)
{
    if (!(delaySeconds > 0)) // also catches NaN
        return QDeadlineTimer(0, Qt::PreciseTimer);
    const double ms = std::min(delaySeconds * 1000.0, double(std::numeric_limits<int>::max()));
    return QDeadlineTimer(qint64(std::ceil(ms)), Qt::PreciseTimer);
}

} // namespace

// The worker of a serial queue. It is shared by the queue and by delayed work
// that still waits for its timer, so the thread keeps running until both are
// gone. Its destructor never waits: it queues the stop behind all queued work.
struct DispatchQueue::Worker {
    QThread* thread = nullptr;
    QObject* context = nullptr; // lives on `thread`; target of queued work

    explicit Worker(const QString& label)
    {
        thread = new QThread;
        thread->setObjectName(label);
        context = new QObject;
        context->moveToThread(thread);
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
            [ctx] {
                // Deferred deletes are delivered while the thread finishes.
                ctx->deleteLater();
                QThread::currentThread()->quit();
            },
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
        QThreadPool::globalInstance()->start([label = m_label, work = std::move(work)] {
            t_onGlobalQueue = true;
            runGuarded(label, work);
            t_onGlobalQueue = false;
        });
        return;
    }
    QMetaObject::invokeMethod(
        context(), [label = m_label, work = std::move(work)] { runGuarded(label, work); },
        Qt::QueuedConnection);
}

void DispatchQueue::sync(const std::function<void()>& work)
{
    if (!work)
        return;
    if (m_kind == Kind::Global) {
        // Like a concurrent queue's sync: the caller's thread runs the work.
        const bool wasOnGlobal = t_onGlobalQueue;
        t_onGlobalQueue = true;
        runGuarded(m_label, work);
        t_onGlobalQueue = wasOnGlobal;
        return;
    }
    if (isCurrent()) {
        runGuarded(m_label, work);
        return;
    }
    QMetaObject::invokeMethod(
        context(), [this, &work] { runGuarded(m_label, work); }, Qt::BlockingQueuedConnection);
}

void DispatchQueue::asyncAfter(double delaySeconds, std::function<void()> work)
{
    if (!work)
        return;
    const QDeadlineTimer deadline = deadlineAfter(delaySeconds);
    switch (m_kind) {
    case Kind::Global: {
        auto pool = global();
        main()->asyncAfter(delaySeconds, [pool, work = std::move(work)]() mutable {
            pool->async(std::move(work));
        });
        return;
    }
    case Kind::Main: {
        QObject* app = application();
        QMetaObject::invokeMethod(
            app,
            [app, deadline, label = m_label, work = std::move(work)] {
                QTimer::singleShot(remainingMilliseconds(deadline), Qt::PreciseTimer, app,
                                   [label, work] { runGuarded(label, work); });
            },
            Qt::QueuedConnection);
        return;
    }
    case Kind::Serial: {
        // The timer's closure holds the worker, so releasing the queue does not
        // stop its thread before the delayed work has run.
        std::shared_ptr<Worker> worker = m_worker;
        QObject* ctx = worker->context;
        QMetaObject::invokeMethod(
            ctx,
            [worker, ctx, deadline, label = m_label, work = std::move(work)] {
                QTimer::singleShot(remainingMilliseconds(deadline), Qt::PreciseTimer, ctx,
                                   [worker, label, work] { runGuarded(label, work); });
            },
            Qt::QueuedConnection);
        return;
    }
    }
}

} // namespace vorq
