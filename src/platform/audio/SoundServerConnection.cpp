#include "platform/audio/SoundServerConnection.h"

#include <pulse/context.h>
#include <pulse/error.h>

namespace vorq {

SoundServerConnection::SoundServerConnection(PulseLoop& loop, Bounds bounds, std::function<void()> onChange)
    : m_loop(loop)
    , m_bounds(bounds)
    , m_onChange(std::move(onChange))
{
}

SoundServerConnection::~SoundServerConnection()
{
    close();
}

SoundServerConnection::Status SoundServerConnection::require()
{
    if (m_status == Status::ready || m_status == Status::connecting)
        return m_status;
    if (m_status == Status::unavailable && m_unavailableSince
        && std::chrono::steady_clock::now() - *m_unavailableSince < m_bounds.retryInterval)
        return m_status;

    m_context = pa_context_new(m_loop.api(), "VorqIosFaceRecon");
    if (!m_context) {
        becomeUnavailable(QStringLiteral("libpulse could not make a connection"));
        return m_status;
    }
    pa_context_set_state_callback(m_context, &SoundServerConnection::onContextState, this);
    m_status = Status::connecting;
    // No server named: libpulse finds it the usual way (PULSE_SERVER,
    // client.conf, the session's socket). A library has no business
    // starting a sound server, and starting one would wait for it.
    // A refusal may come back through the state callback before the call
    // returns: the caller learns it from the answer, not from onChange.
    m_requiring = true;
    const int connected = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    m_requiring = false;
    if (connected < 0 && m_context) {
        const QString reason = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
        close();
        becomeUnavailable(reason);
    }
    if (m_status != Status::connecting)
        return m_status;
    m_connectTimer = std::make_unique<PulseLoop::Timer>(m_loop, m_bounds.connect, [this] {
        if (m_status != Status::connecting)
            return;
        close();
        becomeUnavailable(QStringLiteral("the sound server did not answer within %1 ms").arg(m_bounds.connect.count()),
                          true);
        m_onChange();
    });
    return m_status;
}

void SoundServerConnection::giveUp(const QString& reason)
{
    close();
    becomeUnavailable(reason, true);
}

void SoundServerConnection::forget()
{
    close();
    m_status = Status::idle;
    m_reason.clear();
    m_unavailableSince.reset();
}

void SoundServerConnection::onContextState(pa_context*, void* userdata)
{
    static_cast<SoundServerConnection*>(userdata)->contextStateChanged();
}

void SoundServerConnection::contextStateChanged()
{
    const pa_context_state_t state = pa_context_get_state(m_context);
    if (state == PA_CONTEXT_READY) {
        m_connectTimer.reset();
        m_status = Status::ready;
        m_reason.clear();
        m_unavailableSince.reset();
        if (!m_requiring)
            m_onChange();
        return;
    }
    if (PA_CONTEXT_IS_GOOD(state))
        return; // still connecting, authorising or naming itself
    const bool wasReady = m_status == Status::ready;
    const QString reason = QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
    if (wasReady) {
        // Lost: the streams on it go first, while the context is still
        // there; the next prompt connects again at once.
        m_onChange();
        close();
        m_status = Status::idle;
        m_reason = QStringLiteral("the connection to the sound server was lost: ") + reason;
        return;
    }
    close();
    becomeUnavailable(reason);
    if (!m_requiring)
        m_onChange();
}

void SoundServerConnection::close()
{
    m_connectTimer.reset();
    if (!m_context)
        return;
    pa_context* context = std::exchange(m_context, nullptr);
    pa_context_set_state_callback(context, nullptr, nullptr);
    // Closes the socket; nothing is waited for. The last reference may not
    // go from inside the context's own callback, so it goes on the loop's
    // next turn.
    pa_context_disconnect(context);
    m_loop.soon([context] { pa_context_unref(context); });
    if (m_status == Status::ready || m_status == Status::connecting)
        m_status = Status::idle;
}

void SoundServerConnection::becomeUnavailable(const QString& reason, bool stoppedAnswering)
{
    m_status = Status::unavailable;
    m_reason = reason;
    m_stoppedAnswering = stoppedAnswering;
    m_unavailableSince = std::chrono::steady_clock::now();
}

} // namespace vorq
