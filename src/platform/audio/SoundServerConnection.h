#pragma once
// The sound thread's connection to the sound server (PulseAudio, or
// PipeWire's server for its protocol), made through libpulse on the
// thread's own loop, without ever waiting for it.
//
// A connection that is not ready within `connectBound` is given up, as is
// one that is refused: the server counts as unavailable, and it is asked
// again only once `retryInterval` has passed since, so a server that is
// missing costs each prompt nothing and one that starts or recovers later
// is still found in the same application. A connection lost once it was
// ready is made again at the next prompt.
//
// Thread safety: the loop's thread only.

#include "platform/audio/PulseLoop.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct pa_context;

namespace vorq {

class SoundServerConnection {
public:
    enum class Status {
        idle,        // not connected, and may be asked
        connecting,  // asked; no answer yet
        ready,       // context() may open streams
        unavailable, // refused, not answered in time, or given up: asked again after retryInterval
    };

    struct Bounds {
        std::chrono::milliseconds connect{2000};
        std::chrono::milliseconds retryInterval{3000};
    };

    // `onChange` runs on the loop after the status has changed on its own:
    // the connection became ready, was refused, timed out or was lost. Before
    // a ready connection goes, it runs while context() is still there, so
    // that streams on it can be let go first.
    SoundServerConnection(PulseLoop& loop, Bounds bounds, std::function<void()> onChange);
    ~SoundServerConnection();
    SoundServerConnection(const SoundServerConnection&) = delete;
    SoundServerConnection& operator=(const SoundServerConnection&) = delete;

    // Starts connecting unless the connection is ready, under way, or was
    // unavailable less than retryInterval ago. Returns the status then.
    Status require();
    Status status() const { return m_status; }
    // Why the server is unavailable, for the log and the voices.
    QString unavailableReason() const { return m_reason; }
    // Whether it is unavailable because it stopped answering (a bound ran
    // out), rather than because there is none: worth a line in the log.
    bool stoppedAnswering() const { return m_status == Status::unavailable && m_stoppedAnswering; }
    // The ready context, else null.
    pa_context* context() const { return m_status == Status::ready ? m_context : nullptr; }

    // The server stopped answering on a ready connection (a stream timed
    // out): the connection is closed without waiting and the server counts
    // as unavailable. onChange does not run for it.
    void giveUp(const QString& reason);
    // Closes the connection, if any, and forgets the server's answers: the
    // next require() connects at once.
    void forget();

private:
    static void onContextState(pa_context* context, void* userdata);
    void contextStateChanged();
    void close();
    void becomeUnavailable(const QString& reason, bool stoppedAnswering = false);

    PulseLoop& m_loop;
    const Bounds m_bounds;
    std::function<void()> m_onChange;
    pa_context* m_context = nullptr;
    Status m_status = Status::idle;
    bool m_requiring = false; // inside require(): its answer tells, not onChange
    QString m_reason;
    bool m_stoppedAnswering = false;
    std::optional<std::chrono::steady_clock::time_point> m_unavailableSince;
    std::unique_ptr<PulseLoop::Timer> m_connectTimer;
};

} // namespace vorq
