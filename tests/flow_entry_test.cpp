// The entry controller and its delegate: which first screen a host gets, who
// keeps the controller alive, and which outcome reaches which delegate.
#include "support/FlowDelegate.h"
#include "support/FlowHarness.h"

#include "viewControllers/CapturePictureViewController.h"
#include "viewControllers/OnboardingViewController.h"
#include "viewControllers/SuccessViewController.h"

#include <gtest/gtest.h>

using namespace vorq;
using namespace vorq::test;

namespace {

// `flow` drives the screens, the fake camera and the local service used by each test.
class EntryController : public ::testing::Test {
protected:
    // A manual run from the shutter to the success screen's confirmation.
    void confirmManualRun()
    {
        ASSERT_TRUE(flow.shootAndSend());
        ASSERT_TRUE(flow.waitForTop<SuccessViewController>());
        ASSERT_TRUE(FlowHarness::click(*flow.top(), "nextButton"));
    }

    FlowHarness flow;
};

} // namespace

// In both cases the first configuration argument is false, and the final check confirms that this
// mode makes no service requests.
TEST_F(EntryController, FirstScreenFollowsTheIntroductionSwitchAndIsNewOnEveryCall)
{
    for (const bool introduction : {true, false}) {
        SCOPED_TRACE(introduction ? "with introduction" : "without introduction");
        auto controller = flow.controller(flow.configuration(false, introduction));
        auto first = controller->getViewController();
        auto second = controller->getViewController();
        ASSERT_TRUE(first && second);
        // Each `getViewController` call builds a new first screen rather than returning the
        // earlier one.
        EXPECT_NE(first, second);
        EXPECT_EQ(first->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
        if (introduction) {
            EXPECT_TRUE(std::dynamic_pointer_cast<OnboardingViewController>(first));
        } else {
            EXPECT_TRUE(std::dynamic_pointer_cast<CapturePictureViewController>(first));
        }
    }
    EXPECT_TRUE(flow.service.requests().isEmpty()) << "manual mode asked the service for something";
}

// The challenge request goes out on `getViewController` itself, before the screen's view is
// loaded.
TEST_F(EntryController, LivenessCameraFirstAsksForTheChallengeBeforeAnythingIsShown)
{
    auto controller = flow.controller(flow.configuration(true));
    auto screen = controller->getViewController();
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::Challenge, 1));
    EXPECT_FALSE(screen->isViewLoaded());

    // With the introduction first, the camera screen (and its request) comes
    // with the next button.
    auto withIntroduction = flow.controller(flow.configuration(true, true))->getViewController();
    // The count of 1 is the first controller's request: the introduction screen sends none until
    // its next button is pressed.
    QTest::qWait(200);
    EXPECT_EQ(flow.requests(FaceServiceRoute::Challenge).size(), 1);
}

// The delegate gets exactly one event, naming this controller and delivered on the GUI thread.
TEST_F(EntryController, OutcomesReachAPresentDelegateOnTheGuiThread)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto controller = flow.controller(flow.configuration(false));
    controller->setDelegate(delegate);
    flow.host->present(controller->getViewController(), false);
    confirmManualRun();
    ASSERT_EQ(delegate->events().size(), 1);
    EXPECT_EQ(delegate->events()[0].kind, RecordingDelegate::Event::Kind::finished);
    EXPECT_EQ(delegate->events()[0].controller, controller.get());
    EXPECT_TRUE(delegate->events()[0].onGuiThread);

    // A second flow of the same controller: the camera's back button cancels.
    flow.host->present(controller->getViewController(), false);
    ASSERT_TRUE(flow.waitForTop<CapturePictureViewController>());
    ASSERT_TRUE(FlowHarness::click(*flow.top(), "backButton"));
    ASSERT_EQ(delegate->events().size(), 2);
    EXPECT_EQ(delegate->events()[1].kind, RecordingDelegate::Event::Kind::cancelled);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !flow.top(); }, FlowHarness::scaledTimeout(5000))) << "the camera screen did not leave";
}

// In the released case, the only `shared_ptr` to the delegate ends with the if block. `delegate()`
// is then empty, which shows the controller does not keep the delegate alive.
TEST_F(EntryController, WithoutADelegateOrWithAReleasedOneNothingIsCalledAndTheFlowGoesOn)
{
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "released delegate" : "no delegate");
        auto controller = flow.controller(flow.configuration(false));
        std::weak_ptr<RecordingDelegate> watch;
        if (released) {
            auto delegate = std::make_shared<RecordingDelegate>();
            controller->setDelegate(delegate);
            watch = delegate;
        }
        EXPECT_FALSE(controller->delegate());
        EXPECT_TRUE(watch.expired());
        flow.host->present(controller->getViewController(), false);
        confirmManualRun();
        // With no delegate to report to, the success screen stays on top after confirmation.
        EXPECT_TRUE(flow.topAs<SuccessViewController>()) << "the success screen left without a delegate";
        flow.host->dismissAll(false);
    }
}

// The host's only reference to the controller ends with the inner block, while its flow is still
// on screen.
TEST_F(EntryController, AHostThatDropsTheControllerStillHearsTheOutcome)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    std::weak_ptr<VorqIosFaceRecognitionController> watch;
    {
        auto controller = flow.controller(flow.configuration(false));
        controller->setDelegate(delegate);
        watch = controller;
        flow.host->present(controller->getViewController(), false);
    }
    EXPECT_FALSE(watch.expired()) << "the flow's screens do not keep the controller";
    confirmManualRun();
    ASSERT_EQ(delegate->events().size(), 1);
    EXPECT_EQ(delegate->events()[0].kind, RecordingDelegate::Event::Kind::finished);

    // Once the flow is dismissed, nothing keeps the controller, and it must be freed within the
    // timeout.
    flow.host->dismissAll(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.expired(); }, FlowHarness::scaledTimeout(10000)))
        << "the controller outlived its flow";
}

// Back from the camera returns to the same introduction instance without reporting anything. Back
// from the introduction cancels.
TEST_F(EntryController, BackButtonCancelsOnlyFromTheFirstScreen)
{
    auto delegate = std::make_shared<RecordingDelegate>();
    auto controller = flow.controller(flow.configuration(true, true));
    controller->setDelegate(delegate);
    flow.host->present(controller->getViewController(), false);
    ASSERT_TRUE(flow.waitForTop<OnboardingViewController>());
    auto introduction = flow.top();

    // Introduction, camera, back: the introduction again, nothing reported.
    ASSERT_TRUE(FlowHarness::click(*introduction, "nextButton"));
    ASSERT_TRUE(flow.waitForTop<CapturePictureViewController>());
    ASSERT_TRUE(flow.waitForRequests(FaceServiceRoute::Challenge, 1));
    // Waiting for the stream to start first is what lets the later check show that back actually
    // stopped it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.camera->isStreaming(); }, FlowHarness::scaledTimeout(10000)));
    ASSERT_TRUE(FlowHarness::click(*flow.top(), "backButton"));
    ASSERT_TRUE(flow.waitForTop<OnboardingViewController>());
    EXPECT_EQ(flow.top(), introduction);
    EXPECT_TRUE(delegate->events().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !flow.camera->isStreaming(); }, FlowHarness::scaledTimeout(5000))) << "the back button left the camera on";

    // The introduction's back button cancels.
    ASSERT_TRUE(FlowHarness::click(*introduction, "backButton"));
    ASSERT_EQ(delegate->events().size(), 1);
    EXPECT_EQ(delegate->events()[0].kind, RecordingDelegate::Event::Kind::cancelled);
}
