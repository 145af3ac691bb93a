/*
 * Walks the liveness challenge as a fixed line of states. nextState advances one step in the
 * enum's order and stops at CaptureImage. getActualChallenge maps the turn states to the three
 * directions copied at construction. The two free functions sort states into centring and turn
 * states for the image analysis.
 */
#include "viewControllers/FaceLivenessStateMachine.h"

namespace vorq {

using State = FaceLivenessStateMachine::State;

FaceLivenessStateMachine::FaceLivenessStateMachine(const ChallengeObject& challenge)
    : ActualState(State::StartFaceCenter)
    , FirstChallenge(challenge.firstChallenge)
    , SecondChallenge(challenge.secondChallenge)
    , ThirdChallenge(challenge.thirdChallenge)
{
}

// Centring states and CaptureImage fall to the default and answer the first direction.
ChallengeStep FaceLivenessStateMachine::getActualChallenge(State state) const
{
    switch (state) {
    case State::SecondChallenge:
        return SecondChallenge;
    case State::ThirdChallenge:
        return ThirdChallenge;
    default:
        return FirstChallenge;
    }
}

// From StartFaceCenter, seven calls reach CaptureImage. Any further call leaves the state
// unchanged and returns CaptureImage.
State FaceLivenessStateMachine::nextState()
{
    switch (ActualState) {
    case State::StartFaceCenter: ActualState = State::FirstChallenge; break;
    case State::FirstChallenge: ActualState = State::MiddleFaceCenter; break;
    case State::MiddleFaceCenter: ActualState = State::SecondChallenge; break;
    case State::SecondChallenge: ActualState = State::SecondMiddleFaceCenter; break;
    case State::SecondMiddleFaceCenter: ActualState = State::ThirdChallenge; break;
    case State::ThirdChallenge: ActualState = State::FinalFaceCenter; break;
    case State::FinalFaceCenter: ActualState = State::CaptureImage; break;
    case State::CaptureImage: break;
    }
    return ActualState;
}

// Together with isTurnState this covers every state except CaptureImage, which is neither a
// centring nor a turn state.
bool isCenteringState(State state)
{
    return state == State::StartFaceCenter || state == State::MiddleFaceCenter
        || state == State::SecondMiddleFaceCenter || state == State::FinalFaceCenter;
}

bool isTurnState(State state)
{
    return state == State::FirstChallenge || state == State::SecondChallenge || state == State::ThirdChallenge;
}

} // namespace vorq
