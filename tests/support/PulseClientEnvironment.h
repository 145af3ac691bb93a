#pragma once
// Where a process's PulseAudio clients look for their server, made private:
// the server's socket and nothing else, no spawning of a server of their
// own, no shared memory (audio goes through the socket), and a client
// configuration, cookie and runtime folder of their own in a temporary
// folder instead of the user's (a client writes a missing cookie, and would
// look in the user's runtime folder for a server).
//
//   PulseClientEnvironment environment(daemon.socketPath());
//   environment.applyToThisProcess();   // while no other thread reads the environment
//   ...                                  // this process's clients, and its children, go there
//   // the destructor gives the environment back and removes the folder
//
//   runTool(environment.variables());    // or only for a child process
//
// A socket path where nothing listens makes "no server at all": a client
// finds none at once, whatever runs on the machine.
//
// Thread safety: none; applying and destroying change the process's
// environment, so do both while no other thread may read it. Objects that
// apply nest: destroy them in the reverse order.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorq::test {

class PulseClientEnvironment {
public:
    using Variables = std::vector<std::pair<std::string, std::string>>;

    // Makes the folder and the files in it; throws std::runtime_error when
    // it cannot.
    explicit PulseClientEnvironment(std::string socketPath);
    ~PulseClientEnvironment();

    PulseClientEnvironment(const PulseClientEnvironment&) = delete;
    PulseClientEnvironment& operator=(const PulseClientEnvironment&) = delete;

    // Sets the variables in this process's environment until destruction;
    // a second call changes nothing.
    void applyToThisProcess();

    // The variables, for a child process: PULSE_SERVER, PULSE_CLIENTCONFIG,
    // PULSE_COOKIE, PULSE_RUNTIME_PATH.
    const Variables& variables() const { return m_variables; }
    const std::string& socketPath() const { return m_socketPath; }
    const std::string& folder() const { return m_folder; }
    std::string runtimeFolder() const { return m_folder + "/runtime"; }

    // "NAME=value NAME=value ...", for a person to paste before a command.
    std::string shellLine() const;

private:
    std::string m_socketPath;
    std::string m_folder;
    Variables m_variables;
    bool m_applied = false;
    // The environment as applyToThisProcess() found it: name, and the value
    // if the variable was set.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_previous;
};

// A new folder named after `prefix` under TMPDIR (or /tmp), private to the
// user; throws std::runtime_error when it cannot be made.
std::string makeTemporaryFolder(const std::string& prefix);

// Removes a folder and everything in it; errors are ignored.
void removeFolder(const std::string& folder);

} // namespace vorq::test
