// The device providers (accessibility, orientation, settings page) and the
// shared audio session: desktop defaults that make sense on Linux, doubles
// that tests install and remove, and audio-session calls that fail with a
// readable error and leave the state as it was.

#include "platform/audio/AudioSession.h"
#include "platform/device/Accessibility.h"
#include "platform/device/ApplicationSettings.h"
#include "platform/device/Orientation.h"
#include "platform/dispatch/DispatchQueue.h"
#include "support/AudioSessionDouble.h"
#include "support/DeviceDoubles.h"

#include <gtest/gtest.h>

using namespace vorq;

namespace {

// Runs the desktop checks before and after a scope that installs doubles, so the doubles must take
// over while they live and the defaults must come back once the scope ends.
TEST(DeviceProvidersTest, desktopDefaultsAndDoublesThatComeAndGo)
{
    // The defaults with no doubles installed: every accessibility flag off, both orientations
    // portrait, and a settings URL that parses but cannot be opened.
    const auto desktop = [] {
        EXPECT_FALSE(isBoldTextEnabled());
        EXPECT_FALSE(isReduceMotionEnabled());
        EXPECT_FALSE(darkerSystemColorsEnabled());
        EXPECT_FALSE(isReduceTransparencyEnabled());
        EXPECT_EQ(deviceOrientation(), DeviceOrientation::portrait);
        EXPECT_EQ(interfaceOrientation(), InterfaceOrientation::portrait);
        const QUrl settings(openSettingsURLString());
        EXPECT_TRUE(settings.isValid());
        EXPECT_FALSE(canOpenURL(settings)); // the camera screen then prints its line
    };
    desktop();
    {
        // Leaving this scope must remove every double again, which the second desktop() call
        // checks.
        test::ScopedDeviceDoubles doubles;
        struct Case {
            AccessibilitySettings settings;
            bool bold, motion, darker, transparency;
        };
        // Each case sets exactly one flag through a designated initializer and leaves the others
        // at their defaults, so each query must read only its own flag; for example reduceMotion
        // alone gives false, true, false, false.
        const Case cases[] = {
            {{.boldText = true}, true, false, false, false},
            {{.reduceMotion = true}, false, true, false, false},
            {{.darkerSystemColors = true}, false, false, true, false},
            {{.reduceTransparency = true}, false, false, false, true},
        };
        for (const Case& c : cases) {
            doubles.accessibility->setSettings(c.settings);
            EXPECT_EQ(isBoldTextEnabled(), c.bold);
            EXPECT_EQ(isReduceMotionEnabled(), c.motion);
            EXPECT_EQ(darkerSystemColorsEnabled(), c.darker);
            EXPECT_EQ(isReduceTransparencyEnabled(), c.transparency);
        }

        doubles.deviceOrientation->setOrientation(DeviceOrientation::faceUp);
        doubles.interfaceOrientation->setOrientation(InterfaceOrientation::landscapeRight);
        // The device orientation is read on the frame queue.
        DeviceOrientation seen = DeviceOrientation::unknown;
        // sync blocks until the read on the frames queue has finished, so seen is written before
        // the check below reads it.
        DispatchQueue::serial(QStringLiteral("frames"))->sync([&] { seen = deviceOrientation(); });
        EXPECT_EQ(seen, DeviceOrientation::faceUp);
        EXPECT_EQ(interfaceOrientation(), InterfaceOrientation::landscapeRight);
        // The interface orientation was read above on this thread, and the double must have seen
        // every such read on the GUI thread.
        EXPECT_TRUE(doubles.interfaceOrientation->allReadsOnGuiThread());

        const QUrl settings(openSettingsURLString());
        // ASSERT rather than EXPECT, because openURL below relies on the double answering yes
        // before setCanOpen(false).
        ASSERT_TRUE(canOpenURL(settings));
        openURL(settings);
        EXPECT_EQ(doubles.urlOpener->openedURLs(), QList<QUrl>{settings});
        doubles.urlOpener->setCanOpen(false);
        EXPECT_FALSE(canOpenURL(settings));
        // Two asks come from the canOpenURL calls before and after setCanOpen(false); openURL adds
        // nothing to this list.
        EXPECT_EQ(doubles.urlOpener->askedURLs().size(), 2);
    }
    desktop();
}

// Every listed orientation's name must parse back to the same value, and the streamed name labels
// the value that fails.
TEST(DeviceProvidersTest, orientationNamesRoundTrip)
{
    for (auto o : {DeviceOrientation::unknown, DeviceOrientation::portrait, DeviceOrientation::portraitUpsideDown,
                   DeviceOrientation::landscapeLeft, DeviceOrientation::landscapeRight, DeviceOrientation::faceUp,
                   DeviceOrientation::faceDown})
        EXPECT_EQ(deviceOrientationFromString(toString(o)), o) << toString(o).toStdString();
    for (auto o : {InterfaceOrientation::unknown, InterfaceOrientation::portrait, InterfaceOrientation::portraitUpsideDown,
                   InterfaceOrientation::landscapeLeft, InterfaceOrientation::landscapeRight})
        EXPECT_EQ(interfaceOrientationFromString(toString(o)), o) << toString(o).toStdString();
    // A name that matches no orientation gives an empty optional, not unknown.
    EXPECT_FALSE(deviceOrientationFromString(QStringLiteral("sideways")).has_value());
}

TEST(AudioSessionTest, theDesktopSessionRecordsTheCallsInOrderAndTakesTheirState)
{
    // Clears any instance left from elsewhere so the one installed next is the one sharedInstance
    // returns.
    AudioSession::setSharedInstance(nullptr);
    auto desktop = std::make_shared<AudioSession>();
    AudioSession::setSharedInstance(desktop);
    auto session = AudioSession::sharedInstance();
    ASSERT_EQ(session, desktop);
    session->setCategory(AudioSessionCategory::playback);
    session->setCategory(AudioSessionCategory::playback, AudioSessionCategoryOptions::mixWithOthers);
    session->setActive(true, AudioSessionSetActiveOptions::none);

    QStringList calls;
    for (const auto& call : session->calls()) {
        calls.append(call.toString());
        EXPECT_TRUE(call.succeeded);
    }
    // A call without options prints the category alone, and one with options prints them after it,
    // so the two setCategory calls read differently.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("setCategory(playback)"),
                                  QStringLiteral("setCategory(playback, mixWithOthers)"),
                                  QStringLiteral("setActive(true, none)")}));
    // The state is the last call's: the second setCategory's mixWithOthers takes the place of the
    // first call's default options.
    EXPECT_EQ(session->category(), AudioSessionCategory::playback);
    EXPECT_EQ(session->categoryOptions(), AudioSessionCategoryOptions::mixWithOthers);
    EXPECT_TRUE(session->isActive());
    AudioSession::setSharedInstance(nullptr);
    // Once cleared, sharedInstance must hand back some other session, not the one installed here.
    EXPECT_NE(AudioSession::sharedInstance(), desktop);
}

// For each case one kind of call is made to fail and the calls run in the screen's order. The run
// must stop at that call, surface its message and keep the state that the earlier calls set.
TEST(AudioSessionTest, aFailedCallThrowsItsReadableErrorAndChangesNothing)
{
    using Kind = AudioSession::Call::Kind;
    struct Case {
        Kind failing;
        int succeededBefore; // calls of the screen's order that go through first
    };
    // succeededBefore is the failing call's position; for example a failing setActive lets both
    // setCategory calls through, giving 2.
    for (const Case& c : {Case{Kind::setCategory, 0}, Case{Kind::setCategoryWithOptions, 1}, Case{Kind::setActive, 2}}) {
        SCOPED_TRACE(int(c.failing));
        auto session = std::make_shared<test::AudioSessionDouble>();
        AudioSession::setSharedInstance(session);
        // The message given here must come back unchanged from description().
        session->failCall(c.failing, QStringLiteral("The operation couldn't be completed. (audio error 561017449.)"));
        int succeeded = 0;
        QString error;
        // The camera screen's order, stopping at the first failure.
        try {
            AudioSession::sharedInstance()->setCategory(AudioSessionCategory::playback);
            ++succeeded;
            AudioSession::sharedInstance()->setCategory(AudioSessionCategory::playback,
                                                        AudioSessionCategoryOptions::mixWithOthers);
            ++succeeded;
            AudioSession::sharedInstance()->setActive(true, AudioSessionSetActiveOptions::none);
            ++succeeded;
        } catch (const AudioSessionError& failure) {
            error = failure.description();
        }
        EXPECT_EQ(succeeded, c.succeededBefore);
        EXPECT_EQ(error, QStringLiteral("The operation couldn't be completed. (audio error 561017449.)"));
        // isActive stays false in every case: setActive is the last call, and when it fails it
        // changes nothing.
        EXPECT_FALSE(session->isActive());
        // The state is the one the calls before the failure left.
        EXPECT_EQ(session->categoryOptions(), c.succeededBefore >= 2 ? AudioSessionCategoryOptions::mixWithOthers
                                                                     : AudioSessionCategoryOptions::none);
        // soloAmbient is a fresh double's category, kept when even the first call fails.
        EXPECT_EQ(session->category(), c.succeededBefore >= 1 ? AudioSessionCategory::playback
                                                              : AudioSessionCategory::soloAmbient);
        const auto calls = session->calls();
        // The failed call is still recorded, as the last entry and marked not succeeded.
        ASSERT_EQ(calls.size(), c.succeededBefore + 1);
        EXPECT_FALSE(calls.back().succeeded);

        // Once the failure is cleared, the same session takes setActive normally.
        session->clearFailure();
        session->setActive(true, AudioSessionSetActiveOptions::none);
        EXPECT_TRUE(session->isActive());
    }
    // Clears the shared instance so no double outlives the test.
    AudioSession::setSharedInstance(nullptr);
}

} // namespace
