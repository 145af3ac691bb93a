// The tests' own sound server: a private PulseAudio daemon that answers on
// both its sockets and leaves nothing behind, playback through it (directly
// and through the freezing proxy) recorded sample for sample, and the proxy
// stopping a real client's conversation at each of its points. The clients
// are PulseAudio's own tools (pacat), so what is checked is the support, not
// the library.
#include "support/BackgroundProcess.h"
#include "support/FlowHarness.h"
#include "support/FreezingSoundProxy.h"
#include "support/PulseClientEnvironment.h"
#include "support/PulseDaemon.h"
#include "support/PulseRecorder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace vorq::test;
using Socket = PulseDaemon::Socket;
using Point = FreezingSoundProxy::Point;

namespace {

std::chrono::milliseconds scaled(int ms)
{
    return std::chrono::milliseconds(FlowHarness::scaledTimeout(ms));
}

class TemporaryFolder {
public:
    TemporaryFolder() : m_path(makeTemporaryFolder("sound-server-test")) {}
    ~TemporaryFolder() { removeFolder(m_path); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string readText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// pacat playing the raw samples in `input` (the daemon's format) on its sink,
// through the server at `address`.
std::unique_ptr<BackgroundProcess> startPlayer(const PulseDaemon& daemon, const std::string& address,
                                               const std::string& input, const std::string& messages)
{
    BackgroundProcess::Options options;
    options.arguments = {"pacat",
                         "--playback",
                         "--server=" + address,
                         "--device=" + daemon.sinkName(),
                         "--raw",
                         "--format=s16le",
                         "--rate=" + std::to_string(daemon.rate()),
                         "--channels=" + std::to_string(daemon.channels()),
                         "--client-name=vorq-test-player"};
    for (const auto& [name, value] : daemon.clientVariables(Socket::plain))
        options.environment.emplace_back(name, name == "PULSE_SERVER" ? address : value);
    options.standardInput = input;
    options.standardError = messages;
    return std::make_unique<BackgroundProcess>(std::move(options));
}

std::vector<std::uint32_t> clientCommands(const std::vector<FreezingSoundProxy::SeenCommand>& seen)
{
    std::vector<std::uint32_t> commands;
    for (const auto& command : seen)
        if (command.fromClient)
            commands.push_back(command.command);
    return commands;
}

// Whether the server answered the client's `command` (the first one sent)
// with a reply of the same tag.
bool answered(const std::vector<FreezingSoundProxy::SeenCommand>& seen, std::uint32_t command)
{
    const auto asked = std::find_if(seen.begin(), seen.end(), [command](const auto& each) {
        return each.fromClient && each.command == command && each.relayed;
    });
    return asked != seen.end() && std::any_of(asked, seen.end(), [asked](const auto& each) {
               return !each.fromClient && each.command == FreezingSoundProxy::commandReply && each.tag == asked->tag
                      && each.connection == asked->connection;
           });
}

} // namespace

TEST(PulseDaemon, AnswersOnBothSocketsAndLeavesNothingBehind)
{
    pid_t pid = -1;
    std::string folder;
    {
        PulseDaemon daemon({.rate = 22050, .channels = 1, .sinkName = "prompt_sink"});
        pid = daemon.pid();
        folder = daemon.folder();
        EXPECT_TRUE(daemon.answers(Socket::standard, scaled(5000))) << daemon.log();
        EXPECT_TRUE(daemon.answers(Socket::plain, scaled(5000))) << daemon.log();
        EXPECT_EQ(daemon.playbackStreams(scaled(5000)), 0) << daemon.log();
        // The null sink in the format asked for, so that a stream of that
        // format is neither converted nor resampled.
        EXPECT_NE(daemon.log().find("\"prompt_sink\" with sample spec s16le 1ch 22050Hz"), std::string::npos)
            << daemon.log();
        EXPECT_NE(daemon.log().find("srbchannel=false"), std::string::npos) << daemon.log();
    }
    EXPECT_EQ(kill(pid, 0), -1) << "the daemon still runs";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Every test process has a sound server address where nothing runs, and
// its children inherit it: a test that expects no server never plays on the
// machine's.
TEST(TestProcess, HasNoSoundServerAndItsChildrenNeither)
{
    const char* server = std::getenv("PULSE_SERVER");
    ASSERT_NE(server, nullptr);
    const std::string address = server;
    ASSERT_EQ(address.rfind("unix:", 0), 0u) << address;
    EXPECT_FALSE(std::filesystem::exists(address.substr(5))) << address;

    TemporaryFolder folder;
    BackgroundProcess child({.arguments = {"pactl", "info"},
                             .environment = {{"LC_ALL", "C"}}, // its message as checked below
                             .standardError = folder.file("err.txt")});
    const std::optional<int> ended = child.waitForExit(scaled(10000));
    ASSERT_TRUE(ended) << "pactl still looks for a server";
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) != 0) << BackgroundProcess::describe(ended);
    EXPECT_NE(readText(folder.file("err.txt")).find("Connection failure"), std::string::npos)
        << readText(folder.file("err.txt"));
}

// The search finds the samples only as they were: unchanged, whole, in
// order, and nothing else sounding around them.
TEST(RecordingSearch, FindsOnlyAnUnchangedRun)
{
    const std::vector<std::int16_t> played = distinctSamples(1000, 3);
    std::vector<std::int16_t> recording(500, 0);
    recording.insert(recording.end(), played.begin(), played.end());
    recording.insert(recording.end(), 700, 0);
    ASSERT_EQ(findExactRun(recording, played), std::optional<std::size_t>(500));
    EXPECT_TRUE(silentOutside(recording, 500, played.size()));

    struct Fault {
        const char* what;
        std::function<void(std::vector<std::int16_t>&)> make;
        bool found;       // still found as a run
        bool silentAfter; // and nothing else sounds
    };
    const Fault faults[] = {
        {"one sample changed by one", [](auto& r) { r[900] += 1; }, false, false},
        {"silence inserted midway", [](auto& r) { r.insert(r.begin() + 1000, 10, 0); }, false, false},
        {"one sample dropped", [](auto& r) { r.erase(r.begin() + 1200); }, false, false},
        {"two samples swapped", [](auto& r) { std::swap(r[600], r[601]); }, false, false},
        {"noise before the run", [](auto& r) { r[100] = 5; }, true, false},
        {"the run's start played twice", [](auto& r) { std::copy(r.begin() + 500, r.begin() + 510, r.begin() + 1600); }, true, false},
    };
    for (const Fault& fault : faults) {
        std::vector<std::int16_t> damaged = recording;
        fault.make(damaged);
        const std::optional<std::size_t> at = findExactRun(damaged, played);
        EXPECT_EQ(at.has_value(), fault.found) << fault.what;
        if (at)
            EXPECT_EQ(silentOutside(damaged, *at, played.size()), fault.silentAfter) << fault.what;
    }
}

// ------------------------------------------------------- sample for sample

struct PlaybackCase {
    const char* name;
    Socket socket;
    bool throughProxy;
    int rate;
    int channels;
};

class PlaybackIsRecorded : public ::testing::TestWithParam<PlaybackCase> {};

TEST_P(PlaybackIsRecorded, SampleForSample)
{
    const PlaybackCase& row = GetParam();
    PulseDaemon daemon({.rate = row.rate, .channels = row.channels});
    std::unique_ptr<FreezingSoundProxy> proxy;
    if (row.throughProxy)
        proxy = std::make_unique<FreezingSoundProxy>(daemon.socketPath(row.socket), Point::never);
    TemporaryFolder folder;
    // Half a second of samples that no shift, gap or change leaves alike.
    const std::vector<std::int16_t> samples = distinctSamples(std::size_t(row.rate * row.channels / 2), 7);
    writeRawSamples(folder.file("samples.raw"), samples);

    PulseRecorder recorder(daemon);
    auto player = startPlayer(daemon, proxy ? proxy->serverAddress() : daemon.serverAddress(row.socket),
                              folder.file("samples.raw"), folder.file("pacat.log"));
    const std::optional<int> ended = player->waitForExit(scaled(20000));
    ASSERT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0)
        << "pacat " << BackgroundProcess::describe(ended) << ": " << readText(folder.file("pacat.log"));

    // pacat ends once the server has played the stream out.
    const std::optional<std::size_t> at = recorder.waitForRun(samples, scaled(10000));
    recorder.stop();
    const std::vector<std::int16_t> recording = recorder.samples();
    ASSERT_TRUE(at) << describeSearch(recording, samples) << "\n" << daemon.log();
    EXPECT_TRUE(silentOutside(recording, *at, samples.size())) << describeSearch(recording, samples);

    if (proxy) {
        EXPECT_FALSE(proxy->frozen());
        EXPECT_EQ(proxy->connections(), 1);
        EXPECT_EQ(proxy->audioBytesFromClients(), samples.size() * 2);
        // What pacat says, in the proxy's words: the commands the points
        // look for, in their order, each answered.
        const auto seen = proxy->commands();
        const std::vector<std::uint32_t> sent = clientCommands(seen);
        ASSERT_GE(sent.size(), 4u) << FreezingSoundProxy::describe(seen);
        EXPECT_EQ(sent[0], FreezingSoundProxy::commandAuth) << FreezingSoundProxy::describe(seen);
        EXPECT_EQ(sent[1], FreezingSoundProxy::commandSetClientName) << FreezingSoundProxy::describe(seen);
        EXPECT_EQ(sent[2], FreezingSoundProxy::commandCreatePlaybackStream) << FreezingSoundProxy::describe(seen);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), FreezingSoundProxy::commandDrainPlaybackStream), 1)
            << FreezingSoundProxy::describe(seen);
        for (const std::uint32_t command :
             {FreezingSoundProxy::commandAuth, FreezingSoundProxy::commandSetClientName,
              FreezingSoundProxy::commandCreatePlaybackStream, FreezingSoundProxy::commandDrainPlaybackStream})
            EXPECT_TRUE(answered(seen, command))
                << FreezingSoundProxy::commandName(command) << ": " << FreezingSoundProxy::describe(seen);
        // The server asks for more audio with requests of its own.
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const auto& each) {
            return !each.fromClient && each.command == FreezingSoundProxy::commandRequest;
        })) << FreezingSoundProxy::describe(seen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SoundServer, PlaybackIsRecorded,
    ::testing::Values(PlaybackCase{"standard_socket", Socket::standard, false, 48000, 1},
                      PlaybackCase{"plain_socket_stereo", Socket::plain, false, 44100, 2},
                      PlaybackCase{"proxy_that_never_freezes", Socket::plain, true, 22050, 1}),
    [](const ::testing::TestParamInfo<PlaybackCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- the freezes

struct FreezeCase {
    Point point;
    // The client command the proxy holds there; 0 when none is held.
    std::uint32_t held;
    // Playback streams on the server once frozen.
    int streams;
    // What pacat plays: short enough to be written at once, then drained;
    // long enough for a server to ask for it in parts.
    int milliseconds = 200;
};

class ProxyFreezes : public ::testing::TestWithParam<FreezeCase> {};

TEST_P(ProxyFreezes, AtItsPointAndHoldsTheClientThere)
{
    const FreezeCase& row = GetParam();
    PulseDaemon daemon({.rate = 22050, .channels = 1});
    FreezingSoundProxy proxy(daemon.socketPath(Socket::plain), row.point);
    TemporaryFolder folder;
    const std::vector<std::int16_t> samples = distinctSamples(std::size_t(22050 * row.milliseconds / 1000), 11);
    writeRawSamples(folder.file("samples.raw"), samples);
    auto player = startPlayer(daemon, proxy.serverAddress(), folder.file("samples.raw"), folder.file("pacat.log"));

    if (row.point == Point::asked) {
        const auto deadline = std::chrono::steady_clock::now() + scaled(10000);
        while (proxy.connections() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        proxy.freeze();
    }
    ASSERT_TRUE(proxy.waitUntilFrozen(scaled(10000)))
        << "pacat " << BackgroundProcess::describe(player->waitForExit(std::chrono::milliseconds(0))) << "; "
        << FreezingSoundProxy::describe(proxy.commands()) << "\n" << readText(folder.file("pacat.log"));
    const auto seen = proxy.commands();
    EXPECT_EQ(proxy.frozen()->point, row.point) << FreezingSoundProxy::describe(seen);
    EXPECT_EQ(proxy.frozen()->connection, row.point == Point::asked ? 0 : 1);

    if (row.held != 0) {
        // The held command is the last one seen, and never reached the server.
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(seen.back().fromClient && seen.back().command == row.held && !seen.back().relayed)
            << FreezingSoundProxy::describe(seen);
    }
    if (row.point == Point::afterHandshake) {
        EXPECT_TRUE(answered(seen, FreezingSoundProxy::commandAuth)) << FreezingSoundProxy::describe(seen);
        EXPECT_TRUE(answered(seen, FreezingSoundProxy::commandSetClientName)) << FreezingSoundProxy::describe(seen);
    }
    const std::uint64_t audio = proxy.audioBytesFromClients();
    if (row.point == Point::writing)
        EXPECT_TRUE(audio > 0 && audio < samples.size() * 2) << audio << " bytes relayed";
    else if (row.point != Point::asked)
        EXPECT_EQ(audio, row.point == Point::draining ? samples.size() * 2 : 0u);
    if (row.streams >= 0)
        EXPECT_EQ(daemon.playbackStreams(scaled(5000)), row.streams) << daemon.log();

    // The client waits on its frozen server; nothing more passes.
    EXPECT_FALSE(player->waitForExit(std::chrono::milliseconds(200)))
        << "pacat: " << readText(folder.file("pacat.log"));
    EXPECT_EQ(proxy.commands().size(), seen.size()) << FreezingSoundProxy::describe(proxy.commands());
    EXPECT_EQ(proxy.audioBytesFromClients(), audio);

    // Released, its connection closes, and the client ends with an error.
    proxy.release();
    const std::optional<int> ended = player->waitForExit(scaled(10000));
    EXPECT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) != 0)
        << "pacat " << BackgroundProcess::describe(ended) << ": " << readText(folder.file("pacat.log"));
}

INSTANTIATE_TEST_SUITE_P(
    SoundServer, ProxyFreezes,
    ::testing::Values(FreezeCase{Point::beforeHandshake, FreezingSoundProxy::commandAuth, 0},
                      FreezeCase{Point::afterHandshake, FreezingSoundProxy::commandCreatePlaybackStream, 0},
                      FreezeCase{Point::creatingStream, FreezingSoundProxy::commandCreatePlaybackStream, 0},
                      FreezeCase{Point::writing, 0, 1, 3000},
                      FreezeCase{Point::draining, FreezingSoundProxy::commandDrainPlaybackStream, 1},
                      // Wherever the conversation is when asked: only that it stops.
                      FreezeCase{Point::asked, 0, -1}),
    [](const ::testing::TestParamInfo<FreezeCase>& info) {
        std::string name = FreezingSoundProxy::name(info.param.point);
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// --------------------------------------------------------- the program

// frozen_sound_proxy as a person runs it: the first line says where to
// connect, a client that does is frozen at the point named, and a signal
// ends the program cleanly.
TEST(FrozenSoundProxyProgram, TellsWhereToConnectAndFreezesThere)
{
    TemporaryFolder folder;
    BackgroundProcess program({.arguments = {VORQ_FROZEN_SOUND_PROXY, "--point", "creating-stream"},
                               .standardOutput = folder.file("out.txt"),
                               .standardError = folder.file("err.txt")});
    const auto waitForOutput = [&](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + scaled(15000);
        while (readText(folder.file("out.txt")).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline || !program.running())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    ASSERT_TRUE(waitForOutput("\n")) << readText(folder.file("err.txt"));
    const std::string output = readText(folder.file("out.txt"));
    std::istringstream line(output.substr(0, output.find('\n')));
    BackgroundProcess::Options client;
    client.arguments = {"pacat", "--playback", "--raw"};
    for (std::string variable; line >> variable;) {
        const std::size_t equals = variable.find('=');
        ASSERT_NE(equals, std::string::npos) << output;
        client.environment.emplace_back(variable.substr(0, equals), variable.substr(equals + 1));
    }
    ASSERT_TRUE(std::any_of(client.environment.begin(), client.environment.end(),
                            [](const auto& variable) { return variable.first == "PULSE_SERVER"; }))
        << output;
    client.standardInput = "/dev/zero";
    BackgroundProcess pacat(std::move(client));

    EXPECT_TRUE(waitForOutput("frozen at creating-stream")) << readText(folder.file("out.txt"));
    EXPECT_TRUE(pacat.running());
    const int status = program.stop(scaled(10000), SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << BackgroundProcess::describe(status) << "\n" << readText(folder.file("out.txt"))
        << readText(folder.file("err.txt"));
    EXPECT_TRUE(pacat.waitForExit(scaled(10000))) << "pacat still waits on a proxy that is gone";
}
