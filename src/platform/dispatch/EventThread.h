#pragma once
// A library thread with its own event loop: work posted to it runs there,
// one item at a time, in the order it was posted. QObjects made by that work
// live on the thread.
//
// The thread ends when its last owner lets go (after the work already
// posted) or when the application ends (after the item it is running; what
// is still queued is dropped), whichever comes first. Either way `atEnd`
// runs on the thread as its last work, and the thread is then joined on the
// application thread (see LibraryThreads). Letting go never waits, so a
// worker blocked on the main thread cannot deadlock the main thread that
// releases it.
//
// A thread that the application's end leaves inside an unbounded call (see
// LibraryThreads::UnboundedCall) never ends: `atEnd` does not run, the
// object stops taking work, `leftBehind` runs on the application thread,
// and what lives on the thread is never freed.
//
// Thread safety: every member may be called from any thread; context() is
// for work running on the thread.

#include "platform/dispatch/LibraryThreads.h"

#include <QString>

#include <functional>
#include <memory>

class QObject;

namespace vorq {

class EventThread {
public:
    // Starts the thread. While the application is ending no thread starts:
    // the object then runs nothing, and post() answers false.
    EventThread(const QString& name, LibraryThreads::Stage stage, std::function<void()> atEnd = {},
                std::function<void()> leftBehind = {});
    ~EventThread();

    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;

    // Queues the work. False when the thread has ended or never started: the
    // work is not queued and the caller still holds it.
    bool post(std::function<void()>& work);
    // True when the calling code runs on this thread.
    bool isCurrent() const;
    // The object that lives on the thread and parents what work makes there
    // (timers); null when the thread never started.
    QObject* context() const { return m_context; }

private:
    struct Core;
    std::shared_ptr<Core> m_core;
    QObject* m_context = nullptr;
};

} // namespace vorq
