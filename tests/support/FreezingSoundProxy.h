#pragma once
// A sound server that hangs mid-conversation, made from a real one: a unix
// socket that relays PulseAudio's native protocol, frame by frame, between
// each client it accepts and a new connection to the real server's socket
// (a PulseDaemon's srbchannel=false socket, where the audio goes through the
// socket too), until a chosen point of the conversation. There it freezes:
// it forwards nothing more in either direction, reads nothing more, and
// keeps every socket open, as a server that stopped answering would, until
// it is destroyed or told to release them.
//
//   FreezingSoundProxy proxy(daemon.socketPath(PulseDaemon::Socket::plain),
//                            FreezingSoundProxy::Point::creatingStream);
//   PulseClientEnvironment clients(proxy.socketPath());   // point the clients here
//   ...
//   proxy.waitUntilFrozen(bound);  proxy.frozen()->point;
//
// The protocol as relayed: a frame is a 20-byte descriptor (five big-endian
// 32-bit words: length, channel, offset high, offset low, flags) and then
// `length` bytes. Control packets have channel 0xFFFFFFFF, and their
// tagstruct starts with the command and the tag ('L' and a big-endian word
// each); other frames carry a stream's audio. File descriptors (SCM_RIGHTS)
// and credentials (SCM_CREDENTIALS) pass with the very frame they came with:
// the handshake needs them. The points, each taken by the first connection
// that gets there (the freeze is the whole proxy's):
//
//   beforeHandshake  the client's first frame is held
//   afterHandshake   authentication and the client's name pass, both ways;
//                    the next command from the client is held
//   creatingStream   the client's CREATE_PLAYBACK_STREAM is held
//   writing          the stream is made; the first audio frame from the
//                    client reaches the server, then everything stops
//   draining         the client's DRAIN_PLAYBACK_STREAM is held
//   never            everything is relayed
//   asked            freeze() was called: whatever was under way is held
//
// A connection accepted once frozen is held as it is, never relayed. The
// relay is one plain thread (not named as the library's threads are) that
// waits only in poll() on its sockets and on a wake-up, so the destructor
// and release() end it promptly.
//
// Thread safety: every member may be called from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vorq::test {

class FreezingSoundProxy {
public:
    enum class Point { never, beforeHandshake, afterHandshake, creatingStream, writing, draining, asked };

    // The native protocol's commands that the points look for; checked
    // against what libpulse sends (the proxy's own test logs them).
    enum Command : std::uint32_t {
        commandError = 0,
        commandReply = 2,
        commandCreatePlaybackStream = 3,
        commandDeletePlaybackStream = 4,
        commandAuth = 8,
        commandSetClientName = 9,
        commandDrainPlaybackStream = 12,
        commandRequest = 61,
        commandStarted = 86, // from the server: a stream's playback has begun
    };

    // "before-handshake", ...; and back (nothing for an unknown name).
    static const char* name(Point point);
    static std::optional<Point> pointNamed(std::string_view name);

    // Listens on a socket of its own, in a new temporary folder, and relays
    // to `upstreamSocketPath`; throws std::runtime_error when it cannot listen.
    FreezingSoundProxy(std::string upstreamSocketPath, Point freezeAt);
    ~FreezingSoundProxy();

    FreezingSoundProxy(const FreezingSoundProxy&) = delete;
    FreezingSoundProxy& operator=(const FreezingSoundProxy&) = delete;

    std::string socketPath() const { return m_folder + "/native"; }
    std::string serverAddress() const { return "unix:" + socketPath(); }
    Point freezePoint() const { return m_point; }

    // Freezes now, at whatever point the conversations are (reported as
    // `asked`); nothing when already frozen.
    void freeze();
    // Closes every connection it holds, both ends, and stops listening, as
    // when a server dies; the relay ends.
    void release();

    struct Freeze {
        Point point;
        std::chrono::steady_clock::time_point at;
        int connection; // the number of the connection that got there (from 1); 0 when asked
    };
    std::optional<Freeze> frozen() const;
    // Waits at most `bound` for the freeze; whether it came.
    bool waitUntilFrozen(std::chrono::milliseconds bound) const;

    // Connections accepted so far, frozen ones included.
    int connections() const;
    // Bytes of audio relayed from clients to the server.
    std::uint64_t audioBytesFromClients() const;

    struct SeenCommand {
        int connection;
        bool fromClient;
        std::uint32_t command;
        std::uint32_t tag;
        bool relayed; // false for the one held
    };
    // The control packets seen so far, in the order they came (the first
    // 100000 of them).
    std::vector<SeenCommand> commands() const;
    // Whether the server has sent `command` to a client.
    bool serverSent(std::uint32_t command) const;
    // "1> AUTH tag 0; 1< REPLY tag 0; ..." for a message.
    static std::string describe(const std::vector<SeenCommand>& commands);
    static std::string commandName(std::uint32_t command);

private:
    struct Relay;
    friend struct Relay;

    void run();
    void wake();
    // Called by the relay.
    void reportFrozen(Point point, int connection);
    void reportCommand(const SeenCommand& command);
    int reportConnection(); // the connection's number
    void reportAudio(std::uint64_t bytes);

    const std::string m_upstream;
    const Point m_point;
    std::string m_folder;
    int m_listening = -1;
    int m_wake = -1; // an eventfd: freeze(), release() or the destructor has news
    std::atomic<bool> m_freezeAsked{false};
    std::atomic<bool> m_releaseAsked{false};
    std::atomic<bool> m_endAsked{false};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::optional<Freeze> m_frozen;
    int m_connections = 0;
    std::uint64_t m_audioBytes = 0;
    std::vector<SeenCommand> m_commands;

    std::thread m_thread; // last: starts once the rest is ready
};

} // namespace vorq::test
