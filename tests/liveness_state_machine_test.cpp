// The head-turn state machine on its own: order of states, the direction of
// each turn state.
#include "viewControllers/FaceLivenessStateMachine.h"

#include <gtest/gtest.h>

using namespace vorq;
using State = FaceLivenessStateMachine::State;

// The constructor copies the challenge's three directions into FirstChallenge, SecondChallenge and
// ThirdChallenge, and starts in StartFaceCenter, so the user centres the face before any turn.
TEST(FaceLivenessStateMachine, StartsCentringWithTheChallengesDirections)
{
    auto challenge = ChallengeObject::make("k", {"up", "left", "down"});
    ASSERT_TRUE(challenge);
    FaceLivenessStateMachine machine(*challenge);
    EXPECT_EQ(machine.ActualState, State::StartFaceCenter);
    EXPECT_EQ(machine.FirstChallenge, ChallengeStep::up);
    EXPECT_EQ(machine.SecondChallenge, ChallengeStep::left);
    EXPECT_EQ(machine.ThirdChallenge, ChallengeStep::down);
}

// The walk does not depend on the directions, so three equal directions are enough here. Starting
// from StartFaceCenter, seven calls to nextState reach CaptureImage and an eighth call stays
// there. Each call both returns the new state and stores it in ActualState.
TEST(FaceLivenessStateMachine, WalksTheEightStatesInOrderAndStaysAtTheEnd)
{
    auto challenge = ChallengeObject::make("k", {"right", "right", "right"});
    FaceLivenessStateMachine machine(*challenge);
    const State expected[] = {
        State::FirstChallenge, State::MiddleFaceCenter, State::SecondChallenge,
        State::SecondMiddleFaceCenter, State::ThirdChallenge, State::FinalFaceCenter,
        State::CaptureImage, State::CaptureImage,
    };
    for (State next : expected) {
        EXPECT_EQ(machine.nextState(), next);
        EXPECT_EQ(machine.ActualState, next);
    }
}

TEST(FaceLivenessStateMachine, EachTurnStateAsksItsOwnDirection)
{
    auto challenge = ChallengeObject::make("k", {"down", "up", "right"});
    FaceLivenessStateMachine machine(*challenge);
    EXPECT_EQ(machine.getActualChallenge(State::FirstChallenge), ChallengeStep::down);
    EXPECT_EQ(machine.getActualChallenge(State::SecondChallenge), ChallengeStep::up);
    EXPECT_EQ(machine.getActualChallenge(State::ThirdChallenge), ChallengeStep::right);
    // The machine keeps its copy: nothing it does changes the directions.
    machine.nextState();
    EXPECT_EQ(machine.getActualChallenge(State::FirstChallenge), ChallengeStep::down);
}

// The eight states split into four centring states and three turn states, and CaptureImage belongs
// to neither kind. Code that branches on these two predicates must therefore handle the capture
// state on its own.
TEST(FaceLivenessStateMachine, KindsOfStates)
{
    for (State s : {State::StartFaceCenter, State::MiddleFaceCenter, State::SecondMiddleFaceCenter, State::FinalFaceCenter}) {
        EXPECT_TRUE(isCenteringState(s));
        EXPECT_FALSE(isTurnState(s));
    }
    for (State s : {State::FirstChallenge, State::SecondChallenge, State::ThirdChallenge}) {
        EXPECT_TRUE(isTurnState(s));
        EXPECT_FALSE(isCenteringState(s));
    }
    EXPECT_FALSE(isTurnState(State::CaptureImage));
    EXPECT_FALSE(isCenteringState(State::CaptureImage));
}
