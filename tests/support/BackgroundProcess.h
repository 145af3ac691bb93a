#pragma once
// A program the tests start and leave running beside them (a sound server,
// a recorder, a client that may hang), with every wait on it bounded.
//
//   BackgroundProcess recorder({.arguments = {"parec", "--raw"}, .standardOutput = path});
//   ...
//   recorder.stop();   // SIGTERM, a bounded wait, then SIGKILL; always reaped
//
// The child gets this process's environment with the changes given, its
// standard streams from and to files (/dev/null when none is named), and it
// is killed should the thread that started it end first (the test process
// died, say): no test leaves a server running on the machine. Only the
// child's own pid is ever signalled.
//
// Thread safety: one object is used from one thread at a time; start the
// process from a thread that outlives it (the main thread, in a test).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorq::test {

class BackgroundProcess {
public:
    struct Options {
        // The program (found in PATH when it has no slash) and its arguments.
        std::vector<std::string> arguments;
        // Set (a value) or removed (none) in the child's copy of the environment.
        std::vector<std::pair<std::string, std::optional<std::string>>> environment;
        std::string standardInput;  // a file to read; /dev/null when empty
        std::string standardOutput; // a file to write (made anew); /dev/null when empty
        std::string standardError;  // likewise
    };

    // Throws std::runtime_error when the program cannot be found or started.
    explicit BackgroundProcess(Options options);
    ~BackgroundProcess();

    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // Waits at most `bound` for the child to end on its own; its wait status
    // (as waitpid gives it) once it has ended, else nothing.
    std::optional<int> waitForExit(std::chrono::milliseconds bound);
    bool running() { return !waitForExit(std::chrono::milliseconds(0)); }

    // Ends the child: `signal`, then SIGKILL if it has not ended within
    // `grace`; reaps it. Its wait status. A second call returns the first's.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000), int signal = 15 /* SIGTERM */);

    // "exited with 0", "killed by signal 9", "still running".
    static std::string describe(std::optional<int> status);

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

} // namespace vorq::test
