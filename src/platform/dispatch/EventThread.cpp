#include "platform/dispatch/EventThread.h"

#include "platform/dispatch/HandOff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <mutex>

namespace vorq {

// Shared by the owner and the thread's own end, which may come first.
struct EventThread::Core {
    std::mutex mutex;
    QObject* context = nullptr; // guarded by mutex; null once the thread has ended
    std::atomic<QThread*> thread{nullptr};
    std::function<void()> atEnd;

    // On the thread, as it ends.
    void end()
    {
        if (atEnd)
            atEnd();
        QObject* ending = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = std::exchange(context, nullptr);
            thread = nullptr;
        }
        // Work still queued is dropped with its receiver, on this thread.
        delete ending;
    }
};

EventThread::EventThread(const QString& name, LibraryThreads::Stage stage, std::function<void()> atEnd)
    : m_core(std::make_shared<Core>())
{
    auto* thread = new QThread;
    thread->setObjectName(name);
    auto* context = new QObject;
    context->moveToThread(thread);
    m_core->atEnd = std::move(atEnd);
    m_core->context = context;
    m_core->thread = thread;
    QObject::connect(thread, &QThread::finished, [core = m_core] { core->end(); });
    if (LibraryThreads::start(thread, stage, [thread] { thread->quit(); })) {
        m_context = context;
    } else {
        // Told apart after the fact: a refusal that meets the application's
        // end counts as the end, whose work is dropped by design anyway.
        m_refused = !LibraryThreads::applicationEnding();
        std::lock_guard<std::mutex> lock(m_core->mutex);
        m_core->context = nullptr;
        m_core->thread = nullptr;
        delete context;
    }
}

EventThread::~EventThread()
{
    std::lock_guard<std::mutex> lock(m_core->mutex);
    if (!m_core->context)
        return;
    // Without an application Qt delivers no event on any thread: a quit
    // queued behind the work would never arrive, nor would the work run,
    // and the thread would wait for good. It is told to quit directly (its
    // object lives until the thread has ended, which clears the context).
    if (!QCoreApplication::instance()) {
        m_core->thread.load()->quit();
        return;
    }
    QMetaObject::invokeMethod(
        m_core->context, detail::handedOff([] { QThread::currentThread()->quit(); }), Qt::QueuedConnection);
}

bool EventThread::post(std::function<void()>& work)
{
    std::lock_guard<std::mutex> lock(m_core->mutex);
    if (!m_core->context)
        return false;
    QMetaObject::invokeMethod(m_core->context, detail::handedOff(std::move(work)), Qt::QueuedConnection);
    return true;
}

bool EventThread::isCurrent() const
{
    const QThread* thread = m_core->thread.load();
    return thread && QThread::currentThread() == thread;
}

} // namespace vorq
