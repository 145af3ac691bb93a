#include "platform/audio/PulseLoop.h"

#include <pulse/mainloop.h>
#include <pulse/timeval.h>

#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace vorq {

PulseLoop::PulseLoop(std::function<void()> onWake)
    : m_loop(pa_mainloop_new())
    , m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_onWake(std::move(onWake))
{
    if (m_loop && m_wakeFd >= 0) {
        pa_mainloop_api* loopApi = pa_mainloop_get_api(m_loop);
        m_wakeEvent = loopApi->io_new(loopApi, m_wakeFd, PA_IO_EVENT_INPUT, &PulseLoop::onWakeFd, this);
        m_soonEvent = loopApi->defer_new(loopApi, &PulseLoop::onSoon, this);
        if (m_soonEvent)
            loopApi->defer_enable(m_soonEvent, 0);
    }
}

PulseLoop::~PulseLoop()
{
    // What was to be let go is let go while the loop still exists, as it
    // uses the loop to free its events.
    runSoonWork();
    if (m_soonEvent)
        api()->defer_free(m_soonEvent);
    if (m_wakeEvent)
        api()->io_free(m_wakeEvent);
    // Frees whatever events are left; nothing in it waits.
    if (m_loop)
        pa_mainloop_free(m_loop);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

pa_mainloop_api* PulseLoop::api() const
{
    return m_loop ? pa_mainloop_get_api(m_loop) : nullptr;
}

void PulseLoop::run()
{
    // Each iteration waits in poll() for the server's sockets, the nearest
    // timer or a wake-up, and then dispatches what came.
    while (!m_quit) {
        if (pa_mainloop_iterate(m_loop, 1, nullptr) < 0)
            break;
    }
}

void PulseLoop::quit()
{
    m_quit = true;
}

void PulseLoop::wake()
{
    const std::uint64_t one = 1;
    // An eventfd counts up: a full counter already wakes the loop, so a
    // failed write loses nothing.
    while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void PulseLoop::soon(std::function<void()> work)
{
    m_soon.push_back(std::move(work));
    api()->defer_enable(m_soonEvent, 1);
}

void PulseLoop::runSoonWork()
{
    while (!m_soon.empty()) {
        std::vector<std::function<void()>> due;
        due.swap(m_soon);
        for (auto& work : due)
            work();
    }
}

void PulseLoop::onSoon(pa_mainloop_api* api, pa_defer_event* event, void* userdata)
{
    api->defer_enable(event, 0);
    static_cast<PulseLoop*>(userdata)->runSoonWork();
}

void PulseLoop::onWakeFd(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags, void* userdata)
{
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    auto* self = static_cast<PulseLoop*>(userdata);
    if (self->m_onWake)
        self->m_onWake();
}

PulseLoop::Timer::Timer(PulseLoop& loop, std::chrono::milliseconds after, std::function<void()> fire)
    : m_api(loop.api())
    , m_fire(std::move(fire))
{
    struct timeval when;
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(after.count()) * PA_USEC_PER_MSEC);
    m_event = m_api->time_new(m_api, &when, &Timer::onTime, this);
}

PulseLoop::Timer::~Timer()
{
    if (m_event)
        m_api->time_free(m_event);
}

void PulseLoop::Timer::onTime(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userdata)
{
    auto* self = static_cast<Timer*>(userdata);
    // Freed first: `fire` may destroy this timer.
    api->time_free(event);
    self->m_event = nullptr;
    std::function<void()> fire = std::move(self->m_fire);
    fire();
}

} // namespace vorq
