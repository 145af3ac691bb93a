// Test entry point: every test runs headless inside a QApplication, so that
// widgets, the main event loop and queued invocations behave as in a host.
//
// Every test process, and every child it starts, has a sound server address
// of its own where no server runs (a socket path that does not exist, in a
// private folder, with spawning off): a test that expects no server never
// plays through the machine's (a desktop's, another job's). A test that
// wants a server brings one (PulseDaemon, SilentAudioServer) and points the
// process there while it runs.
#include "support/PulseClientEnvironment.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // First, before anything may start a thread that reads the environment.
    const std::string noServerFolder = vorq::test::makeTemporaryFolder("no-sound-server");
    int result = 1;
    {
        vorq::test::PulseClientEnvironment noSoundServer(noServerFolder + "/no-server-here");
        noSoundServer.applyToThisProcess();
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    vorq::test::removeFolder(noServerFolder);
    return result;
}
