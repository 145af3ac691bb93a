#pragma once
// The sound thread's event loop: libpulse's own single-threaded main loop,
// which the thread that runs it owns and drives, plus a wake-up that other
// threads may use and one-shot timers for the bounds of each wait.
//
// Why not libpulse's threaded loop: there a thread of libpulse's runs the
// loop and ours waits on a condition for it, with no bound of its own; a
// server that stops answering leaves our thread in that wait. Here the only
// place the sound thread waits is the loop's poll, which returns on any of
// the loop's sockets, on a timer, or on wake(): every wait ends, and ending
// the thread is a wake-up away.
//
// Thread safety: wake() may be called from any thread while the loop exists;
// everything else belongs to the thread that runs the loop.

#include <pulse/mainloop-api.h>

#include <chrono>
#include <functional>
#include <vector>

struct pa_mainloop;

namespace vorq {

class PulseLoop {
public:
    // `onWake` runs on the loop's thread, inside run(), after one or more
    // wake() calls.
    explicit PulseLoop(std::function<void()> onWake);
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    // False when the loop could not be made (no memory, no descriptors):
    // then nothing can play.
    bool isValid() const { return m_loop && m_wakeFd >= 0 && m_wakeEvent && m_soonEvent; }

    pa_mainloop_api* api() const;

    // Runs the loop until quit() is called from inside it (by onWake or a
    // callback), or returns at once when quit() was called before.
    void run();
    void quit();

    // Makes run() call onWake soon. Never blocks.
    void wake();

    // Runs `work` on the loop's next turn: for letting go of libpulse
    // objects from inside their own callbacks. Work still queued when the
    // loop is destroyed runs then.
    void soon(std::function<void()> work);

    // A one-shot timer on the loop: `fire` runs once `after` has passed,
    // unless the timer is destroyed first.
    class Timer {
    public:
        Timer(PulseLoop& loop, std::chrono::milliseconds after, std::function<void()> fire);
        ~Timer();
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;

    private:
        static void onTime(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata);

        pa_mainloop_api* m_api = nullptr;
        pa_time_event* m_event = nullptr;
        std::function<void()> m_fire;
    };

private:
    static void onWakeFd(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags events, void* userdata);
    static void onSoon(pa_mainloop_api*, pa_defer_event*, void* userdata);
    void runSoonWork();

    pa_mainloop* m_loop = nullptr;
    int m_wakeFd = -1; // an eventfd
    pa_io_event* m_wakeEvent = nullptr;
    pa_defer_event* m_soonEvent = nullptr;
    std::vector<std::function<void()>> m_soon;
    std::function<void()> m_onWake;
    bool m_quit = false;
};

} // namespace vorq
