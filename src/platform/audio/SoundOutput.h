#pragma once
// The process's one sound thread: it decodes each sound file once, keeps the
// samples, and plays them through the sound server with libpulse.
//
// Why a thread of its own: decoding and talking to the sound server are no
// work for the GUI thread, which the frame queue waits for. The GUI thread
// only queues requests; everything that touches decoding or the server runs
// on the sound thread, so no wait of the GUI thread ever depends on sound.
//
// A Voice is one player's share of the thread: its playback state, readable
// from any thread. Each play opens a stream of its own on the server; a new
// sound on a voice cuts the one it was playing, and requests are taken in
// the order they were made.
//
// The sound thread never waits for the server: it runs libpulse's
// single-threaded loop itself (PulseLoop), and each wait it has is bounded:
//   - connecting: the server answers within 2 s, else it counts as absent
//     and the voices play silently (state `silent`, which is not a failure,
//     as on a machine without sound). A server that was absent or did not
//     answer is asked again at a prompt 3 s or more later; a connection
//     lost mid-application is made again at the next prompt.
//   - opening a stream: within 2 s, else `silent`, and the connection is
//     given up as one that stopped answering.
//   - writing the samples and draining them: within the sound's own length
//     plus 3 s, else `failed`, and the connection is given up likewise.
//   - releasing a stream or the connection: the server is told, and nothing
//     is waited for.
// The thread's only blocking call is the poll inside its loop, which a
// request, a timer or the server's sockets end.
//
// The thread is made on the first request of an application and ends with
// it (see LibraryThreads, stage sound): once the application is ending it
// opens no stream; asked to stop, its loop ends within one poll, its streams
// and its connection are let go on it, and the thread is joined.
//
// Thread safety: every member may be called from any thread.

#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

namespace vorq {

class SoundOutput {
public:
    enum class State {
        notPlayed, // play was never asked
        starting,  // asked; the sound thread has not got it going yet
        playing,   // the server has opened its stream and plays it
        finished,  // played to its end: the server has played out every sample
        silent,    // played silently: there is no sound server, or it did not answer in time
        failed,    // the file could not be decoded, or the server refused or dropped the sound
    };

    class Voice {
    public:
        State state() const { return m_state.load(); }
        QString errorString() const;

    private:
        friend class SoundOutput;
        void set(State state, const QString& error = {});

        std::atomic<State> m_state{State::notPlayed};
        std::atomic<bool> m_released{false};
        mutable QMutex m_mutex;
        QString m_error;
    };

    // Plays the file at `path` on `voice` from its start, unless the voice
    // is already sounding that file. Without a QCoreApplication, or once it
    // is ending, nothing can play: the voice stays as it is and the answer
    // is false. When the sound thread cannot be started the voice fails.
    static bool play(const std::shared_ptr<Voice>& voice, const QString& path);
    // Stops the voice's sound and forgets it.
    static void release(const std::shared_ptr<Voice>& voice);

    // Closes the connection to the sound server and forgets what is known
    // of it, so that the next sound connects afresh, without waiting for
    // the retry interval: for a caller that knows the server has changed
    // (the tests start and stop servers of their own). Sounds under way end
    // as they do when the connection is lost.
    static void forgetServer();

private:
    class Channel;
    class Engine;
    class Thread;
};

} // namespace vorq
