#pragma once
// The camera screen's per-frame analysis: face detection on every frame and,
// in liveness mode, the head-turn challenge with its prompts (outline colour,
// instruction text, animated arrow, spoken prompt) and its own requests for a
// new challenge when the face is lost.
//
// Made with create(); the mode is the configuration's activeFaceLiveness at
// that moment. In manual mode the analysis only counts faces: it never
// touches the interface objects, the main queue or the service.
//
// The interface objects: the outline layer and the audio player are shared
// with the camera screen; the text view and the arrow view belong to the
// screen's widget tree, so the analysis only watches them (QPointer) and
// leaves them alone once the screen has deleted them.
//
// Thread safety:
// - execute() runs on the camera screen's serial frame queue, never on the
//   main queue. It runs the face detector there and, in liveness mode, enters
//   the main queue synchronously for livenessStep() and reads its answer
//   there.
// - Every other operation and every field belong to the main queue, except
//   verifyChallenge() (no side effects, any queue) and the two request
//   handlers, which run on the HTTP session's thread and hand their results
//   to the main queue.
// - No locks.

#include "models/ChallengeObject.h"
#include "platform/vision/FaceDetector.h"
#include "viewControllers/FaceLivenessStateMachine.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vorq {

class AudioPlayer;
class ImageView;
class ShapeLayer;
class TextView;
class VorqIosFaceRecognitionConfiguration;

// A liveness-mode analysis asked for without a challenge to judge against.
class ImageAnalysisError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class ImageAnalysis : public std::enable_shared_from_this<ImageAnalysis> {
    struct PrivateTag {};

public:
    // What execute() answers for one frame.
    struct Result {
        // Manual mode: exactly one face was found. Liveness mode: a photo is
        // due on this frame.
        bool captureImage = false;
        // Liveness mode: 0 until the first correct turn, then 1, 2, 3; 4 once
        // the final centring is done.
        std::optional<qint64> step;
        // Liveness mode: the challenge in force.
        std::shared_ptr<ChallengeObject> challenge;
        // Liveness mode: this frame judged a turn a failure.
        std::optional<bool> shouldGenerateNewChallenge;
    };

    // In liveness mode the challenge is adopted; in manual mode it is
    // dropped (the camera screen passes a placeholder). Throws
    // ImageAnalysisError without a configuration, or in liveness mode
    // without a challenge. Call on the main queue.
    static std::shared_ptr<ImageAnalysis> create(std::shared_ptr<ShapeLayer> overlayLayer,
                                                 std::shared_ptr<AudioPlayer> audioPlayer,
                                                 TextView* overlayLabel,
                                                 ImageView* arrow,
                                                 std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
                                                 std::shared_ptr<ChallengeObject> challenge);

    ImageAnalysis(PrivateTag,
                  std::shared_ptr<ShapeLayer> overlayLayer,
                  std::shared_ptr<AudioPlayer> audioPlayer,
                  TextView* overlayLabel,
                  ImageView* arrow,
                  std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
                  std::shared_ptr<ChallengeObject> challenge);

    // One camera frame, on the frame queue. A detector failure prints
    // "Failed to detect faces with error: <description>." and answers false
    // with nothing else, in either mode.
    Result execute(const vision::VisionImage& image, bool isFaceLivenessMode);

    // Asks for the detector that execute() uses, now, and has it load its
    // model on the global queue (FaceDetector::prepare), so that the first
    // frame is answered sooner. Call on the main queue; returns at once.
    static void prepareFaceDetector();

    // Asks the service for a new challenge, unless challengeStatus is
    // pending: it is from the start and from each such request until the
    // next turn frame is judged, so a lost face asks at most once per
    // judged turn.
    void getNewFaceLivenessChallenge();
    // The two handlers of that request, on the HTTP session's thread.
    void onChallengeRequestSuccess(const std::optional<QByteArray>& responseData);
    void onChallengeRequestError(const std::optional<QByteArray>& responseData, std::optional<qint64> statusCode);

    // The challenge of a challenge answer (the analysis's and the camera
    // screen's requests). Throws DecodingError for an answer that does not
    // decode, and for one with fewer than three directions, which leaves
    // turns without a direction to ask. Any thread.
    static std::shared_ptr<ChallengeObject> challengeFromAnswer(const std::optional<QByteArray>& responseData);

    // The head-turn step for one frame's faces (main queue).
    void livenessStep(const std::vector<vision::Face>& faces);
    // success, failure or in_progress for one face against the asked
    // direction. Yaw is judged before pitch.
    ChallengeStatus verifyChallenge(const vision::Face& face, ChallengeStep challengeStep) const;
    // Shows the prompt for one direction: arrow, spoken prompt, text.
    void setupChallenge(ChallengeStep challengeStep);
    // Green outline for a face in view, black for none; the instruction text.
    void overlayUpdate(bool success, const QString& message);

    // The analysis's state (main queue).
    std::shared_ptr<ShapeLayer> OverlayLayer;
    std::shared_ptr<AudioPlayer> audioPlayer;
    QPointer<TextView> OverlayLabel;
    QPointer<ImageView> Arrow;
    bool captureImage = false;
    qint64 faceCounter = 0;
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration;
    std::shared_ptr<ChallengeObject> challenge;
    std::optional<ChallengeStatus> challengeStatus;
    std::shared_ptr<FaceLivenessStateMachine> StateMachine;
    std::optional<qint64> step;
    bool shouldGenerateNewChallenge = false;

private:
    enum class PromptOutcome { played, notFound, playerFailed };
    // Plays the spoken prompt `name` (type "mp3") from the library's bundle
    // through a new player, which replaces audioPlayer. A missing bundle or
    // prompt plays nothing; a player that cannot be made is printed and the
    // old player stays.
    PromptOutcome playPrompt(const QString& name);
    void printLine(const QString& line) const;
    void logLine(const QString& line) const;
};

} // namespace vorq
