/*
 * Starts a program in a forked child with a merged environment and redirected standard streams,
 * and later waits on it, signals it and reaps it. The constructor does all of its allocating
 * first: the PATH lookup, the environment merge, the argv and envp arrays and the opening of the
 * three files. After fork the child therefore only makes plain system calls before exec.
 * waitForExit polls waitpid without blocking and keeps the first wait status it gets in m_status.
 * stop builds on it: a signal, a bounded wait, then SIGKILL. The destructor calls stop, so the
 * child is reaped when its object goes.
 */
#include "support/BackgroundProcess.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vorq::test {
namespace {

// A name with a slash is used as given. Otherwise each PATH folder is tried in order and the first
// executable candidate wins. For example, with PATH "/a::/b" and name "x", it tries "/a/x", skips
// the empty middle entry (end equals start), then tries "/b/x".
std::string findProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to a fixed list of folders.
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    // The loop runs while start <= size, so the entry after the last colon is tried too. When find
    // gives npos, min clamps end to the size, and start = size + 1 ends the loop.
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    // The constructor lets this escape, so no object exists and no child was started.
    throw std::runtime_error("no program " + name + " in PATH");
}

} // namespace

BackgroundProcess::BackgroundProcess(Options options)
{
    if (options.arguments.empty())
        throw std::runtime_error("a background process needs a program");
    const std::string program = findProgram(options.arguments.front());

    // Everything the child needs is made here: between fork() and exec()
    // a process with other threads may only make async-signal-safe calls.
    std::map<std::string, std::string> environment;
    // Entries without '=' are dropped. Copying into a map lets the options below override or
    // remove a variable by name.
    for (char** entry = environ; *entry; ++entry) {
        const std::string line = *entry;
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            environment[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // Changes apply in order, so a later change of the same name wins; an empty optional removes
    // the variable.
    for (const auto& [name, value] : options.environment) {
        if (value)
            environment[name] = *value;
        else
            environment.erase(name);
    }
    std::vector<std::string> environmentLines;
    for (const auto& [name, value] : environment)
        environmentLines.push_back(name + "=" + value);
    // envp and argv point into environmentLines and options.arguments. Those strings are not
    // touched again, so the pointers stay valid through fork and exec.
    std::vector<char*> envp;
    for (std::string& line : environmentLines)
        envp.push_back(line.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& argument : options.arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // An empty name means /dev/null.
    const std::string input = options.standardInput.empty() ? "/dev/null" : options.standardInput;
    const std::string output = options.standardOutput.empty() ? "/dev/null" : options.standardOutput;
    const std::string error = options.standardError.empty() ? "/dev/null" : options.standardError;
    // O_CLOEXEC keeps these descriptors from leaking into the program. The dup2 copies onto 0 to 2
    // do not carry the flag and so survive exec. Output files are truncated, or created with mode
    // 0600.
    const int files[3] = {open(input.c_str(), O_RDONLY | O_CLOEXEC),
                          open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600),
                          open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    auto closeFiles = [&files] {
        for (const int file : files)
            if (file >= 0)
                close(file);
    };
    if (files[0] < 0 || files[1] < 0 || files[2] < 0) {
        // errno is saved before close() can change it.
        const int cause = errno;
        closeFiles();
        throw std::runtime_error("cannot open the standard streams of " + program + ": " + std::strerror(cause));
    }

    // The parent's pid is taken before fork so the child can compare it with getppid().
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int cause = errno;
        closeFiles();
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(cause));
    }
    if (child == 0) {
        // Killed when the starting thread ends; should the parent already
        // be gone, the death signal would never come.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl ran, the child has been reparented and no death signal
        // would ever come, so it quits with 127.
        if (getppid() != parent)
            _exit(127);
        // Whatever the parent blocks or ignores is not the child's business.
        sigset_t none;
        sigemptyset(&none);
        // A signal mask and ignored signals survive exec. Here both are reset, so the program
        // starts with defaults.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal = 1; signal < NSIG; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP)
                ::signal(signal, SIG_DFL);
        for (int stream = 0; stream < 3; ++stream)
            if (dup2(files[stream], stream) < 0)
                _exit(127);
        // execve returns only on failure. _exit skips atexit handlers and does not flush stdio
        // buffers copied from the parent.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // Only the parent's copies are closed; the child holds its own.
    closeFiles();
    m_pid = child;
}

BackgroundProcess::~BackgroundProcess()
{
    stop();
}

// Once a status is known it is returned without calling waitpid again. With bound 0 it polls once,
// then returns because the deadline has passed.
std::optional<int> BackgroundProcess::waitForExit(std::chrono::milliseconds bound)
{
    if (m_status || m_pid < 0)
        return m_status;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child still runs.
        const pid_t ended = waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid) {
            m_status = status;
            return m_status;
        }
        // EINTR just retries. Any other error records -1, which describe() reports as reaped
        // elsewhere.
        if (ended < 0 && errno != EINTR) {
            // Reaped elsewhere, which the tests never do: count it as gone.
            m_status = -1;
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Returns -1 without a child. When the child has already ended, no signal is sent. A later call
// returns the stored status and never signals a pid that was already reaped.
int BackgroundProcess::stop(std::chrono::milliseconds grace, int signal)
{
    if (m_pid < 0)
        return -1;
    if (!waitForExit(std::chrono::milliseconds(0))) {
        kill(m_pid, signal);
        if (!waitForExit(grace)) {
            kill(m_pid, SIGKILL);
            // A killed process ends; the bound only keeps a wait from being
            // endless should the system fail to end it.
            waitForExit(std::chrono::milliseconds(10000));
        }
    }
    // -1 when even the wait after SIGKILL ran out.
    return m_status.value_or(-1);
}

std::string BackgroundProcess::describe(std::optional<int> status)
{
    if (!status)
        return "still running";
    // -1 is checked before the W macros because it is this class's marker, not a status from
    // waitpid.
    if (*status == -1)
        return "gone (reaped elsewhere)";
    if (WIFEXITED(*status))
        return "exited with " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status))
        return "killed by signal " + std::to_string(WTERMSIG(*status));
    return "ended with status " + std::to_string(*status);
}

} // namespace vorq::test
