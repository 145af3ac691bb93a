#include "platform/audio/SoundServerProbe.h"

#include <pulse/context.h>
#include <pulse/mainloop-api.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <sys/time.h>

#include <chrono>

namespace vorq {
namespace {

// How often the wait looks at whether its caller gives up.
constexpr pa_usec_t kTickUsec = 50 * PA_USEC_PER_MSEC;

// Shared with libpulse's loop thread, whose callbacks run under the loop's
// lock.
struct Probe {
    pa_threaded_mainloop* loop = nullptr;
    pa_mainloop_api* api = nullptr;
};

void onStateChanged(pa_context*, void* userdata)
{
    pa_threaded_mainloop_signal(static_cast<Probe*>(userdata)->loop, 0);
}

// Wakes the waiting caller now and then, so that it sees its bound pass or
// its caller give up.
void onTick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* userdata)
{
    auto* probe = static_cast<Probe*>(userdata);
    struct timeval next;
    pa_timeval_add(pa_gettimeofday(&next), kTickUsec);
    probe->api->time_restart(event, &next);
    pa_threaded_mainloop_signal(probe->loop, 0);
}

} // namespace

SoundServerAnswer probeSoundServer(std::chrono::milliseconds bound, const std::function<bool()>& giveUp)
{
    Probe probe;
    probe.loop = pa_threaded_mainloop_new();
    if (!probe.loop)
        return SoundServerAnswer::absent;
    probe.api = pa_threaded_mainloop_get_api(probe.loop);
    pa_context* context = pa_context_new(probe.api, "VorqIosFaceRecon");
    if (!context) {
        pa_threaded_mainloop_free(probe.loop);
        return SoundServerAnswer::absent;
    }
    pa_context_set_state_callback(context, &onStateChanged, &probe);

    const auto deadline = std::chrono::steady_clock::now() + bound;
    SoundServerAnswer answer = SoundServerAnswer::absent;
    pa_threaded_mainloop_lock(probe.loop);
    if (pa_threaded_mainloop_start(probe.loop) == 0) {
        struct timeval firstTick;
        pa_timeval_add(pa_gettimeofday(&firstTick), kTickUsec);
        probe.api->time_new(probe.api, &firstTick, &onTick, &probe);
        // The same server and flags as Qt's audio layer: no server named,
        // so libpulse finds it the usual way (PULSE_SERVER, client.conf, the
        // session's socket).
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) >= 0) {
            for (;;) {
                const pa_context_state_t state = pa_context_get_state(context);
                if (state == PA_CONTEXT_READY) {
                    answer = SoundServerAnswer::answers;
                    break;
                }
                if (!PA_CONTEXT_IS_GOOD(state))
                    break;
                if (std::chrono::steady_clock::now() >= deadline || (giveUp && giveUp())) {
                    answer = SoundServerAnswer::silent;
                    break;
                }
                pa_threaded_mainloop_wait(probe.loop);
            }
        }
        pa_context_disconnect(context);
    }
    pa_context_unref(context);
    pa_threaded_mainloop_unlock(probe.loop);
    // Joins libpulse's loop thread, which only polls its sockets.
    pa_threaded_mainloop_stop(probe.loop);
    pa_threaded_mainloop_free(probe.loop);
    return answer;
}

} // namespace vorq
