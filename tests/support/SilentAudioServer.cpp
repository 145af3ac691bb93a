/*
 * Runs a unix socket that accepts clients and never answers them. It creates a listening socket in
 * a fresh temporary folder and runs acceptLoop on its own thread, which polls both the socket and
 * an eventfd. stopListening writes to the eventfd, joins the thread, and only then closes and
 * unlinks the socket. The destructor repeats that shutdown, drops the client environment and calls
 * rmdir on the folder.
 */
#include "support/SilentAudioServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vorq::test {
namespace {

// Appends the text for the current errno, so it must be called right after the failing system
// call, before anything else can change errno.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error("silent audio server: " + what + ": " + std::strerror(errno));
}

} // namespace

SilentAudioServer::SilentAudioServer()
{
    m_folder = makeTemporaryFolder("silent-audio");

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath();
    // sun_path must also hold the terminating zero, hence the test is >= rather than >.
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
    m_environment.reset();
    rmdir(m_folder.c_str());
}

void SilentAudioServer::stopListening()
{
    // A second call, or the destructor after an explicit call, returns here because m_listening
    // was set to -1 below.
    if (m_listening < 0)
        return;
    const uint64_t one = 1;
    // An eventfd write adds to its counter and makes it readable, which wakes the poll in
    // acceptLoop.
    if (write(m_wake, &one, sizeof one) != sizeof one)
        std::perror("silent audio server: cannot wake the accept loop");
    m_thread.join();
    close(m_listening);
    m_listening = -1;
    unlink(socketPath().c_str());
}

void SilentAudioServer::serveThisProcess()
{
    if (m_environment)
        return;
    m_environment = std::make_unique<PulseClientEnvironment>(socketPath());
    m_environment->applyToThisProcess();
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
        // Any event on the eventfd ends the loop, and it is checked before accepting, so a stop
        // wins over clients still waiting in the backlog.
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
