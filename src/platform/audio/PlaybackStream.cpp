/*
 * Plays one decoded sound through a PulseAudio stream driven by the loop's callbacks. start()
 * creates and connects the stream and arms a timer that waits for the ready state. When the state
 * callback sees READY, it swaps that timer for one sized to the playing time and starts writing.
 * writeWhatFits() feeds whole frames whenever the server has room, then requests a drain. The
 * drain callback, a stream failure or a timer ends playback, and end() reports at most one outcome
 * through Events, while cut() detaches every callback that holds this pointer.
 */
#include "platform/audio/PlaybackStream.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/sample.h>
#include <pulse/stream.h>

#include <algorithm>

namespace vorq {

PlaybackStream::PlaybackStream(PulseLoop& loop, pa_context* context, std::shared_ptr<const DecodedSound> sound,
                               Bounds bounds, Events events)
    : m_loop(loop)
    , m_context(context)
    , m_sound(std::move(sound))
    , m_bounds(bounds)
    , m_events(std::move(events))
{
}

PlaybackStream::~PlaybackStream()
{
    // cut() must come first so that the callbacks carrying this pointer are cleared before the
    // stream reference is dropped.
    cut();
    if (m_stream)
        pa_stream_unref(m_stream);
}

void PlaybackStream::cut()
{
    // Marks the stream ended without reporting, so an end() from a pending callback is ignored
    // afterwards.
    m_ended = true;
    m_bound.reset();
    if (m_drain) {
        // Cancelling keeps onDrained from running after this object is gone.
        pa_operation_cancel(m_drain);
        pa_operation_unref(std::exchange(m_drain, nullptr));
    }
    if (!m_stream)
        return;
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    // Tells the server to drop the stream; its answer is not waited for.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
}

bool PlaybackStream::start(QString* error)
{
    // The decoder's samples, unconverted: signed 16-bit in the machine's
    // byte order, at the file's rate and channel count.
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16NE;
    spec.rate = quint32(m_sound->sampleRate);
    // Clamping keeps the cast from wrapping: 300 channels becomes 255, which validation rejects,
    // instead of 44, which it would accept. A negative count becomes 0.
    spec.channels = quint8(std::clamp(m_sound->channelCount, 0, 255));
    if (!pa_sample_spec_valid(&spec)) {
        *error = QStringLiteral("the sound server cannot play %1 channels at %2 Hz")
                     .arg(m_sound->channelCount)
                     .arg(m_sound->sampleRate);
        return false;
    }
    // The stream is named "prompt" and uses the default channel map.
    m_stream = pa_stream_new(m_context, "prompt", &spec, nullptr);
    if (!m_stream) {
        *error = serverError();
        return false;
    }
    // The callbacks are set before connecting, so no state change is missed.
    pa_stream_set_state_callback(m_stream, &PlaybackStream::onState, this);
    pa_stream_set_write_callback(m_stream, &PlaybackStream::onWritable, this);
    // The error pointer is written without a null check, so callers must pass one. On failure the
    // stream stays stored and the destructor releases it.
    if (pa_stream_connect_playback(m_stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
        *error = serverError();
        return false;
    }
    // Bounds how long the server may take to reach READY; expiry is reported as the server having
    // stopped answering.
    m_bound = std::make_unique<PulseLoop::Timer>(m_loop, m_bounds.ready, [this] {
        end(Outcome::silent,
            QStringLiteral("the sound server did not open a stream within %1 ms").arg(m_bounds.ready.count()), true);
    });
    return true;
}

QString PlaybackStream::serverError() const
{
    // Reads the context's latest error code, so the text describes the most recent failure on that
    // context.
    return QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
}

void PlaybackStream::onState(pa_stream*, void* userdata)
{
    static_cast<PlaybackStream*>(userdata)->stateChanged();
}

void PlaybackStream::onWritable(pa_stream*, size_t, void* userdata)
{
    static_cast<PlaybackStream*>(userdata)->writeWhatFits();
}

void PlaybackStream::onDrained(pa_stream*, int success, void* userdata)
{
    auto* self = static_cast<PlaybackStream*>(userdata);
    // The finished drain is released first, so cut() finds no operation left to cancel.
    pa_operation_unref(std::exchange(self->m_drain, nullptr));
    if (success)
        self->end(Outcome::finished, QString());
    else
        self->end(Outcome::failed, QStringLiteral("the sound server could not play the sound to its end: ")
                                       + self->serverError());
}

void PlaybackStream::stateChanged()
{
    if (m_ended)
        return;
    switch (pa_stream_get_state(m_stream)) {
    case PA_STREAM_READY: {
        m_playing = true;
        // From here the server has the sound's own length, and a margin,
        // to take every sample and play them out.
        const auto length = std::chrono::milliseconds(m_sound->durationMs());
        const auto bound = length + m_bounds.playMargin;
        // Replacing m_bound destroys the ready timer.
        m_bound = std::make_unique<PulseLoop::Timer>(m_loop, bound, [this, bound] {
            // Whether the server stopped taking samples or playing them out,
            // this side cannot tell: libpulse queues what it cannot send.
            end(Outcome::failed,
                QStringLiteral("the sound server did not play the sound out within %1 ms").arg(bound.count()), true);
        });
        // The playing event fires before the first samples are written.
        if (m_events.playing)
            m_events.playing();
        writeWhatFits();
        break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        end(Outcome::failed, QStringLiteral("the sound server refused the stream: ") + serverError());
        break;
    case PA_STREAM_UNCONNECTED:
    case PA_STREAM_CREATING:
        break;
    }
}

void PlaybackStream::writeWhatFits()
{
    // Once a drain has been requested, no further samples are written.
    if (m_ended || !m_playing || m_drain)
        return;
    const QByteArray& pcm = m_sound->pcm;
    while (m_written < pcm.size()) {
        const size_t writable = pa_stream_writable_size(m_stream);
        // libpulse answers (size_t)-1 on error.
        if (writable == size_t(-1)) {
            end(Outcome::failed, QStringLiteral("the sound server stream broke: ") + serverError());
            return;
        }
        if (writable == 0)
            return; // the server asks for more when it has room
        size_t chunk = std::min(writable, size_t(pcm.size() - m_written));
        // With stereo 16-bit sound, 4 bytes per frame, 4098 writable bytes become 4096; less than
        // one frame waits for the next write callback.
        chunk -= chunk % size_t(m_sound->bytesPerFrame()); // whole frames only
        if (chunk == 0)
            return;
        // libpulse copies the samples: the decoded sound stays shared.
        if (pa_stream_write(m_stream, pcm.constData() + m_written, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            end(Outcome::failed, QStringLiteral("the sound server did not take the sound's samples: ") + serverError());
            return;
        }
        m_written += qsizetype(chunk);
    }
    // All written: the sound has played once the server has played it out.
    m_drain = pa_stream_drain(m_stream, &PlaybackStream::onDrained, this);
    if (!m_drain)
        end(Outcome::failed, QStringLiteral("the sound server could not play the sound to its end: ") + serverError());
}

void PlaybackStream::end(Outcome outcome, const QString& reason, bool serverStoppedAnswering)
{
    // A timer and a stream callback can both try to end playback; only the first is reported.
    if (m_ended)
        return;
    m_ended = true;
    // Destroying the timer here keeps it from firing after the outcome has been reported.
    m_bound.reset();
    if (m_events.ended)
        m_events.ended(outcome, reason, serverStoppedAnswering);
}

} // namespace vorq
