/*
 * Analyses camera frames for faces and, in liveness mode, runs the head-turn challenge. execute
 * runs the face detector on the caller's thread, then on the main queue clears the per-frame flags
 * and calls livenessStep. livenessStep reads the state machine, counts consecutive one-face
 * frames, judges centring and turns, moves the arrow and overlay, plays prompts, and fills step,
 * captureImage and shouldGenerateNewChallenge into the Result. A lost face asks the service for a
 * new challenge, and its answer replaces the challenge and the state machine on the main queue.
 * While challengeStatus is pending no new request starts; any turn verdict overwrites pending.
 */
#include "viewControllers/ImageAnalysis.h"

#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"
#include "models/FaceReconConfiguration_p.h"
#include "models/JsonCoding.h"
#include "models/ResponseBodies.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextView.h"
#include "utils/FaceRecognitionApiConnector.h"
#include "utils/Utils.h"

#include <QColor>
#include <QUrl>

namespace vorq {

using State = FaceLivenessStateMachine::State;

namespace {

const QString faceForwardText = QStringLiteral("Vire o rosto para frente");
const QString noFaceText = QStringLiteral("Nenhuma face encontrada");

// Enough one-face frames for a centring: more than this many.
constexpr qint64 centringFrames = 5;
// Centred means strictly inside ±5° of yaw and ±10° of pitch. For example, yaw 3 with pitch −8
// counts, while yaw 5 does not.
constexpr double centredYaw = 5.0;
constexpr double centredPitch = 10.0;
// Beyond ±32° of yaw the head is turned to a side.
constexpr double sideTurnYaw = 32.0;
// Pitch above 20° counts as up and below −15° as down, so the two vertical turns need different
// amounts of movement.
constexpr double upTurnPitch = 20.0;
constexpr double downTurnPitch = -15.0;
// Seconds for one cycle of the arrow's two pictures.
constexpr double arrowCycleSeconds = 1.0;

// The arrow image, spoken prompt and instruction text of each direction.
QString resourceName(ChallengeStep direction)
{
    // The same string names the two arrow pictures (name and name + "_fwd") and the mp3 prompt.
    return toString(direction);
}

QString instructionText(ChallengeStep direction)
{
    switch (direction) {
    case ChallengeStep::up: return QStringLiteral("Vire o rosto para cima");
    case ChallengeStep::down: return QStringLiteral("Vire o rosto para baixo");
    case ChallengeStep::right: return QStringLiteral("Vire o rosto para a direita");
    case ChallengeStep::left: return QStringLiteral("Vire o rosto para a esquerda");
    }
    // Reached only for a value outside the four enumerators, which gets an empty text.
    return {};
}

std::optional<ChallengeStep> detectedDirection(const vision::Face& face)
{
    // Yaw first: a head turned far to the side reads a pitch that means
    // nothing.
    if (face.yaw < -sideTurnYaw)
        return ChallengeStep::left;
    // For example, yaw 40 with pitch 25 gives right, because yaw is checked first. Yaw 0 with
    // pitch −20 gives down, and yaw 20 with pitch 0 gives no direction.
    if (face.yaw > sideTurnYaw)
        return ChallengeStep::right;
    if (face.pitch > upTurnPitch)
        return ChallengeStep::up;
    if (face.pitch < downTurnPitch)
        return ChallengeStep::down;
    return std::nullopt;
}

} // namespace

// The analysis is held by a shared_ptr so that the challenge request's closures can keep it alive
// through shared_from_this.
std::shared_ptr<ImageAnalysis> ImageAnalysis::create(std::shared_ptr<ShapeLayer> overlayLayer,
                                                     std::shared_ptr<AudioPlayer> audioPlayer,
                                                     TextView* overlayLabel,
                                                     ImageView* arrow,
                                                     std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
                                                     std::shared_ptr<ChallengeObject> challenge)
{
    return std::make_shared<ImageAnalysis>(PrivateTag{}, std::move(overlayLayer), std::move(audioPlayer),
                                           overlayLabel, arrow, std::move(faceReconConfiguration),
                                           std::move(challenge));
}

ImageAnalysis::ImageAnalysis(PrivateTag,
                             std::shared_ptr<ShapeLayer> overlayLayer,
                             std::shared_ptr<AudioPlayer> audioPlayer,
                             TextView* overlayLabel,
                             ImageView* arrow,
                             std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
                             std::shared_ptr<ChallengeObject> challenge)
    : OverlayLayer(std::move(overlayLayer))
    , audioPlayer(std::move(audioPlayer))
    , OverlayLabel(overlayLabel)
    , Arrow(arrow)
    , faceReconConfiguration(std::move(faceReconConfiguration))
{
    // A null configuration always throws. A configuration without liveness returns early, leaving
    // StateMachine null, so livenessStep does nothing and the challenge argument is ignored.
    if (!this->faceReconConfiguration)
        throw ImageAnalysisError("ImageAnalysis needs the run's configuration; got none");
    if (!fields(*this->faceReconConfiguration).activeFaceLiveness)
        return;
    if (!challenge)
        throw ImageAnalysisError("ImageAnalysis in liveness mode needs the challenge to judge against; got none");
    this->challenge = std::move(challenge);
    StateMachine = std::make_shared<FaceLivenessStateMachine>(*this->challenge);
    // Starting as pending keeps a face lost before the first turn verdict from requesting a new
    // challenge.
    challengeStatus = ChallengeStatus::pending;
    step = 0;
}

void ImageAnalysis::printLine(const QString& line) const
{
    // printLine writes to the console and logLine to the system log. Both write at error level,
    // filtered by the run's configured level.
    Log::print(configuredLogLevel(*faceReconConfiguration), LogLevel::error, line);
}

void ImageAnalysis::logLine(const QString& line) const
{
    Log::system(configuredLogLevel(*faceReconConfiguration), LogLevel::error, line);
}

namespace {

vision::FaceDetectorOptions detectorOptions()
{
    // execute and prepareFaceDetector ask for a detector with these same options.
    vision::FaceDetectorOptions options;
    options.performanceMode = vision::PerformanceMode::fast;
    options.minFaceSize = 0.6;
    return options;
}

} // namespace

void ImageAnalysis::prepareFaceDetector()
{
    // The detector is asked for here, on the main queue, so that the one that
    // loads is the one installed now (tests install scripted ones).
    std::shared_ptr<vision::FaceDetector> detector;
    try {
        detector = vision::faceDetector(detectorOptions());
    } catch (const std::exception&) {
        return; // the first frame asks again and reports it
    }
    if (detector)
        DispatchQueue::global()->async([detector] { detector->prepare(); });
}

ImageAnalysis::Result ImageAnalysis::execute(const vision::VisionImage& image, bool isFaceLivenessMode)
{
    std::vector<vision::Face> faces;
    try {
        std::shared_ptr<vision::FaceDetector> detector = vision::faceDetector(detectorOptions());
        if (!detector) {
            printLine(QStringLiteral("Failed to detect faces with error: no face detector is available."));
            // Every detection failure is printed and returns a default Result.
            return {};
        }
        faces = detector->results(image);
    } catch (const vision::FaceDetectionError& error) {
        printLine(QStringLiteral("Failed to detect faces with error: ") + error.localizedDescription() + QLatin1Char('.'));
        return {};
    } catch (const std::exception& error) {
        printLine(QStringLiteral("Failed to detect faces with error: ") + QString::fromUtf8(error.what()) + QLatin1Char('.'));
        return {};
    }

    if (!isFaceLivenessMode)
        return Result{faces.size() == 1, std::nullopt, nullptr, std::nullopt};

    // The flags belong to the main queue like the rest of the step's state,
    // so they are cleared there, right before the step.
    Result result;
    // The call waits for the step to finish, so result is filled before execute returns.
    DispatchQueue::main()->sync([&] {
        shouldGenerateNewChallenge = false;
        captureImage = false;
        livenessStep(faces);
        result = Result{captureImage, step, challenge, shouldGenerateNewChallenge};
    });
    return result;
}

void ImageAnalysis::getNewFaceLivenessChallenge()
{
    // A request that is already pending is not repeated. Pending is set before sending, so a
    // second lost face during the request also returns here.
    if (challengeStatus == ChallengeStatus::pending)
        return;
    challengeStatus = ChallengeStatus::pending;

    auto self = shared_from_this();
    auto helper = std::make_shared<HttpHelper>(
        [self](std::optional<QByteArray> responseData) { self->onChallengeRequestSuccess(responseData); },
        [self](std::optional<QByteArray> responseData, std::optional<qint64> statusCode) {
            self->onChallengeRequestError(responseData, statusCode);
        });
    FaceRecognitionApiConnector connector;
    try {
        // Only an EncodingError is caught here; any other exception from the connector reaches the
        // caller of livenessStep.
        connector.generateNewChallenge(faceReconConfiguration, helper);
    } catch (const EncodingError&) {
        // Nothing was sent. The status stays pending, so the next lost face
        // after a judged turn tries again.
    }
}

std::shared_ptr<ChallengeObject> ImageAnalysis::challengeFromAnswer(const std::optional<QByteArray>& responseData)
{
    const ChallengeResponseBody body = ChallengeResponseBody::decode(responseData.value_or(QByteArray()));
    // A missing settings object counts as an empty list of directions.
    const QList<QString> directions = body.settings ? body.settings->directions : QList<QString>();
    // If the answer lists two directions, make returns null and the error reads "2 entries, a
    // challenge needs 3".
    std::shared_ptr<ChallengeObject> challenge = ChallengeObject::make(body.challenge_key, directions);
    // A challenge without three directions has nothing to ask for its
    // missing turns, so such an answer counts as one that does not decode.
    if (!challenge)
        throw DecodingError(DecodingError::Kind::dataCorrupted, QStringLiteral("settings.directions"),
                            QStringLiteral("%1 entries, a challenge needs 3").arg(directions.size()));
    return challenge;
}

void ImageAnalysis::onChallengeRequestSuccess(const std::optional<QByteArray>& responseData)
{
    std::shared_ptr<ChallengeObject> newChallenge;
    try {
        // Decoding runs on whichever thread the helper calls from. On failure the old challenge
        // stays and the status stays pending until the next turn verdict.
        newChallenge = challengeFromAnswer(responseData);
    } catch (const DecodingError& error) {
        logLine(QStringLiteral("JSON parsing failed: ") + error.description());
        return;
    }

    auto self = shared_from_this();
    // Only the swap happens on the main queue, where livenessStep reads these fields. The new
    // machine starts over at StartFaceCenter.
    DispatchQueue::main()->async([self, newChallenge] {
        self->challenge = newChallenge;
        self->StateMachine = std::make_shared<FaceLivenessStateMachine>(*newChallenge);
    });
}

void ImageAnalysis::onChallengeRequestError(const std::optional<QByteArray>& responseData, std::optional<qint64>)
{
    // A failure without a body is not logged.
    if (!responseData)
        return;
    try {
        // Decoded to tell a readable failure body from a broken one; what it
        // says changes nothing: the current challenge stays.
        (void)FaceReconApiFailureResponseBody::decode(*responseData);
    } catch (const DecodingError& error) {
        logLine(QStringLiteral("JSON parsing failed: ") + error.description());
    }
}

void ImageAnalysis::livenessStep(const std::vector<vision::Face>& faces)
{
    // An analysis made in manual mode has no challenge to move on.
    if (!StateMachine)
        return;

    // With zero faces or several faces, the run of frames restarts, the arrow is hidden, a new
    // challenge is requested unless one is pending, and the overlay turns black with the no-face
    // text.
    if (faces.size() != 1) {
        faceCounter = 0;
        if (Arrow)
            Arrow->setAlpha(0.0);
        getNewFaceLivenessChallenge();
        overlayUpdate(false, noFaceText);
        return;
    }

    // The counter rises before the checks, so the sixth consecutive one-face frame is the first
    // that can complete a centring.
    ++faceCounter;
    const vision::Face& face = faces.front();
    const State state = StateMachine->ActualState;

    if (isCenteringState(state)) {
        if (Arrow) {
            Arrow->setAlpha(0.0);
            Arrow->stopAnimating();
        }
        const bool centred = faceCounter > centringFrames
            && -centredYaw < face.yaw && face.yaw < centredYaw
            && -centredPitch < face.pitch && face.pitch < centredPitch;
        if (!centred) {
            overlayUpdate(true, faceForwardText);
            return;
        }
        // faceCounter is not reset here, so later centrings need only the pose while the face
        // stays in view.
        const State next = StateMachine->nextState();
        if (isTurnState(next)) {
            setupChallenge(StateMachine->getActualChallenge(next));
        } else if (next == State::CaptureImage) {
            captureImage = true;
            step = 4;
        }
        return;
    }

    if (isTurnState(state)) {
        const ChallengeStatus verdict = verifyChallenge(face, StateMachine->getActualChallenge(state));
        // The verdict is stored even when the turn is still in progress, which also lifts a
        // pending status.
        challengeStatus = verdict;
        if (verdict == ChallengeStatus::success) {
            // A successful turn asks for a photo tagged 1, 2 or 3 by the turn, and moves to the
            // following centring state.
            step = state == State::FirstChallenge ? 1 : state == State::SecondChallenge ? 2 : 3;
            captureImage = true;
            StateMachine->nextState();
            overlayUpdate(true, faceForwardText);
            if (fields(*faceReconConfiguration).audioConfiguration != AudioConfiguration::Disable)
                playPrompt(QStringLiteral("center"));
        } else if (verdict == ChallengeStatus::failure) {
            // A wrong direction flags the caller to start a new challenge and restarts the frame
            // count. The machine stays on the same turn state.
            shouldGenerateNewChallenge = true;
            faceCounter = 0;
        }
    }
    // CaptureImage: the counter was all there was to do.
}

ChallengeStatus ImageAnalysis::verifyChallenge(const vision::Face& face, ChallengeStep challengeStep) const
{
    const std::optional<ChallengeStep> detected = detectedDirection(face);
    if (!detected)
        return ChallengeStatus::in_progress;
    // Directions are compared through their string forms.
    return toString(*detected) == toString(challengeStep) ? ChallengeStatus::success : ChallengeStatus::failure;
}

void ImageAnalysis::setupChallenge(ChallengeStep challengeStep)
{
    const QString name = resourceName(challengeStep);
    if (Arrow) {
        Arrow->setAlpha(1.0);
        Arrow->stopAnimating();
        QList<QImage> pictures;
        std::shared_ptr<Bundle> bundle = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
        // The arrow alternates between the plain picture and the "_fwd" picture. A missing picture
        // is logged and left out, so the animation may run with one picture or none.
        for (const QString& pictureName : {name, name + QStringLiteral("_fwd")}) {
            std::optional<QImage> picture = bundle ? bundle->image(pictureName) : std::nullopt;
            if (picture)
                pictures.append(*picture);
            else
                printLine(QStringLiteral("Arrow image \"%1\" is missing from the library's resources").arg(pictureName));
        }
        Arrow->setAnimationImages(pictures);
        Arrow->setAnimationDuration(arrowCycleSeconds);
        Arrow->startAnimating();
    }

    if (fields(*faceReconConfiguration).audioConfiguration != AudioConfiguration::Disable) {
        // Without the bundle or the prompt the text stays as it was.
        if (playPrompt(name) == PromptOutcome::notFound)
            return;
    }
    // When audio is off, or a prompt was found, the overlay shows the direction's instruction,
    // even if the player then failed to start.
    overlayUpdate(true, instructionText(challengeStep));
}

ImageAnalysis::PromptOutcome ImageAnalysis::playPrompt(const QString& name)
{
    std::shared_ptr<Bundle> bundle = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
    if (!bundle)
        return PromptOutcome::notFound;
    std::optional<QString> path = bundle->pathForResource(name, QStringLiteral("mp3"));
    if (!path)
        return PromptOutcome::notFound;
    QString error;
    // A player that fails to build reports through error, which is printed, and the previous
    // player is kept.
    std::shared_ptr<AudioPlayer> player = AudioPlayer::create(QUrl::fromLocalFile(*path), &error);
    if (!player) {
        printLine(error);
        return PromptOutcome::playerFailed;
    }
    // The new player is stored so that it stays alive while it plays.
    audioPlayer = player;
    audioPlayer->play();
    return PromptOutcome::played;
}

void ImageAnalysis::overlayUpdate(bool success, const QString& message)
{
    if (OverlayLayer)
        OverlayLayer->setStrokeColor(success ? QColor(Qt::green) : QColor(Qt::black));
    if (OverlayLabel) {
        OverlayLabel->setText(message);
        centerVerticalText(*OverlayLabel);
    }
}

} // namespace vorq
