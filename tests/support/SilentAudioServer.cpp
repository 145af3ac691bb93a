#include "support/SilentAudioServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vorq::test {
namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("silent audio server: " + what + ": " + std::strerror(errno));
}

void writeFile(const std::string& path, const std::string& contents)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        fail("cannot write " + path);
    std::fwrite(contents.data(), 1, contents.size(), file);
    std::fclose(file);
}

} // namespace

SilentAudioServer::SilentAudioServer()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/silent-audio-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        fail("cannot make a folder from " + pattern);
    m_folder = name.data();

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath();
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("silent audio server: socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    m_listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listening < 0 || bind(m_listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || listen(m_listening, 16) != 0)
        fail("cannot listen on " + path);
    m_wake = eventfd(0, EFD_CLOEXEC);
    if (m_wake < 0)
        fail("cannot make an eventfd");
    m_thread = std::thread([this] { acceptLoop(); });
}

SilentAudioServer::~SilentAudioServer()
{
    stopListening();
    close(m_wake);
    for (const auto& [name, value] : m_previousEnvironment) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    for (const char* file : {"/client.conf", "/cookie"})
        unlink((m_folder + file).c_str());
    rmdir(m_folder.c_str());
}

void SilentAudioServer::stopListening()
{
    if (m_listening < 0)
        return;
    const uint64_t one = 1;
    if (write(m_wake, &one, sizeof one) != sizeof one)
        std::perror("silent audio server: cannot wake the accept loop");
    m_thread.join();
    close(m_listening);
    m_listening = -1;
    unlink(socketPath().c_str());
}

void SilentAudioServer::serveThisProcess()
{
    // Not the user's client configuration, which may allow spawning a
    // server, nor the user's cookie, which a client writes when it is
    // missing. The cookie's contents do not matter: nothing checks them.
    writeFile(m_folder + "/client.conf", "autospawn = no\n");
    writeFile(m_folder + "/cookie", std::string(256, '\0'));
    const std::pair<const char*, std::string> environment[] = {
        {"PULSE_SERVER", "unix:" + socketPath()},
        {"PULSE_CLIENTCONFIG", m_folder + "/client.conf"},
        {"PULSE_COOKIE", m_folder + "/cookie"},
    };
    const bool first = m_previousEnvironment.empty(); // a second call keeps the first one's record
    for (const auto& [name, value] : environment) {
        if (first) {
            const char* previous = std::getenv(name);
            m_previousEnvironment.emplace_back(name, previous ? std::optional<std::string>(previous) : std::nullopt);
        }
        setenv(name, value.c_str(), 1);
    }
}

void SilentAudioServer::acceptLoop()
{
    pollfd watched[] = {{m_listening, POLLIN, 0}, {m_wake, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("silent audio server: poll");
            return;
        }
        if (watched[1].revents)
            return;
        if (watched[0].revents & POLLIN) {
            // Kept open and never touched: the client waits on it for good.
            if (accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC) >= 0)
                ++m_accepted;
        }
    }
}

} // namespace vorq::test
