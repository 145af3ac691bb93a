#pragma once
// An audio server that accepts every connection and never answers: a unix
// socket in a temporary folder. A PulseAudio client that connects to it sends
// its greeting and then waits for a reply that never comes, as it would with
// a sound server that hangs.
//
//   SilentAudioServer server;
//   server.serveThisProcess();   // before the process starts other threads
//   ...                          // audio clients of the process connect here
//   server.accepted();           // connections so far
//   server.stopListening();      // from now on, as if no server ran
//
// The accept loop runs on a plain thread of its own, so it is never taken
// for a thread of the library. Accepted connections are never read, written
// or closed, not even by the destructor (which only stops listening and
// gives the environment back): the process's end closes them. A client left
// waiting on one keeps waiting until then, as it would with a real hung
// server.
//
// Thread safety: accepted() may be called from any thread; the rest from one.

#include "support/PulseClientEnvironment.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace vorq::test {

class SilentAudioServer {
public:
    // Throws std::runtime_error when the socket cannot be made.
    SilentAudioServer();
    ~SilentAudioServer();

    SilentAudioServer(const SilentAudioServer&) = delete;
    SilentAudioServer& operator=(const SilentAudioServer&) = delete;

    std::string socketPath() const { return m_folder + "/native"; }

    // Points this process's PulseAudio clients here and only here, until
    // the object is destroyed (see PulseClientEnvironment). Changes the
    // environment, and the destructor changes it back: call it, and destroy
    // the object, while no other thread may read it.
    void serveThisProcess();

    // Closes the listening socket and removes it: a client that connects
    // from now on finds no server, as when none runs. Connections accepted
    // so far stay as they are.
    void stopListening();

    int accepted() const { return m_accepted.load(); }

private:
    void acceptLoop();

    std::string m_folder;
    int m_listening = -1;
    int m_wake = -1; // an eventfd that ends the accept loop
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
    std::unique_ptr<PulseClientEnvironment> m_environment;
};

} // namespace vorq::test
