#pragma once
// Runs a helper program of the tests as a child process under a watchdog.
//
//   const ChildProcessRun run = runChildProcess(program, {"row"}, FlowHarness::scaledTimeout(60000));
//   EXPECT_TRUE(run.endedNormally()) << run.report();
//
// The child runs headless (QT_QPA_PLATFORM=offscreen) with the rest of the
// test's environment. One that has not ended within the time given is killed
// and counts as hung. Its output is read while it runs, so a talkative child
// never blocks on a full pipe.
//
// Thread safety: call it from one thread at a time per child; it waits on
// the calling thread and needs no event loop.

#include <QString>
#include <QStringList>

#include <string>

namespace vorq::test {

struct ChildProcessRun {
    bool started = false;
    bool hung = false;    // still running when the time was up; killed
    bool crashed = false; // ended by a signal
    int exitCode = -1;    // meaningful when it ended normally
    QString standardOutput;
    QString standardError;

    // Ended on its own, not by a signal.
    bool endedNormally() const { return started && !hung && !crashed; }
    // How it ended and everything it wrote, for a failure message.
    std::string report() const;
};

ChildProcessRun runChildProcess(const QString& program, const QStringList& arguments, int timeoutMs);

} // namespace vorq::test
