#pragma once
// The head-turn challenge's progress: face the camera, turn the head in the
// first direction, face forward again, second direction, forward, third
// direction, forward, and the final photo.
//
// One machine exists per adopted challenge; it copies the challenge's three
// directions and keeps no reference to the challenge.
//
// Thread safety: none; the liveness analysis uses it on the main queue only.

#include "models/ChallengeObject.h"

namespace vorq {

class FaceLivenessStateMachine {
public:
    // In the order the challenge goes through them.
    enum class State {
        StartFaceCenter,
        FirstChallenge,
        MiddleFaceCenter,
        SecondChallenge,
        SecondMiddleFaceCenter,
        ThirdChallenge,
        FinalFaceCenter,
        CaptureImage,
    };

    // Starts at StartFaceCenter with the challenge's three directions.
    explicit FaceLivenessStateMachine(const ChallengeObject& challenge);

    // The direction asked for in a turn state (FirstChallenge,
    // SecondChallenge, ThirdChallenge). Other states are never asked about;
    // they answer the first direction.
    ChallengeStep getActualChallenge(State state) const;

    // Moves to the following state and answers it; CaptureImage stays.
    State nextState();

    State ActualState;
    ChallengeStep FirstChallenge;
    ChallengeStep SecondChallenge;
    ChallengeStep ThirdChallenge;
};

// Whether the state asks the user to face the camera (the four centring
// states) or to turn the head (the three challenge states).
bool isCenteringState(FaceLivenessStateMachine::State state);
bool isTurnState(FaceLivenessStateMachine::State state);

} // namespace vorq
