#include "platform/audio/SoundServerProbe.h"

#include <pulse/context.h>
#include <pulse/mainloop-api.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <sys/time.h>

#include <atomic>

namespace vorq {
namespace {

// Shared with libpulse's loop thread. The flag is atomic although it is set
// under the loop's lock: ThreadSanitizer does not see that lock, which is
// taken inside libpulse.
struct Probe {
    pa_threaded_mainloop* loop = nullptr;
    std::atomic<bool> timedOut{false};
};

void onStateChanged(pa_context*, void* userdata)
{
    pa_threaded_mainloop_signal(static_cast<Probe*>(userdata)->loop, 0);
}

void onTimeOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
{
    auto* probe = static_cast<Probe*>(userdata);
    probe->timedOut = true;
    pa_threaded_mainloop_signal(probe->loop, 0);
}

} // namespace

SoundServerAnswer probeSoundServer(std::chrono::milliseconds bound)
{
    Probe probe;
    probe.loop = pa_threaded_mainloop_new();
    if (!probe.loop)
        return SoundServerAnswer::absent;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(probe.loop);
    pa_context* context = pa_context_new(api, "VorqIosFaceRecon");
    if (!context) {
        pa_threaded_mainloop_free(probe.loop);
        return SoundServerAnswer::absent;
    }
    pa_context_set_state_callback(context, &onStateChanged, &probe);

    SoundServerAnswer answer = SoundServerAnswer::absent;
    pa_threaded_mainloop_lock(probe.loop);
    if (pa_threaded_mainloop_start(probe.loop) == 0) {
        struct timeval deadline;
        pa_timeval_add(pa_gettimeofday(&deadline), pa_usec_t(bound.count()) * PA_USEC_PER_MSEC);
        api->time_new(api, &deadline, &onTimeOut, &probe);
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
                if (probe.timedOut) {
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
