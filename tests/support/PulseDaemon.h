#pragma once
// A real PulseAudio server of the test's own: Debian's `pulseaudio` daemon,
// started as a child process with everything private (runtime, state and
// home folders in a temporary folder; never the system's or the user's
// server), no default script, no shared memory, and only what it is told:
//
// - a null sink (the name given) of the rate and channel count given, s16le:
//   a stream of that same format is mixed without resampling, and the sink's
//   monitor gives back the very samples played (see PulseRecorder);
// - a native-protocol socket, and a second one with srbchannel=false; both
//   take clients anonymously. With shared memory off the audio goes through
//   the socket either way; the second one keeps it so should the daemon's
//   memory settings ever change, which is the one a proxy stands in front of.
//
//   PulseDaemon daemon({.rate = 22050, .channels = 1});
//   daemon.serveThisProcess(PulseDaemon::Socket::plain); // before other threads read the environment
//   daemon.playbackStreams(bound);                       // asks the server, within a bound
//
// Works as root (CI) and as a normal user. Every wait is bounded: the
// constructor waits for the server to answer on both sockets and throws,
// with the daemon's log, when it does not within `startBound`. The
// destructor ends the daemon (SIGTERM, a bounded wait, SIGKILL), reaps it,
// gives back the environment and removes the folders.
//
// Thread safety: the const members may be called from any thread; the rest
// from the thread that made the daemon.

#include "support/BackgroundProcess.h"
#include "support/PulseClientEnvironment.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace vorq::test {

class PulseDaemon {
public:
    struct Options {
        int rate = 48000;
        int channels = 1;
        std::string sinkName = "vorq_test_sink";
        std::chrono::milliseconds startBound{8000};
        // The daemon's log at debug level (every client command), not info.
        bool debugLog = false;
    };

    enum class Socket {
        standard, // module-native-protocol-unix as is
        plain,    // srbchannel=false: the audio goes through this socket
    };

    PulseDaemon() : PulseDaemon(Options{}) {}
    explicit PulseDaemon(Options options);
    ~PulseDaemon();

    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    std::string socketPath(Socket socket = Socket::standard) const;
    std::string serverAddress(Socket socket = Socket::standard) const { return "unix:" + socketPath(socket); }
    const std::string& sinkName() const { return m_options.sinkName; }
    std::string monitorName() const { return m_options.sinkName + ".monitor"; }
    int rate() const { return m_options.rate; }
    int channels() const { return m_options.channels; }
    const std::string& folder() const { return m_folder; }
    pid_t pid() const { return m_process ? m_process->pid() : -1; }

    // What the daemon has written so far.
    std::string log() const;

    // Whether a client connection reaches the ready state within `bound`.
    bool answers(Socket socket, std::chrono::milliseconds bound) const;
    // How many playback streams (sink inputs) the server has; nothing when
    // it did not answer within `bound`. Asked on the standard socket.
    std::optional<int> playbackStreams(std::chrono::milliseconds bound) const;

    // The variables a client process needs to reach `socket` (see
    // PulseClientEnvironment); the same folder serves both sockets.
    PulseClientEnvironment::Variables clientVariables(Socket socket) const;

    // Points this process's PulseAudio clients at `socket` until the daemon
    // is destroyed. Changes the environment: call it while no other thread
    // may read it. A second call changes nothing.
    void serveThisProcess(Socket socket);

private:
    void waitUntilAnswering();

    Options m_options;
    std::string m_folder;
    std::unique_ptr<BackgroundProcess> m_process;
    std::unique_ptr<PulseClientEnvironment> m_clients;     // the files for clients, not applied
    std::unique_ptr<PulseClientEnvironment> m_environment; // applied by serveThisProcess()
};

} // namespace vorq::test
