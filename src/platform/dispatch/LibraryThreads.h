#pragma once
// The library's own threads, and how they end with the application.
//
// A host ends the way Qt programs end: main returns and the application
// object is destroyed. Qt drops every event posted once it has begun to
// destroy the application, and later clears the application instance while
// another thread may be delivering an event through it. A library thread
// still running by then can crash the host, and one stopped by a queued
// event may never stop at all. So every thread the library starts is adopted
// here (one started before any application exists, once one does), and the
// application's own teardown (a post routine, which Qt runs before it drops
// events) ends them all, directly, in one pass in this order:
//
//   1. The application is marked as ending. From then on the main queue
//      runs no more work (answers, timers and frames are dropped, so no
//      screen is presented and no delegate called), a worker waiting in
//      main()->sync() is let go without its work, new serial queues get no
//      thread, and global-queue work runs on its caller's thread.
//   2. Cameras: no more frames. A real camera's Qt objects, which live on
//      the main thread, are stopped and released there.
//   3. Serial queues, the frame queues among them: each finishes the item it
//      is running; work that never started is released on the main thread.
//   4. The global pool's work.
//   5. The HTTP session: every outstanding request is aborted, so that its
//      completion runs once with an error, and its network manager dies on
//      its own thread.
//   6. The sound thread: it opens no device and starts no sink any more; its
//      output streams are released on it. A call into the audio stack may
//      never return (a sound server that accepts and never answers keeps
//      libpulse waiting for good), so this stage does not wait for a thread
//      that is inside one (see UnboundedCall): after a short grace it leaves
//      it there. Such a thread touches nothing once its call returns.
//   7. Whatever thread is still adopted, of any stage, is joined.
//   8. What workers handed to the main thread to release is released there,
//      the main queue's unrun work and the screens it still held among it;
//      then the main thread's objects that waited for an event loop that
//      will not turn again (views to be deleted later, the main queue's
//      delayed work).
//
// Every wait in this order ends: a library thread blocks on nothing but the
// main thread (let go in step 1), on calls that return on their own, or on
// a call marked as unbounded, which is not waited for beyond its grace. At
// the end only the host's threads, Qt's pool threads, threads of system
// libraries and threads left inside an unbounded call are left.
//
// Without an application object nothing here runs: threads then end when
// their owners release them, as before the application existed.
//
// Thread safety: every member may be called from any thread.

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <memory>

class QObject;
class QThread;

namespace vorq {

class LibraryThreads {
public:
    // The order in which the application's teardown ends the threads.
    // `mainThreadObjects` has no threads: it is the last step, for work
    // added with addEndWork().
    enum class Stage { camera, serialQueue, http, sound, mainThreadObjects };

    // Starts `thread` in the library's care. Once it has finished it is
    // joined and deleted on the application thread; at the application's
    // end, `stop` is first run on the application thread to ask it to
    // finish (it must not wait), and the thread is then joined. When the
    // teardown leaves the thread inside an unbounded call instead,
    // `leftBehind` runs on the application thread (the owner forgets the
    // thread), and the QThread object is never deleted. While the
    // application is ending no thread starts: `thread` is deleted and the
    // answer is false. Without an application the thread starts, and is
    // adopted once an application exists.
    static bool start(QThread* thread, Stage stage, std::function<void()> stop,
                      std::function<void()> leftBehind = {});

    // Work for the application thread at `stage` of every application's
    // end (before that stage's threads are stopped), for what has no thread
    // of its own: a real camera's Qt objects, objects of the main thread
    // that wait for an event. It stays until removed; the answer is the
    // handle to remove it with. Work must not wait for a library thread.
    static quint64 addEndWork(Stage stage, std::function<void()> work);
    static void removeEndWork(quint64 handle);

    // A call into a library that may never return (the audio stack), made
    // by an adopted thread. While the thread is inside it, the teardown
    // waits for it only a short grace, then leaves it there: the call's
    // owner must keep whatever the call may still touch alive for good.
    // When a left thread's call returns, the scope never ends: the thread
    // sleeps until the process exits, touching nothing more.
    //
    //   LibraryThreads::UnboundedCall call(LibraryThreads::UnboundedCall::opens);
    //   if (!call.entered()) return; // the application is ending
    //
    // `opens` (a device, a stream) is refused while the application ends;
    // `releases` is not, as the end itself releases what is open. Scopes
    // nest; only the outermost one counts. On a thread that is not adopted
    // the scope only refuses opening while the application ends.
    class UnboundedCall {
    public:
        enum Purpose { opens, releases };
        explicit UnboundedCall(Purpose purpose);
        ~UnboundedCall();
        UnboundedCall(const UnboundedCall&) = delete;
        UnboundedCall& operator=(const UnboundedCall&) = delete;

        bool entered() const { return m_entered; }
        // True on a thread that a teardown has left inside such a call (its
        // outermost call has not returned yet): nested work that the call
        // runs, such as a signal's handler, then does nothing.
        static bool currentThreadLeftBehind();

    private:
        bool m_entered = false;
    };

    // How many threads the teardowns have left inside an unbounded call.
    static std::size_t leftInUnboundedCalls();

    // Sets up the current application's teardown, if that has not happened
    // yet: the library's first thread or queue use does it.
    static void endWithApplication();

    // True from the start of the application's teardown until a new
    // application object is made.
    static bool applicationEnding();

    // The threads adopted and not yet joined, of one stage.
    static std::size_t running(Stage stage);

    // Runs `work` on the application thread and waits until it has run.
    // Returns false, without running it, when the application ends first:
    // the main thread is then about to join the caller.
    static bool runOnMainThreadAndWait(const std::function<void()>& work);

    // Queues `work` for the main thread's event loop. False, and `work`
    // left with the caller, once the application is ending or when there is
    // no application.
    static bool postToMainThread(std::function<void()>& work);
    // The object on the main thread that receives that work and parents the
    // main queue's timers; null once the application is ending. Work queued
    // on it and not run when the application ends is destroyed by the
    // teardown, on the main thread.
    static QObject* mainThreadContext();

    // Keeps `item` until the application's teardown destroys it on the main
    // thread, once every library thread has been joined. For what a worker
    // must not destroy (a closure holding GUI objects) while the application
    // ends.
    static void keepForTeardown(std::shared_ptr<void> item);

    // Starts `task` on Qt's global thread pool, unless the application is
    // ending (the pool is then about to go): false, and nothing is started.
    static bool startOnGlobalPool(std::function<void()> task);
};

} // namespace vorq
