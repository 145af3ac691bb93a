/*
 * Helpers shared by the flow screens. openScreen presents full screen and turns a form that fails
 * to load into a log line and a false result. returnToCamera walks up the presenter chain.
 * failureOutcome turns a failed request's bytes and status into what the error screen shows.
 */
#include "viewControllers/ScreenFlow.h"

#include "models/FaceReconResponse_p.h"
#include "models/JsonCoding.h"
#include "models/ResponseBodies.h"
#include "platform/Log.h"
#include "platform/ui/ViewController.h"
#include "viewControllers/DisplayPictureViewController.h"

namespace vorq {

bool openScreen(ViewController& from, const std::shared_ptr<ViewController>& screen, LogLevel logLevel)
{
    // The style must be set before present() for it to take effect.
    screen->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    try {
        from.present(screen, true);
    } catch (const InterfaceLoadError& error) {
        Log::system(logLevel, LogLevel::error,
                    QStringLiteral("%1 cannot be shown: %2").arg(screen->nibName(), QString::fromUtf8(error.what())));
        return false;
    }
    // True only when the presentation actually took hold.
    return screen->presentingViewController() != nullptr;
}

void returnToCamera(ViewController& screen)
{
    const std::shared_ptr<ViewController> presenter = screen.presentingViewController();
    if (std::dynamic_pointer_cast<DisplayPictureViewController>(presenter)) {
        // Without a presenter above the review screen, nothing is dismissed.
        if (const std::shared_ptr<ViewController> camera = presenter->presentingViewController())
            presenter->dismiss(true); // the review screen and everything above it
        return;
    }
    screen.dismiss(true);
}

FailureOutcome failureOutcome(VorqIosFaceRecognitionControllerResponse& own,
                              const std::optional<QByteArray>& responseData, std::optional<qint64> statusCode,
                              LogLevel logLevel)
{
    if (!responseData || !statusCode)
        return {makeResponse(std::nullopt, QStringLiteral("no_internet")), kNoAnswerStatusCode};
    try {
        // The decoded image_status is stored even for 401 and 403, although those return a fresh
        // value and not own.
        own.ImageStatus = FaceReconApiFailureResponseBody::decode(*responseData).image_status;
    } catch (const DecodingError& error) {
        Log::system(logLevel, LogLevel::error, QStringLiteral("JSON parsing failed: ") + error.description());
    }
    if (*statusCode == 401 || *statusCode == 403)
        return {makeResponse(std::nullopt, QStringLiteral("invalid_mobile_token")), *statusCode};
    return {own, *statusCode};
}

} // namespace vorq
