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
//   6. The sound thread: it is asked to stop, and its loop ends at its next
//      turn; its streams and its connection to the sound server are let go
//      on it, without waiting for the server.
//   7. Whatever thread is still adopted, of any stage, is joined.
//   8. What workers handed to the main thread to release is released there,
//      the main queue's unrun work and the screens it still held among it;
//      then the main thread's objects that waited for an event loop that
//      will not turn again (views to be deleted later, the main queue's
//      delayed work).
//
// Every wait in this order ends: a library thread blocks on nothing but the
// main thread (let go in step 1) or on calls that return on their own. The
// sound thread waits only in its own loop's poll, which the request to stop
// wakes at once; the libpulse calls it makes never wait for the server.
// No thread is ever left inside another library's call. A thread that the
// system refused to start (a pids limit, no memory for its stack) was never
// adopted, so nothing waits for it either. At the end only the host's
// threads, Qt's pool threads and threads of system libraries are left.
//
// Without an application object nothing here runs: threads then end when
// their owners release them, as before the application existed, and a
// thread that has ended leaves the registry the next time a thread starts
// or running() is asked (no event loop is there to join it sooner).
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
    // finish (it must not wait), and the thread is then joined. While the
    // application is ending no thread starts: `thread` is deleted and the
    // answer is false. When the system refuses the thread (pthread_create
    // fails: a pids limit, no memory, an address-space limit), it is logged,
    // `thread` is deleted and the answer is false as well; `stop` is never
    // run then. Without an application the thread starts, and is adopted
    // once an application exists.
    static bool start(QThread* thread, Stage stage, std::function<void()> stop);

    // Work for the application thread at `stage` of every application's
    // end (before that stage's threads are stopped), for what has no thread
    // of its own: a real camera's Qt objects, objects of the main thread
    // that wait for an event. It stays until removed; the answer is the
    // handle to remove it with. Work must not wait for a library thread.
    static quint64 addEndWork(Stage stage, std::function<void()> work);
    static void removeEndWork(quint64 handle);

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
