// A sound server that hangs mid-conversation, for manual runs and
// measurements: starts a private PulseAudio daemon (see PulseDaemon), puts a
// FreezingSoundProxy in front of its srbchannel=false socket, and prints on
// its first line what a client needs to reach the proxy:
//
//   PULSE_SERVER=unix:/tmp/.../native PULSE_CLIENTCONFIG=... PULSE_COOKIE=... PULSE_RUNTIME_PATH=/tmp/.../runtime
//
// (paste it before a command: `env <line> paplay some.wav`). Then it freezes
// at the point named, or N ms after the first connection, prints each
// connection and the freeze as they happen, and runs until SIGINT or
// SIGTERM, which end it cleanly (exit code 0).
//
//   frozen_sound_proxy [--point NAME | --freeze-after-ms N] [--rate HZ] [--channels N]
//
// Points: never (the default), before-handshake, after-handshake,
// creating-stream, writing, draining. The null sink plays s16le at the rate
// and channel count given (22050 Hz mono, the prompts' format, by default).
#include "support/FreezingSoundProxy.h"
#include "support/PulseClientEnvironment.h"
#include "support/PulseDaemon.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>
#include <string>

using namespace vorq::test;

namespace {

[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--point NAME | --freeze-after-ms N] [--rate HZ] [--channels N]\n"
                 "points: never before-handshake after-handshake creating-stream writing draining\n",
                 program);
    std::exit(2);
}

long long millisecondsSince(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    FreezingSoundProxy::Point point = FreezingSoundProxy::Point::never;
    std::optional<long> freezeAfterMs;
    PulseDaemon::Options options;
    options.rate = 22050;
    options.channels = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i + 1 >= argc)
            usage(argv[0]);
        const std::string value = argv[++i];
        if (argument == "--point") {
            const auto named = FreezingSoundProxy::pointNamed(value);
            if (!named || *named == FreezingSoundProxy::Point::asked)
                usage(argv[0]);
            point = *named;
        } else if (argument == "--freeze-after-ms") {
            freezeAfterMs = std::strtol(value.c_str(), nullptr, 10);
        } else if (argument == "--rate") {
            options.rate = std::atoi(value.c_str());
        } else if (argument == "--channels") {
            options.channels = std::atoi(value.c_str());
        } else {
            usage(argv[0]);
        }
    }
    if (freezeAfterMs && point != FreezingSoundProxy::Point::never)
        usage(argv[0]);

    // The signals that end the program are taken by the main thread alone,
    // below: blocked before any thread starts, so every thread inherits it.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    try {
        PulseDaemon daemon(options);
        FreezingSoundProxy proxy(daemon.socketPath(PulseDaemon::Socket::plain), point);
        PulseClientEnvironment clients(proxy.socketPath());
        std::printf("%s\n", clients.shellLine().c_str());
        std::printf("daemon: pid %d, sink %s (s16le, %d Hz, %d channels), log in %s/daemon.log; freezing %s\n",
                    int(daemon.pid()), daemon.sinkName().c_str(), daemon.rate(), daemon.channels(),
                    daemon.folder().c_str(),
                    freezeAfterMs ? ("after " + std::to_string(*freezeAfterMs) + " ms").c_str()
                                  : FreezingSoundProxy::name(point));
        std::fflush(stdout);

        const auto started = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> firstConnection;
        int connections = 0;
        bool reported = false;
        for (;;) {
            const timespec tick{0, 50 * 1000 * 1000};
            const int signal = sigtimedwait(&ending, nullptr, &tick);
            if (signal == SIGINT || signal == SIGTERM) {
                std::printf("ending on signal %d; every command seen (> from a client, < from the server): %s\n",
                            signal, FreezingSoundProxy::describe(proxy.commands()).c_str());
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            for (; connections < proxy.connections(); ++connections) {
                if (!firstConnection)
                    firstConnection = now;
                std::printf("connection %d, %lld ms after the start\n", connections + 1, millisecondsSince(started, now));
            }
            if (freezeAfterMs && firstConnection && millisecondsSince(*firstConnection, now) >= *freezeAfterMs)
                proxy.freeze();
            if (const auto frozen = proxy.frozen(); frozen && !reported) {
                reported = true;
                std::printf("frozen at %s, connection %d, %lld ms after the first connection; commands: %s\n",
                            FreezingSoundProxy::name(frozen->point), frozen->connection,
                            firstConnection ? millisecondsSince(*firstConnection, frozen->at) : 0LL,
                            FreezingSoundProxy::describe(proxy.commands()).c_str());
            }
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "frozen_sound_proxy: %s\n", error.what());
        return 1;
    }
    std::printf("ended\n");
    return 0;
}
