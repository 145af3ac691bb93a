#include "platform/dispatch/EventThread.h"

#include "platform/dispatch/HandOff.h"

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

    // On the application thread, when the application's end left the thread
    // inside a call: nothing is posted to it any more, and what lives there
    // stays, as the thread may come back to it.
    void leaveBehind()
    {
        std::lock_guard<std::mutex> lock(mutex);
        context = nullptr;
        thread = nullptr;
    }
};

EventThread::EventThread(const QString& name, LibraryThreads::Stage stage, std::function<void()> atEnd,
                         std::function<void()> leftBehind)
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
    auto leaveBehind = [core = m_core, leftBehind = std::move(leftBehind)] {
        core->leaveBehind();
        if (leftBehind)
            leftBehind();
    };
    if (LibraryThreads::start(thread, stage, [thread] { thread->quit(); }, std::move(leaveBehind))) {
        m_context = context;
    } else {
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
