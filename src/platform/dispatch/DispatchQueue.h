#pragma once
// Work queues: the main queue, serial queues and the global queue.
//
// - main(): the GUI thread's event loop. async() posts to it, sync() blocks
//   the caller until the work has run there (or runs it directly when the
//   caller already is on the GUI thread), asyncAfter() sets a timer there.
//   Needs a QCoreApplication; its work runs once the event loop spins.
// - a serial queue (std::make_shared<DispatchQueue>(label) or serial(label)):
//   one worker thread with its own event loop; work runs one item at a time,
//   in the order it was queued. QObjects and timers created by its work live
//   on that thread. Needs a QCoreApplication too: without one Qt delivers
//   no event to the thread, so work queued then never runs (releasing the
//   queue still ends its thread).
// - global(): the application's QThreadPool; work may run in parallel.
//   sync() runs the work on the caller's thread, asyncAfter() waits on the
//   main queue's timer and then hands the work to the pool.
//
// Releasing a serial queue never joins its thread: whoever drops the last
// reference (the main thread, or the worker itself from inside its own work)
// only asks the worker to finish what is already queued and stop; the thread
// is then joined on the application thread. So a worker that is blocked in
// main()->sync(...) cannot deadlock the main thread that releases it.
//
// When the application ends, every serial queue's thread is stopped and
// joined before the application object goes (see LibraryThreads): from then
// on the main queue runs nothing (its delayed work is dropped with the
// application, never kept for the next one), main()->sync() returns without
// running its work, work for a serial queue whose thread has ended, or that
// was still queued when it ended, is dropped (and what it holds released on
// the main thread), and the global queue runs its work on the caller's
// thread.
//
// When the system refuses a serial queue its thread (pthread_create fails:
// a pids limit, no memory), the queue cannot run anything, and says so
// rather than losing work quietly or hanging: threadRefused() answers true,
// the refusal is logged, and so is the first work item dropped on it; work
// given to async() or asyncAfter() is released as unrun work is (on the
// main thread when it came from a worker), and sync() throws
// DispatchQueueError without running its work. Running the work on the
// caller instead would break what the queue promises its work: one item at
// a time, on a thread with an event loop of its own. The queue stays without
// a thread; its owner makes a new queue to try again. The application's end
// has nothing of it to wait for.
//
// sync() onto a serial queue from a thread that the queue's work itself
// waits for (e.g. the main thread while the worker is in main()->sync())
// deadlocks, as with any blocking hand-over; the project's rule is that the
// main queue never waits for a worker.
//
// Thread safety: every member is callable from any thread. Work items run on
// the queue's thread(s) and must not throw: an exception escaping a work item
// is logged and swallowed.

#include "platform/dispatch/LibraryThreads.h"

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class QObject;
class QThread;

namespace vorq {

class DispatchQueueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DispatchQueue {
public:
    enum class Kind { Main, Serial, Global };

    // The main queue. Throws DispatchQueueError when no QCoreApplication exists.
    static std::shared_ptr<DispatchQueue> main();
    // The process-wide concurrent queue over QThreadPool::globalInstance().
    static std::shared_ptr<DispatchQueue> global();
    // A new serial queue with its own worker thread, named after the label.
    static std::shared_ptr<DispatchQueue> serial(const QString& label);

    // A new serial queue (see serial()).
    explicit DispatchQueue(const QString& label);
    // A serial queue whose thread ends at `stage` of the application's end
    // and runs `atThreadEnd` as its last work, however it ends.
    DispatchQueue(const QString& label, LibraryThreads::Stage stage, std::function<void()> atThreadEnd);
    ~DispatchQueue();

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    Kind kind() const { return m_kind; }
    QString label() const { return m_label; }

    // Queues the work and returns at once.
    void async(std::function<void()> work);
    // Runs the work on the queue and returns when it has run. Runs it
    // directly when the caller already is on this queue. Returns without
    // running it once the application is ending; throws DispatchQueueError
    // on a serial queue whose thread the system refused.
    void sync(const std::function<void()>& work);
    // Queues the work after the delay (seconds; negative counts as zero). The
    // deadline is fixed by this call and the work never runs before it. On
    // the main queue and on a serial queue, delayed items run in deadline
    // order (equal deadlines in call order), also when they come due while
    // the queue is busy; the global queue, being concurrent, promises only
    // the deadline.
    void asyncAfter(double delaySeconds, std::function<void()> work);
    // True when the calling code runs on this queue.
    bool isCurrent() const;
    // True for a serial queue whose thread the system refused to start: its
    // work never runs. False for the other queues, and for a serial queue
    // that got no thread because the application was ending.
    bool threadRefused() const;

    // Drops a reference to an object of the main thread (a screen, a
    // delegate) there, never on a worker: from the main thread at once,
    // from a worker through the main queue, or, while the application ends,
    // at its teardown once the workers are joined.
    static void releaseOnMain(std::shared_ptr<void> reference);

private:
    struct Worker;
    struct DelayedWork;
    struct PrivateTag {};

public:
    DispatchQueue(PrivateTag, Kind kind, const QString& label);

private:
    Kind m_kind;
    QString m_label;
    std::shared_ptr<Worker> m_worker; // serial queues only
    std::shared_ptr<DelayedWork> m_mainDelayed; // the main queue only
};

} // namespace vorq
