#pragma once
// A library thread with its own event loop: work posted to it runs there,
// one item at a time, in the order it was posted. QObjects made by that work
// live on the thread.
//
// The thread ends when its last owner lets go (after the work already
// posted) or when the application ends (after the item it is running; what
// is still queued is dropped), whichever comes first. Without an application
// Qt delivers no event, so posted work does not run then, and letting go
// ends the thread at once. Either way `atEnd`
// runs on the thread as its last work, and the thread is then joined on the
// application thread (see LibraryThreads). Letting go never waits, so a
// worker blocked on the main thread cannot deadlock the main thread that
// releases it.
//
// When the thread cannot start (the application is ending, or the system
// refuses a new thread) nothing is queued anywhere: post() answers false and
// the caller keeps its work, and `atEnd` never runs.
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
    // Starts the thread. While the application is ending, or when the
    // system refuses the thread, it does not start: the object then runs
    // nothing, and post() answers false.
    EventThread(const QString& name, LibraryThreads::Stage stage, std::function<void()> atEnd = {});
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
    // True when the system refused to start the thread; false when it runs
    // or ran, and when it did not start because the application was ending.
    bool refused() const { return m_refused; }

private:
    struct Core;
    std::shared_ptr<Core> m_core;
    QObject* m_context = nullptr;
    bool m_refused = false;
};

} // namespace vorq
