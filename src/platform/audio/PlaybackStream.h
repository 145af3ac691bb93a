#pragma once
// One decoded sound played once, as a playback stream of its own on a ready
// connection to the sound server, on the sound thread's loop.
//
// The samples go to the server as they are, in their own rate and channel
// count, as the server asks for them; when the last one is written the
// stream is drained, and the sound has played to its end once the server
// says the drain is done. Each wait has its bound:
//   - the server opens the stream within `ready`, or the sound is given up
//     as `silent` (the server did not answer; nothing sounded);
//   - once open, the server takes every sample and drains them within the
//     sound's own length plus `playMargin`, or the sound ends as `failed`.
// A stream the server refuses, or whose connection goes, ends as `failed`.
// Cutting or destroying the stream stops it: the server is told, nothing is
// waited for. The last reference to the stream may not go from inside its
// own events: let go of it through PulseLoop::soon().
//
// Thread safety: the loop's thread only.

#include "platform/audio/PulseLoop.h"
#include "platform/audio/SoundDecoder.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

struct pa_context;
struct pa_stream;
struct pa_operation;

namespace vorq {

class PlaybackStream {
public:
    enum class Outcome { finished, failed, silent };

    struct Bounds {
        std::chrono::milliseconds ready{2000};
        std::chrono::milliseconds playMargin{3000};
    };

    struct Events {
        std::function<void()> playing;
        // Runs at most once. `serverStoppedAnswering` when a bound ran out:
        // the connection is then not worth keeping.
        std::function<void(Outcome outcome, const QString& reason, bool serverStoppedAnswering)> ended;
    };

    PlaybackStream(PulseLoop& loop, pa_context* context, std::shared_ptr<const DecodedSound> sound, Bounds bounds,
                   Events events);
    ~PlaybackStream();

    // Asks the server for the stream. False, with the reason, when libpulse
    // refuses at once (a format it cannot play, a connection that is going);
    // no event runs then.
    bool start(QString* error);
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    // Stops the sound now without waiting for the server, and runs no event
    // from then on. May be called from inside the stream's own events.
    void cut();

    // The server has opened the stream and the sound is under way.
    bool isPlaying() const { return m_playing && !m_ended; }

private:
    static void onState(pa_stream* stream, void* userdata);
    static void onWritable(pa_stream* stream, size_t bytes, void* userdata);
    static void onDrained(pa_stream* stream, int success, void* userdata);

    void stateChanged();
    void writeWhatFits();
    void end(Outcome outcome, const QString& reason, bool serverStoppedAnswering = false);
    QString serverError() const;

    PulseLoop& m_loop;
    pa_context* m_context = nullptr;
    std::shared_ptr<const DecodedSound> m_sound;
    const Bounds m_bounds;
    Events m_events;
    pa_stream* m_stream = nullptr;
    pa_operation* m_drain = nullptr;
    qsizetype m_written = 0;
    bool m_playing = false;
    bool m_ended = false;
    std::unique_ptr<PulseLoop::Timer> m_bound;
};

} // namespace vorq
