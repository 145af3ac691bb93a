#pragma once
// The process's one sound thread: it decodes each sound file once, keeps the
// PCM, and plays it through QAudioSink on the default audio output.
//
// Why a thread of its own: making a media player and setting its source on
// the GUI thread takes locks inside the media framework that its streaming
// threads take in the other order, and the GUI thread is the one the frame
// queue waits for. Here the GUI thread only posts requests; everything that
// touches decoding, audio devices or sinks runs on the sound thread, so no
// wait of the GUI thread ever depends on the audio stack.
//
// A Voice is one player's share of the thread: its playback state, readable
// from any thread. Without an audio output device (QMediaDevices lists none)
// a voice plays silently: its state becomes `silent`, which is not a failure.
//
// The thread is made on the first request of an application and ends with
// the application (see LibraryThreads): once the application is ending it
// opens no device and starts no sink, its sinks are released on the sound
// thread as its last work, and the thread is joined. Nothing on it waits for
// another thread. Its calls into the audio stack (the default device,
// starting and stopping sinks) are another matter: a sound server that
// accepts and never answers keeps them waiting for good. So the thread
// first asks the server itself, once, within a bound (SoundServerProbe): one
// that does not answer in time counts as no device, and the voices play
// silently. The calls into Qt's audio stack are marked as unbounded, so the
// application's end does not wait for one beyond a short grace: it leaves
// the thread inside it, with its sinks and decoded sounds, for good, and the
// next application makes a sound thread of its own.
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
        starting,  // asked; the sound thread has not got to it yet
        playing,   // sounding on the audio output
        finished,  // played to its end
        silent,    // played silently: there is no audio output device
        failed,    // the file could not be decoded or the output refused it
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

    // Plays the file at `path` on `voice` from its start, unless the voice is
    // already sounding. Without a QCoreApplication nothing can play: the voice
    // stays as it is and the answer is false.
    static bool play(const std::shared_ptr<Voice>& voice, const QString& path);
    // Stops the voice's sound and forgets it.
    static void release(const std::shared_ptr<Voice>& voice);

private:
    class Thread;
};

} // namespace vorq
