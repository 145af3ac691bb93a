/*
 * Builds a temporary folder with a client configuration, a cookie and a private runtime folder,
 * and derives four PULSE_ variables that point at them and at the server's socket.
 * applyToThisProcess records each variable's earlier value before overwriting it. The destructor
 * puts those values back and then deletes the folder, so an object that never applied only removes
 * its folder.
 */
#include "support/PulseClientEnvironment.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vorq::test {
namespace {

void writeFile(const std::string& path, const std::string& contents)
{
    // Mode "w" creates the file or truncates it.
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    // The file is closed even after a short write, and either failure throws.
    if (std::fclose(file) != 0 || !written)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

} // namespace

std::string makeTemporaryFolder(const std::string& prefix)
{
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; for example, prefix "pulse-client" gives
    // "/tmp/pulse-client-XXXXXX", whose six X's mkdtemp replaces in place.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp rewrites its argument, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::runtime_error("cannot make a folder from " + pattern + ": " + std::strerror(errno));
    return name.data();
}

void removeFolder(const std::string& folder)
{
    // An empty name removes nothing.
    if (folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

PulseClientEnvironment::PulseClientEnvironment(std::string socketPath)
    : m_socketPath(std::move(socketPath))
    , m_folder(makeTemporaryFolder("pulse-client"))
{
    try {
        // libpulse wants its runtime folder private to the user.
        if (mkdir(runtimeFolder().c_str(), 0700) != 0)
            throw std::runtime_error("cannot make " + runtimeFolder() + ": " + std::strerror(errno));
        // No server of the client's own, and audio through the socket, so
        // that a proxy in between sees all of it.
        writeFile(m_folder + "/client.conf", "autospawn = no\nenable-shm = no\nenable-memfd = no\n");
        // The servers the tests start take anonymous clients: the cookie's
        // contents do not matter, only that it is not the user's.
        writeFile(m_folder + "/cookie", std::string(256, '\0'));
    } catch (...) {
        // A constructor that throws gets no destructor call, so the folder that was already made
        // is removed here.
        removeFolder(m_folder);
        throw;
    }
    m_variables = {
        {"PULSE_SERVER", "unix:" + m_socketPath},
        {"PULSE_CLIENTCONFIG", m_folder + "/client.conf"},
        {"PULSE_COOKIE", m_folder + "/cookie"},
        {"PULSE_RUNTIME_PATH", runtimeFolder()},
    };
}

PulseClientEnvironment::~PulseClientEnvironment()
{
    // Each recorded name gets its earlier value back, or is unset if it had none; without an apply
    // the list is empty.
    for (const auto& [name, value] : m_previous) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    removeFolder(m_folder);
}

void PulseClientEnvironment::applyToThisProcess()
{
    // A second pass would record the already overridden values as the earlier ones, and the
    // destructor would then restore those.
    if (m_applied)
        return;
    m_applied = true;
    for (const auto& [name, value] : m_variables) {
        const char* previous = std::getenv(name.c_str());
        m_previous.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
}

std::string PulseClientEnvironment::shellLine() const
{
    std::string line;
    for (const auto& [name, value] : m_variables)
        line += (line.empty() ? "" : " ") + name + "=" + value;
    return line;
}

} // namespace vorq::test
