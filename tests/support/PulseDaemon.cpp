#include "support/PulseDaemon.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vorq::test {
namespace {

using Clock = std::chrono::steady_clock;

// One libpulse client on a loop that runs on the calling thread, and only
// within a deadline: nothing here waits longer than the time left.
class BoundedClient {
public:
    BoundedClient(const std::string& address, const std::string& cookie, Clock::time_point deadline)
        : m_deadline(deadline)
        , m_loop(pa_mainloop_new())
    {
        if (!m_loop)
            return;
        m_context = pa_context_new(pa_mainloop_get_api(m_loop), "vorq-test-probe");
        if (!m_context)
            return;
        // The tests' own cookie, never the user's (a client writes a
        // missing one); the servers take anonymous clients anyway.
        if (!cookie.empty())
            pa_context_load_cookie_from_file(m_context, cookie.c_str());
        if (pa_context_connect(m_context, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        while (iterate()) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_READY) {
                m_ready = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state))
                return;
        }
    }

    ~BoundedClient()
    {
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_mainloop_free(m_loop);
    }

    bool ready() const { return m_ready; }

    // Runs the loop until `done` or the deadline; whether `done` came.
    bool runUntil(const bool& done)
    {
        while (!done && iterate()) {
        }
        return done;
    }

    pa_context* context() const { return m_context; }

private:
    // One turn of the loop, waiting no later than the deadline; false once
    // the deadline has passed or the loop fails.
    bool iterate()
    {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        // A turn wakes at least every 50 ms, so the deadline is seen in time.
        const int waitUsec = int(std::min<long long>(left.count(), 50000));
        return pa_mainloop_prepare(m_loop, waitUsec) >= 0 && pa_mainloop_poll(m_loop) >= 0
               && pa_mainloop_dispatch(m_loop) >= 0;
    }

    Clock::time_point m_deadline;
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_ready = false;
};

void makeFolder(const std::string& path, mode_t mode)
{
    if (mkdir(path.c_str(), mode) != 0)
        throw std::runtime_error("pulse daemon: cannot make " + path + ": " + std::strerror(errno));
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

} // namespace

PulseDaemon::PulseDaemon(Options options)
    : m_options(std::move(options))
    , m_folder(makeTemporaryFolder("pulse-daemon"))
{
    try {
        // The daemon's own folders: it looks for its configuration, cookie
        // and state under HOME and the XDG folders, and keeps its runtime
        // files (and would look for another daemon) in the runtime folder.
        makeFolder(m_folder + "/home", 0700);
        makeFolder(m_folder + "/home/.config", 0700);
        makeFolder(m_folder + "/runtime", 0700);
        makeFolder(m_folder + "/state", 0700);
        // An empty daemon.conf: the built-in defaults, not the machine's.
        std::ofstream(m_folder + "/daemon.conf").flush();
        m_clients = std::make_unique<PulseClientEnvironment>(socketPath(Socket::standard));

        const std::string sink = "module-null-sink sink_name=" + m_options.sinkName
                                 + " format=s16le rate=" + std::to_string(m_options.rate)
                                 + " channels=" + std::to_string(m_options.channels)
                                 // Without rewinds a new stream's samples are rendered
                                 // once, after what the sink had already rendered
                                 // ahead: with them, the monitor has already passed on
                                 // that silence, and part of the stream never reaches it.
                                 + " norewinds=1";
        const std::string protocol = "module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0 socket=";
        BackgroundProcess::Options process;
        process.arguments = {"pulseaudio",
                             "-n", // no default script: only the modules below
                             "--daemonize=no",
                             "--system=no",
                             "--exit-idle-time=-1",
                             "--use-pid-file=no",
                             "--disable-shm=yes",
                             "--realtime=no",
                             "--high-priority=no",
                             "--disallow-exit=yes",
                             "--log-target=stderr",
                             m_options.debugLog ? "--log-level=debug" : "--log-level=info",
                             "--log-time=yes",
                             "-L", sink,
                             "-L", protocol + socketPath(Socket::standard),
                             "-L", protocol + socketPath(Socket::plain) + " srbchannel=false"};
        process.environment = {
            {"HOME", m_folder + "/home"},
            {"XDG_CONFIG_HOME", m_folder + "/home/.config"},
            {"XDG_RUNTIME_DIR", m_folder + "/runtime"},
            {"PULSE_RUNTIME_PATH", m_folder + "/runtime"},
            {"PULSE_STATE_PATH", m_folder + "/state"},
            {"PULSE_CONFIG", m_folder + "/daemon.conf"},
            // No session bus, and no display to start one for: the daemon
            // asks the bus at start, and gives up at once this way.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_folder + "/no-bus"},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"PULSE_SERVER", std::nullopt},
            {"PULSE_CLIENTCONFIG", std::nullopt},
            {"PULSE_COOKIE", std::nullopt},
            {"PULSE_SINK", std::nullopt},
            {"PULSE_SOURCE", std::nullopt},
        };
        process.standardOutput = m_folder + "/daemon.out";
        process.standardError = m_folder + "/daemon.log";
        m_process = std::make_unique<BackgroundProcess>(std::move(process));
        waitUntilAnswering();
    } catch (...) {
        m_process.reset();
        m_clients.reset();
        removeFolder(m_folder);
        throw;
    }
}

PulseDaemon::~PulseDaemon()
{
    m_environment.reset();
    if (m_process)
        m_process->stop(std::chrono::milliseconds(3000));
    m_process.reset();
    m_clients.reset();
    removeFolder(m_folder);
}

std::string PulseDaemon::socketPath(Socket socket) const
{
    return m_folder + (socket == Socket::standard ? "/native" : "/plain");
}

std::string PulseDaemon::log() const
{
    return readFile(m_folder + "/daemon.log");
}

void PulseDaemon::waitUntilAnswering()
{
    const auto deadline = Clock::now() + m_options.startBound;
    bool standard = false;
    bool plain = false;
    for (;;) {
        if (const std::optional<int> status = m_process->waitForExit(std::chrono::milliseconds(0)))
            throw std::runtime_error("pulse daemon: " + BackgroundProcess::describe(status)
                                     + " before it answered; its log:\n" + log());
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        const auto bound = std::min(left, std::chrono::milliseconds(1000));
        standard = standard || answers(Socket::standard, bound);
        plain = plain || answers(Socket::plain, bound);
        if (standard && plain)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string status = BackgroundProcess::describe(m_process->waitForExit(std::chrono::milliseconds(0)));
    m_process->stop(std::chrono::milliseconds(1000));
    throw std::runtime_error("pulse daemon: no answer within " + std::to_string(m_options.startBound.count())
                             + " ms (standard socket " + (standard ? "answered" : "silent") + ", plain socket "
                             + (plain ? "answered" : "silent") + "; the daemon " + status + "); its log:\n" + log());
}

bool PulseDaemon::answers(Socket socket, std::chrono::milliseconds bound) const
{
    return BoundedClient(serverAddress(socket), m_clients->folder() + "/cookie", Clock::now() + bound).ready();
}

std::optional<int> PulseDaemon::playbackStreams(std::chrono::milliseconds bound) const
{
    BoundedClient client(serverAddress(Socket::standard), m_clients->folder() + "/cookie", Clock::now() + bound);
    if (!client.ready())
        return std::nullopt;
    struct Count {
        int streams = 0;
        bool done = false;
    } count;
    pa_operation* operation = pa_context_get_sink_input_info_list(
        client.context(),
        [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
            auto* count = static_cast<Count*>(userdata);
            if (eol)
                count->done = true;
            else if (info)
                ++count->streams;
        },
        &count);
    if (!operation)
        return std::nullopt;
    const bool done = client.runUntil(count.done);
    if (!done)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done ? std::optional<int>(count.streams) : std::nullopt;
}

PulseClientEnvironment::Variables PulseDaemon::clientVariables(Socket socket) const
{
    PulseClientEnvironment::Variables variables = m_clients->variables();
    for (auto& [name, value] : variables)
        if (name == "PULSE_SERVER")
            value = serverAddress(socket);
    return variables;
}

void PulseDaemon::serveThisProcess(Socket socket)
{
    if (m_environment)
        return;
    m_environment = std::make_unique<PulseClientEnvironment>(socketPath(socket));
    m_environment->applyToThisProcess();
}

} // namespace vorq::test
