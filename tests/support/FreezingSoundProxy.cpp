/*
 * Relays unix-socket traffic between sound clients and an upstream libpulse-style server, and can
 * stop relaying ("freeze") at a chosen point in the protocol. The constructor binds a listening
 * socket in a temporary folder, makes an eventfd and starts a thread that runs a Relay. The Relay
 * polls the eventfd, the listening socket and both sockets of each connection, reads whole frames
 * (bytes plus passed descriptors and credentials) into a queue per direction, and writes them to
 * the other side. fromClient uses the configured Point to decide whether a client frame is
 * relayed, held, or relayed and then followed by a freeze; once frozen, nothing more is read,
 * frames already queued still go out, and new clients are accepted but held. Other threads request
 * a freeze, a release or the end through atomics and the eventfd, and the relay reports
 * connections, commands, audio bytes and the freeze under m_mutex, with a condition variable for
 * waitUntilFrozen.
 */
#include "support/FreezingSoundProxy.h"

#include "support/PulseClientEnvironment.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>

namespace vorq::test {
namespace {

// Each frame starts with a 20-byte descriptor of five big-endian 32-bit words: the payload length
// is word 0, the channel word 1 and the flags word 4; the length excludes these 20 bytes.
constexpr std::size_t kDescriptorSize = 20;
// Channel value that marks control packets; any other channel carries stream audio.
constexpr std::uint32_t kControlChannel = 0xFFFFFFFF;
// The descriptor's flags: the high byte marks shared-memory frames (blocks
// handed over by reference, their release and revocation), the low byte a
// stream frame's seek mode.
constexpr std::uint32_t kSharedMemoryFlags = 0xFF000000;
// libpulse's own limit on a frame.
constexpr std::uint32_t kLargestFrame = 16 * 1024 * 1024;
// Past this much waiting for a slow reader, the other side is not read.
constexpr std::size_t kMostQueued = 1024 * 1024;
// SCM_RIGHTS carries at most this many descriptors in one message.
constexpr std::size_t kMostDescriptors = 253;

// Most significant byte first: the bytes 00 00 01 00 give 256. The caller must provide four
// readable bytes.
std::uint32_t bigEndian(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8
           | std::uint32_t(bytes[3]);
}

// One frame as read from one side, with what came along with it, on its way
// to the other side.
struct Frame {
    // The descriptor followed by the payload, sized by readFrame to exactly 20 + length().
    std::vector<std::uint8_t> bytes;
    std::vector<int> descriptors; // ours until sent
    // Only the first credentials received for the frame are kept (see readFrame).
    std::optional<ucred> credentials;
    // Bytes already written by writeQueued; a partial write resumes from here.
    std::size_t sent = 0;

    Frame() = default;
    // other.descriptors is cleared explicitly so that the moved-from frame's destructor cannot
    // close descriptors that now belong here. Credentials are copied, not cleared, in the source.
    Frame(Frame&& other) noexcept
        : bytes(std::move(other.bytes))
        , descriptors(std::move(other.descriptors))
        , credentials(other.credentials)
        , sent(other.sent)
    {
        other.descriptors.clear();
    }
    // The frame's own descriptors are closed first, or they would leak when replaced.
    Frame& operator=(Frame&& other) noexcept
    {
        if (this != &other) {
            closeDescriptors();
            bytes = std::move(other.bytes);
            descriptors = std::move(other.descriptors);
            other.descriptors.clear();
            credentials = other.credentials;
            sent = other.sent;
        }
        return *this;
    }
    ~Frame() { closeDescriptors(); }

    void closeDescriptors()
    {
        for (const int descriptor : descriptors)
            close(descriptor);
        descriptors.clear();
    }

    // Needs 4 * (index + 1) bytes; flags() therefore needs the whole 20-byte descriptor.
    std::uint32_t word(int index) const { return bigEndian(bytes.data() + 4 * index); }
    std::uint32_t length() const { return word(0); }
    std::uint32_t channel() const { return word(1); }
    std::uint32_t flags() const { return word(4); }
    // A frame with any shared-memory flag bit is neither control nor audio, so it is relayed
    // without being reported as a command or as audio.
    bool isControl() const { return channel() == kControlChannel && (flags() & kSharedMemoryFlags) == 0; }
    bool isAudio() const { return channel() != kControlChannel && (flags() & kSharedMemoryFlags) == 0; }

    // A control packet's command and tag: its tagstruct starts with two
    // 32-bit values, each the tag 'L' and the value, big-endian.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> command() const
    {
        // Needs 10 payload bytes: tag, 4-byte command, tag, 4-byte tag value. With payload 'L' c c
        // c c 'L' t t t t, the command is read from payload+1 and the tag from payload+6.
        if (!isControl() || bytes.size() < kDescriptorSize + 10)
            return std::nullopt;
        const std::uint8_t* payload = bytes.data() + kDescriptorSize;
        if (payload[0] != 'L' || payload[5] != 'L')
            return std::nullopt;
        return std::pair{bigEndian(payload + 1), bigEndian(payload + 6)};
    }
};

// Frames read from one socket, queued for the other.
struct Direction {
    // reading is the frame under way; have counts its bytes received so far.
    Frame reading;
    std::size_t have = 0;
    std::deque<Frame> queue;
    std::size_t queued = 0; // bytes in the queue
    // Set by writeQueued after an EPERM, and from then on kept for every later frame in this
    // direction.
    bool ownCredentials = false; // the peer's may not be passed on (not root): ours instead

    // queued grows by the whole frame and shrinks by the whole frame only when it is popped, so it
    // also counts bytes of a partly sent front frame.
    void push(Frame frame)
    {
        queued += frame.bytes.size();
        queue.push_back(std::move(frame));
    }
    void clear()
    {
        queue.clear();
        queued = 0;
    }
};

// frame means a whole frame was read (readFrame) or the whole queue was written (writeQueued).
enum class Progress { frame, wouldBlock, closed, failed };

// Reads the rest of the frame under way, never past its end: what came
// along with it (descriptors, credentials) is then the frame's own.
Progress readFrame(int socket, Direction& direction)
{
    Frame& frame = direction.reading;
    for (;;) {
        // Until the descriptor is complete, only up to 20 bytes are asked for, since the length is
        // not yet known; then the buffer grows to 20 + length(), for example 120 bytes for length
        // 100.
        const std::size_t size = direction.have < kDescriptorSize ? kDescriptorSize : kDescriptorSize + frame.length();
        if (frame.bytes.size() != size)
            frame.bytes.resize(size);
        if (direction.have == size)
            return Progress::frame; // a frame without payload
        iovec part{frame.bytes.data() + direction.have, size - direction.have};
        // Room for the most descriptors one message can carry plus one credentials header, so an
        // ordinary message does not set MSG_CTRUNC.
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kMostDescriptors) + CMSG_SPACE(sizeof(ucred))>
            control{};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // MSG_CMSG_CLOEXEC gives the received descriptors close-on-exec, like the proxy's own
        // sockets.
        const ssize_t got = recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::wouldBlock : Progress::failed;
        }
        // Descriptors from every SCM_RIGHTS header are appended, also across several recvmsg calls
        // for one frame.
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET)
                continue;
            if (header->cmsg_type == SCM_RIGHTS) {
                // Ints after the header: 3 descriptors make 12 data bytes, so count is 3.
                const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int descriptor = -1;
                    std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                    frame.descriptors.push_back(descriptor);
                }
            } else if (header->cmsg_type == SCM_CREDENTIALS && !frame.credentials) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
                frame.credentials = credentials;
            }
        }
        // Descriptors that did arrive stay in the frame under way and are closed when it is
        // destroyed with its connection.
        if (message.msg_flags & MSG_CTRUNC) {
            std::fprintf(stderr, "sound proxy: descriptors lost on the way (control data cut)\n");
            return Progress::failed;
        }
        // Checked after the control data, so anything passed with the closing read is still owned
        // by the frame.
        if (got == 0)
            return Progress::closed;
        direction.have += std::size_t(got);
        // The length is checked as soon as the descriptor is complete, before the next pass
        // resizes the buffer to 20 + length(), so an oversized length fails instead of allocating.
        if (direction.have == kDescriptorSize && frame.length() > kLargestFrame) {
            std::fprintf(stderr, "sound proxy: a frame of %u bytes, more than the protocol allows\n", frame.length());
            return Progress::failed;
        }
        // A frame with length 0 returns here right after its descriptor.
        if (direction.have >= kDescriptorSize && direction.have == kDescriptorSize + frame.length())
            return Progress::frame;
    }
}

// Hands over the completed frame and starts the next one from an empty descriptor.
Frame takeFrame(Direction& direction)
{
    Frame frame = std::move(direction.reading);
    // Needed because the move copies credentials rather than clearing them: without this reset,
    // the next frame would keep the old credentials and ignore its own.
    direction.reading = Frame();
    direction.have = 0;
    return frame;
}

// Writes what is queued, the descriptors and credentials with each frame's
// first bytes.
Progress writeQueued(int socket, Direction& direction)
{
    while (!direction.queue.empty()) {
        Frame& frame = direction.queue.front();
        while (frame.sent < frame.bytes.size()) {
            iovec part{frame.bytes.data() + frame.sent, frame.bytes.size() - frame.sent};
            alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kMostDescriptors) + CMSG_SPACE(sizeof(ucred))>
                control{};
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            if (frame.sent == 0 && (!frame.descriptors.empty() || frame.credentials)) {
                message.msg_control = control.data();
                // CMSG_FIRSTHDR needs msg_controllen to cover a header, so it is set to the summed
                // CMSG_SPACE lengths before the headers are filled in.
                message.msg_controllen = 0;
                std::size_t length = 0;
                if (!frame.descriptors.empty())
                    length += CMSG_SPACE(sizeof(int) * frame.descriptors.size());
                if (frame.credentials)
                    length += CMSG_SPACE(sizeof(ucred));
                message.msg_controllen = length;
                cmsghdr* header = CMSG_FIRSTHDR(&message);
                if (!frame.descriptors.empty()) {
                    header->cmsg_level = SOL_SOCKET;
                    header->cmsg_type = SCM_RIGHTS;
                    header->cmsg_len = CMSG_LEN(sizeof(int) * frame.descriptors.size());
                    std::memcpy(CMSG_DATA(header), frame.descriptors.data(), sizeof(int) * frame.descriptors.size());
                    header = CMSG_NXTHDR(&message, header);
                }
                if (frame.credentials) {
                    ucred credentials = *frame.credentials;
                    // Replaces the peer's credentials with the proxy's own pid, uid and gid once
                    // this direction has met EPERM.
                    if (direction.ownCredentials)
                        credentials = ucred{getpid(), getuid(), getgid()};
                    header->cmsg_level = SOL_SOCKET;
                    header->cmsg_type = SCM_CREDENTIALS;
                    header->cmsg_len = CMSG_LEN(sizeof(ucred));
                    std::memcpy(CMSG_DATA(header), &credentials, sizeof credentials);
                }
            }
            const ssize_t sent = sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return Progress::wouldBlock;
                // Another process's credentials need privileges (root has
                // them); without, the proxy's own go with the frame.
                if (errno == EPERM && frame.credentials && !direction.ownCredentials) {
                    direction.ownCredentials = true;
                    continue;
                }
                return Progress::failed;
            }
            // After the first successful send, even a partial one, the kernel has passed the
            // descriptors on. Closing our copies and dropping the credentials keeps the rest of
            // the frame from carrying them again.
            if (frame.sent == 0) {
                frame.closeDescriptors(); // the receiver has its own now
                frame.credentials.reset();
            }
            frame.sent += std::size_t(sent);
        }
        // Subtracts the whole frame, matching push.
        direction.queued -= frame.bytes.size();
        direction.queue.pop_front();
    }
    return Progress::frame;
}

// SO_PASSCRED makes the kernel attach the sender's credentials to received messages. Its result is
// not checked.
void enableCredentials(int socket)
{
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
}

// The path plus its terminating null must fit in sun_path: a path as long as sun_path throws.
sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("sound proxy: socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

} // namespace

// The relay's own state: touched by the relay thread alone.
struct FreezingSoundProxy::Relay {
    // One relayed client: client is the accepted socket and upstream the proxy's own connection to
    // the server. closing marks it for removal at the end of a poll round.
    struct Connection {
        // From reportConnection, so numbering starts at 1.
        int number = 0;
        int client = -1;
        int upstream = -1;
        Direction toServer; // read from the client
        Direction toClient; // read from the server
        bool closing = false;
    };

    FreezingSoundProxy& proxy;
    std::vector<std::unique_ptr<Connection>> connections;
    // These clients are counted in connections() but never connected upstream, and are closed only
    // by closeAll.
    std::vector<int> held; // accepted once frozen: never read, never written
    bool frozen = false;

    explicit Relay(FreezingSoundProxy& owner) : proxy(owner) {}

    ~Relay() { closeAll(); }

    void closeAll()
    {
        for (const auto& connection : connections) {
            close(connection->client);
            close(connection->upstream);
        }
        connections.clear();
        for (const int socket : held)
            close(socket);
        held.clear();
    }

    // Only the first freeze counts; reportFrozen also ignores a second one.
    void freezeAt(Point point, int connection)
    {
        if (frozen)
            return;
        frozen = true;
        proxy.reportFrozen(point, connection);
    }

    // Accepts until accept4 fails; on this non-blocking socket that normally means no client is
    // left pending. The number is taken before the frozen check, so held clients are numbered too.
    void accept()
    {
        for (;;) {
            const int client = accept4(proxy.m_listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int number = proxy.reportConnection();
            enableCredentials(client);
            if (frozen) {
                held.push_back(client);
                continue;
            }
            const int upstream = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            // The upstream path was checked in the constructor, so this does not throw here.
            const sockaddr_un address = addressOf(proxy.m_upstream);
            if (upstream >= 0)
                enableCredentials(upstream);
            if (upstream < 0 || connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                // A unix socket connects at once or not at all (a full
                // backlog): the client finds its server gone.
                std::fprintf(stderr, "sound proxy: cannot reach %s: %s\n", proxy.m_upstream.c_str(),
                             std::strerror(errno));
                if (upstream >= 0)
                    close(upstream);
                close(client);
                continue;
            }
            auto connection = std::make_unique<Connection>();
            connection->number = number;
            connection->client = client;
            connection->upstream = upstream;
            connections.push_back(std::move(connection));
        }
    }

    // What a frame from the client does: relayed, held (the freeze), or
    // relayed and then the freeze.
    void fromClient(Connection& connection, Frame frame)
    {
        // The command is reported before the frame is dropped, with relayed = !hold. For
        // afterHandshake, every frame other than AUTH or SET_CLIENT_NAME control commands is held,
        // audio and non-command frames included. For writing, the first audio frame is still
        // queued and the freeze then stops further reads.
        const auto command = frame.command();
        bool hold = false;
        bool freezeAfter = false;
        switch (proxy.m_point) {
        case Point::beforeHandshake:
            hold = true;
            break;
        case Point::afterHandshake:
            hold = !command || (command->first != commandAuth && command->first != commandSetClientName);
            break;
        case Point::creatingStream:
            hold = command && command->first == commandCreatePlaybackStream;
            break;
        case Point::writing:
            freezeAfter = frame.isAudio();
            break;
        case Point::draining:
            hold = command && command->first == commandDrainPlaybackStream;
            break;
        case Point::never:
        case Point::asked:
            break;
        }
        if (command)
            proxy.reportCommand({connection.number, true, command->first, command->second, !hold});
        if (hold) {
            freezeAt(proxy.m_point, connection.number);
            // The dropped frame's destructor closes any descriptors it carried.
            return; // the frame, and what came with it, goes nowhere
        }
        // Counts payload bytes only; held audio is never counted.
        if (frame.isAudio())
            proxy.reportAudio(frame.length());
        connection.toServer.push(std::move(frame));
        if (freezeAfter)
            freezeAt(proxy.m_point, connection.number);
    }

    // Server frames are always relayed and never cause a freeze.
    void fromServer(Connection& connection, Frame frame)
    {
        if (const auto command = frame.command())
            proxy.reportCommand({connection.number, false, command->first, command->second, true});
        connection.toClient.push(std::move(frame));
    }

    // Reads whole frames from one side while there are any and the proxy
    // is not frozen; false when the side closed or failed.
    bool readFrom(Connection& connection, bool client)
    {
        // Reading stops once the outgoing queue reaches kMostQueued, so a slow receiver throttles
        // its sender. Closed and failed both return false.
        const int socket = client ? connection.client : connection.upstream;
        Direction& direction = client ? connection.toServer : connection.toClient;
        while (!frozen && direction.queued < kMostQueued) {
            // Checked between frames, so a requested freeze stops a burst partway through.
            // Connection 0 means the freeze is not tied to any connection.
            if (proxy.m_freezeAsked.load()) {
                freezeAt(Point::asked, 0);
                break;
            }
            const Progress progress = readFrame(socket, direction);
            if (progress == Progress::wouldBlock)
                break;
            if (progress != Progress::frame)
                return false;
            if (client)
                fromClient(connection, takeFrame(direction));
            else
                fromServer(connection, takeFrame(direction));
        }
        return true;
    }

    // Writes what waits for one side; false when that side failed.
    bool writeTo(Connection& connection, bool client)
    {
        const int socket = client ? connection.client : connection.upstream;
        Direction& direction = client ? connection.toClient : connection.toServer;
        if (direction.queue.empty())
            return true;
        // On failure the unsendable queue is dropped; wouldBlock leaves it for the next POLLOUT.
        if (writeQueued(socket, direction) == Progress::failed) {
            direction.clear();
            return false;
        }
        return true;
    }

    // Each round checks end, then release, then a freeze request. End returns with every socket
    // open, and the Relay destructor closes them. Release closes the connections and the listening
    // socket and removes the socket file before returning, so the proxy relays nothing afterwards.
    void run()
    {
        std::vector<pollfd> watched;
        for (;;) {
            if (proxy.m_endAsked.load())
                return;
            if (proxy.m_releaseAsked.load()) {
                closeAll();
                close(proxy.m_listening);
                // Set to -1 so that the destructor, which runs after the join, does not close the
                // socket again.
                proxy.m_listening = -1;
                unlink(proxy.socketPath().c_str());
                return;
            }
            if (proxy.m_freezeAsked.load())
                freezeAt(Point::asked, 0);

            watched.clear();
            // Index 0 is the eventfd and index 1 the listener; each connection then gets two
            // entries, client and upstream, in connection order. The loop below depends on this
            // layout.
            watched.push_back({proxy.m_wake, POLLIN, 0});
            watched.push_back({proxy.m_listening, POLLIN, 0});
            for (const auto& connection : connections) {
                short client = 0;
                short upstream = 0;
                // Once frozen nothing is read any more; frames that had
                // passed before still go out.
                if (!frozen) {
                    if (connection->toServer.queued < kMostQueued)
                        client |= POLLIN;
                    if (connection->toClient.queued < kMostQueued)
                        upstream |= POLLIN;
                }
                if (!connection->toClient.queue.empty())
                    client |= POLLOUT;
                if (!connection->toServer.queue.empty())
                    upstream |= POLLOUT;
                // A negative descriptor makes poll ignore the entry while keeping the pairs at
                // fixed indices.
                watched.push_back({client ? connection->client : -1, client, 0});
                watched.push_back({upstream ? connection->upstream : -1, upstream, 0});
            }
            // Woken by the sockets or by the eventfd; the time-out only
            // keeps the wait from being endless should a wake-up be lost.
            if (poll(watched.data(), watched.size(), 1000) < 0) {
                if (errno == EINTR)
                    continue;
                std::perror("sound proxy: poll");
                return;
            }
            if (watched[0].revents) {
                // Reading the eventfd resets its counter, so poll does not keep returning at once.
                std::uint64_t count = 0;
                if (read(proxy.m_wake, &count, sizeof count) < 0 && errno != EAGAIN)
                    std::perror("sound proxy: cannot read its wake-up");
            }
            if (watched[1].revents & POLLIN)
                accept();
            // Connections accepted in this round have no entries yet, hence the bound on
            // watched.size().
            for (std::size_t i = 0; i < connections.size() && 2 + 2 * i + 1 < watched.size(); ++i) {
                Connection& connection = *connections[i];
                const short client = watched[2 + 2 * i].revents;
                const short upstream = watched[2 + 2 * i + 1].revents;
                bool alive = true;
                // POLLHUP and POLLERR also lead to a read, so recvmsg reports the close or the
                // error.
                if (client & (POLLIN | POLLHUP | POLLERR))
                    alive = readFrom(connection, true) && alive;
                if (upstream & (POLLIN | POLLHUP | POLLERR))
                    alive = readFrom(connection, false) && alive;
                // Whatever was read goes out at once where it can.
                const bool written = writeTo(connection, false) && writeTo(connection, true);
                if (frozen)
                    continue; // every socket stays open, whatever its peer does
                if (!alive || !written)
                    connection.closing = true;
            }
            // Removal happens after the loop so that connection indices match the watched entries
            // during it.
            for (auto connection = connections.begin(); connection != connections.end();) {
                if ((*connection)->closing) {
                    close((*connection)->client);
                    close((*connection)->upstream);
                    connection = connections.erase(connection);
                } else {
                    ++connection;
                }
            }
        }
    }
};

// These strings are exactly what pointNamed matches; "?" is returned only for a value outside the
// enum.
const char* FreezingSoundProxy::name(Point point)
{
    switch (point) {
    case Point::never:
        return "never";
    case Point::beforeHandshake:
        return "before-handshake";
    case Point::afterHandshake:
        return "after-handshake";
    case Point::creatingStream:
        return "creating-stream";
    case Point::writing:
        return "writing";
    case Point::draining:
        return "draining";
    case Point::asked:
        return "asked";
    }
    return "?";
}

// Exact, case-sensitive match against name(); an unknown name gives nullopt.
std::optional<FreezingSoundProxy::Point> FreezingSoundProxy::pointNamed(std::string_view name)
{
    for (const Point point : {Point::never, Point::beforeHandshake, Point::afterHandshake, Point::creatingStream,
                              Point::writing, Point::draining, Point::asked})
        if (name == FreezingSoundProxy::name(point))
            return point;
    return std::nullopt;
}

// Any number not listed comes back as "command N".
std::string FreezingSoundProxy::commandName(std::uint32_t command)
{
    // The points' commands, and what libpulse and the daemon were seen to
    // send besides (paplay, pacat, Qt's audio layer), for the logs.
    switch (command) {
    case commandError:
        return "ERROR";
    case commandReply:
        return "REPLY";
    case commandCreatePlaybackStream:
        return "CREATE_PLAYBACK_STREAM";
    case commandDeletePlaybackStream:
        return "DELETE_PLAYBACK_STREAM";
    case commandAuth:
        return "AUTH";
    case commandSetClientName:
        return "SET_CLIENT_NAME";
    case commandDrainPlaybackStream:
        return "DRAIN_PLAYBACK_STREAM";
    case commandRequest:
        return "REQUEST";
    case 14:
        return "GET_PLAYBACK_LATENCY";
    case 20:
        return "GET_SERVER_INFO";
    case 21:
        return "GET_SINK_INFO";
    case 22:
        return "GET_SINK_INFO_LIST";
    case 24:
        return "GET_SOURCE_INFO_LIST";
    case 35:
        return "SUBSCRIBE";
    case 63:
        return "UNDERFLOW";
    case 66:
        return "SUBSCRIBE_EVENT";
    case commandStarted:
        return "STARTED";
    }
    return "command " + std::to_string(command);
}

// Each entry is the connection number, '>' for client to server or '<' for server to client, and
// the command name, as in "1> AUTH tag 0; 1< REPLY tag 0". "(held)" marks frames that were not
// relayed.
std::string FreezingSoundProxy::describe(const std::vector<SeenCommand>& commands)
{
    std::string text;
    for (const SeenCommand& seen : commands) {
        if (!text.empty())
            text += "; ";
        text += std::to_string(seen.connection) + (seen.fromClient ? "> " : "< ") + commandName(seen.command);
        if (seen.tag != 0xFFFFFFFF) // a reply's tag; the server's own messages have none
            text += " tag " + std::to_string(seen.tag);
        if (!seen.relayed)
            text += " (held)";
    }
    return text;
}

// Validates the upstream path, binds and listens, makes the eventfd, and only then starts the
// thread, so the relay never sees a half-built proxy. On any throw, whatever was opened is closed
// and the folder removed before rethrowing.
FreezingSoundProxy::FreezingSoundProxy(std::string upstreamSocketPath, Point freezeAt)
    : m_upstream(std::move(upstreamSocketPath))
    , m_point(freezeAt)
    , m_folder(makeTemporaryFolder("sound-proxy"))
{
    try {
        addressOf(m_upstream); // fails now, not at the first client, when too long
        const sockaddr_un address = addressOf(socketPath());
        m_listening = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_listening >= 0)
            enableCredentials(m_listening); // accepted sockets start with it
        if (m_listening < 0 || bind(m_listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || listen(m_listening, 64) != 0)
            throw std::runtime_error("sound proxy: cannot listen on " + socketPath() + ": " + std::strerror(errno));
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0)
            throw std::runtime_error(std::string("sound proxy: cannot make an eventfd: ") + std::strerror(errno));
        m_thread = std::thread([this] {
            // Not a name of the library's threads, which the tests count.
            pthread_setname_np(pthread_self(), "sound-proxy");
            Relay relay(*this);
            relay.run();
        });
    } catch (...) {
        if (m_listening >= 0)
            close(m_listening);
        if (m_wake >= 0)
            close(m_wake);
        removeFolder(m_folder);
        throw;
    }
}

// The thread is joined before the sockets it polls are closed. m_listening is already -1 if
// release ran.
FreezingSoundProxy::~FreezingSoundProxy()
{
    m_endAsked = true;
    wake();
    m_thread.join();
    if (m_listening >= 0)
        close(m_listening);
    close(m_wake);
    removeFolder(m_folder);
}

// Each write adds 1 to the eventfd counter; any nonzero count wakes the relay's poll.
void FreezingSoundProxy::wake()
{
    const std::uint64_t one = 1;
    if (write(m_wake, &one, sizeof one) != sizeof one)
        std::perror("sound proxy: cannot wake the relay");
}

// The relay notices at the top of its loop or between frames in readFrom, and freezes at
// Point::asked with connection 0.
void FreezingSoundProxy::freeze()
{
    m_freezeAsked = true;
    wake();
}

// Final: the relay thread closes everything and returns, so no relaying resumes after this.
void FreezingSoundProxy::release()
{
    m_releaseAsked = true;
    wake();
}

// Keeps the first freeze only. Waiters are notified after the lock is released.
void FreezingSoundProxy::reportFrozen(Point point, int connection)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_frozen)
            return;
        m_frozen = Freeze{point, std::chrono::steady_clock::now(), connection};
    }
    m_changed.notify_all();
}

void FreezingSoundProxy::reportCommand(const SeenCommand& command)
{
    // A server that plays asks for more every few milliseconds: a proxy
    // that runs for hours keeps the start of it.
    constexpr std::size_t kMostCommands = 100000;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_commands.size() < kMostCommands)
        m_commands.push_back(command);
}

// Pre-increment makes the first connection 1, which leaves 0 free for an asked freeze.
int FreezingSoundProxy::reportConnection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ++m_connections;
}

void FreezingSoundProxy::reportAudio(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_audioBytes += bytes;
}

std::optional<FreezingSoundProxy::Freeze> FreezingSoundProxy::frozen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frozen;
}

// Returns true at once if already frozen and false on timeout; the predicate also guards against
// spurious wake-ups.
bool FreezingSoundProxy::waitUntilFrozen(std::chrono::milliseconds bound) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, bound, [this] { return m_frozen.has_value(); });
}

// Looks only at server-to-client commands, and only among those recorded.
bool FreezingSoundProxy::serverSent(std::uint32_t command) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_commands.begin(), m_commands.end(),
                       [command](const SeenCommand& seen) { return !seen.fromClient && seen.command == command; });
}

int FreezingSoundProxy::connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

// The sum of payload lengths of client audio frames that were relayed.
std::uint64_t FreezingSoundProxy::audioBytesFromClients() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_audioBytes;
}

std::vector<FreezingSoundProxy::SeenCommand> FreezingSoundProxy::commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

} // namespace vorq::test
