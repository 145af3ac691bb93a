#pragma once
// How the screens of the flow open each other and find their way back, and
// the rule by which a failed request chooses what the error screen shows.
// Shared by the camera, review, error and success screens.
//
// Thread safety: openScreen and returnToCamera are GUI-thread only;
// failureOutcome touches no shared state.

#include "VorqIosFaceRecon/FaceReconEnumerations.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionControllerResponse.h"

#include <QByteArray>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace vorq {

class ViewController;

// The status code of a request that got no answer.
inline constexpr qint64 kNoAnswerStatusCode = -1009;

// Full screen, animated, without completion. A screen whose form cannot be
// loaded is not shown: the line naming the file and what is missing goes to
// the system log, and the user stays on `from` (a button press must never
// end the host's program). True when the screen was presented.
bool openScreen(ViewController& from, const std::shared_ptr<ViewController>& screen, LogLevel logLevel);

// The way back to the camera screen from the error and success screens: over
// a review screen, the camera screen dismisses both (nothing happens when
// the review screen has no presenter); otherwise `screen` dismisses itself.
void returnToCamera(ViewController& screen);

// What the error screen gets after a failed request.
struct FailureOutcome {
    VorqIosFaceRecognitionControllerResponse response;
    qint64 statusCode;
};

// The failure rule:
// - no answer bytes, or bytes without an HTTP status (the transfer failed):
//   a fresh value with ImageStatus "no_internet" and -1009; `own` unchanged;
// - otherwise the status code is the HTTP status; a failure body that decodes
//   stores its image_status (absent too) into `own`, one that does not is
//   logged ("JSON parsing failed: " and the error); then 401 and 403 give a
//   fresh value with "invalid_mobile_token", any other status a copy of `own`.
FailureOutcome failureOutcome(VorqIosFaceRecognitionControllerResponse& own,
                              const std::optional<QByteArray>& responseData,
                              std::optional<qint64> statusCode, LogLevel logLevel);

} // namespace vorq
