// A host application may end at any moment of a run, the way Qt programs
// end: it leaves the event loop and destroys its application object, without
// stopping the library first. Each row runs flow_teardown_host as a child
// process that ends its application at one bad moment; the child must end on
// its own, without a signal, and report that all was well: the application
// ended promptly, every screen and widget was destroyed on the main thread
// and every screen before the application was gone, and none of the
// library's threads was left then (see the host for what each row allows).
// The watchdog waits far longer than the host lets the end take, so a slow
// end is reported by the host, and only a host that never ends is killed.
#include "support/ChildProcess.h"
#include "support/FlowHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace vorq::test;

namespace {

class ApplicationEnds : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(ApplicationEnds, PromptlyAndCleanly)
{
    const ChildProcessRun run = runChildProcess(QStringLiteral(VORQ_FLOW_TEARDOWN_HOST),
                                                {QString::fromLatin1(GetParam())}, FlowHarness::scaledTimeout(60000));
    ASSERT_TRUE(run.endedNormally()) << run.report();
    EXPECT_EQ(run.exitCode, 0) << run.report();
}

INSTANTIATE_TEST_SUITE_P(
    Flow, ApplicationEnds,
    ::testing::Values("analysing-frame", "request-outstanding", "verdict-request-outstanding", "prompt-playing",
                      "audio-server-silent", "sound-server-playing", "sound-server-frozen-before-handshake",
                      "sound-server-frozen-after-handshake", "sound-server-frozen-creating-stream",
                      "sound-server-frozen-writing", "sound-server-frozen-draining", "camera-streaming",
                      "verdict-timer-pending", "success-screen", "flow-dismissed"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        std::string name = info.param;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });
