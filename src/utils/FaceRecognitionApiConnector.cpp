#include "utils/FaceRecognitionApiConnector.h"

#include "models/FaceReconConfiguration_p.h"
#include "models/RequestBodies.h"
#include "platform/dispatch/DispatchQueue.h"
#include "utils/Utils.h"

#include <QCoreApplication>
#include <QUrl>

#include <algorithm>

namespace vorq {

const QString FaceRecognitionApiConnector::sandboxUrl =
    QStringLiteral("https://sandbox.faceapi.vorq.example/face_recognition/mobile");
const QString FaceRecognitionApiConnector::productionUrl =
    QStringLiteral("https://faceapi.vorq.example/face_recognition/mobile");

// ---------------------------------------------------------------- HttpHelper

HttpHelper::HttpHelper(SuccessHandler onSuccess, ErrorHandler onError)
    : onSuccess(std::move(onSuccess))
    , onError(std::move(onError))
{
}

void HttpHelper::completionHandler(std::optional<QByteArray> data,
                                   std::optional<HttpResponse> response,
                                   std::optional<HttpError> error, const QString& sessionId)
{
    Q_UNUSED(sessionId);
    auto fail = [this](std::optional<QByteArray> body, std::optional<qint64> status) {
        if (onError)
            onError(std::move(body), status);
    };
    if (error) {
        fail(std::move(data), std::nullopt);
        return;
    }
    if (!data) {
        fail(std::nullopt, std::nullopt);
        return;
    }
    if (!response) {
        fail(std::move(data), std::nullopt);
        return;
    }
    if (response->statusCode == 200) {
        if (onSuccess)
            onSuccess(std::move(data));
        return;
    }
    fail(std::move(data), response->statusCode);
}

void HttpHelper::sendHttpRequest(const QString& method, const QString& url, const QString& body,
                                 const QString& mobileToken, const QString& sessionId)
{
    // The completion keeps this helper, and so its closures and their
    // requester, alive until the answer is handed over. A helper that is not
    // owned by a shared_ptr is copied instead of being kept.
    std::shared_ptr<HttpHelper> self = weak_from_this().lock();
    if (!self)
        self = std::make_shared<HttpHelper>(onSuccess, onError);
    // The session copies its completion and drops the copies on its own
    // thread; the helper sits in one shared slot, so that the completion can
    // take it out and hand it to the main queue.
    auto pending = std::make_shared<std::shared_ptr<HttpHelper>>(std::move(self));

    // A text that is not a valid URL gives an invalid QUrl; the session
    // answers it with an error, so the requester's onError runs without body
    // and status. Characters outside printable ASCII are refused too rather
    // than percent-encoded: the address is sent as composed or not at all.
    const bool printableAscii = std::all_of(url.cbegin(), url.cend(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7f;
    });
    const QUrl address = printableAscii ? QUrl(url, QUrl::StrictMode) : QUrl();
    const HttpHeaders headers = {{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                                 {QStringLiteral("mobile_token"), mobileToken}};
    HttpSession::shared().dataTask(
        method, address, body.toUtf8(), headers, timeoutIntervalSeconds,
        [pending, sessionId](std::optional<QByteArray> data, std::optional<HttpResponse> response,
                             std::optional<HttpError> error) {
            std::shared_ptr<HttpHelper> helper = std::move(*pending);
            if (!helper)
                return;
            helper->completionHandler(std::move(data), std::move(response), std::move(error),
                                      sessionId);
            // A requester (a screen, the liveness analysis with its player
            // and views) may be held by nothing but its helper's closures by
            // now; it belongs to the main queue.
            DispatchQueue::releaseOnMain(std::move(helper));
        });
}

// ----------------------------------------------------- FaceRecognitionApiConnector

namespace {

struct RequestContext {
    QString base;
    QString mobileToken;
    QString sessionId;
};

RequestContext contextOf(const std::shared_ptr<VorqIosFaceRecognitionConfiguration>& configuration,
                         const std::shared_ptr<HttpHelper>& httpHelper, const char* operation)
{
    if (!configuration || !httpHelper)
        throw ServiceClientError(std::string("FaceRecognitionApiConnector::") + operation
                                 + ": pass the run's configuration and an HttpHelper (got null)");
    const ConfigurationFields& settings = fields(*configuration);
    return {settings.environment == VorqIosFaceRecognitionEnvironment::Production
                ? FaceRecognitionApiConnector::productionUrl
                : FaceRecognitionApiConnector::sandboxUrl,
            settings.mobileToken, settings.sessionId.value_or(QStringLiteral("idNotSent"))};
}

// The photo's "image" member; a photo without a JPEG form stops the request
// before anything is sent.
QString imageMemberOf(FaceRecognitionApiConnector& connector, const QImage& photo)
{
    const std::optional<QString> encoded = connector.convertImageToB64(photo);
    if (!encoded)
        throw EncodingError(QStringLiteral("image"), QStringLiteral("the photo has no JPEG representation"));
    return *encoded;
}

std::shared_ptr<Source> sourceOf(const VorqIosFaceRecognitionConfiguration& configuration,
                                 const RequestContext& context)
{
    return std::make_shared<Source>(context.sessionId, configuration.sdk_version);
}

} // namespace

std::optional<QString> FaceRecognitionApiConnector::convertImageToB64(const QImage& image)
{
    const QByteArray jpeg = jpegData(image, 1.0);
    if (jpeg.isEmpty())
        return std::nullopt;
    return QString::fromLatin1(jpeg.toBase64());
}

void FaceRecognitionApiConnector::sendPicture(
    const QImage& picture,
    const std::shared_ptr<VorqIosFaceRecognitionConfiguration>& faceRecognitionConfiguration,
    const std::shared_ptr<HttpHelper>& httpHelper)
{
    const RequestContext context = contextOf(faceRecognitionConfiguration, httpHelper, "sendPicture");
    FaceRecognitionApiRequestBody body{imageMemberOf(*this, picture), sourceOf(*faceRecognitionConfiguration, context)};
    const QString json = QString::fromUtf8(body.encode());
    httpHelper->sendHttpRequest(QStringLiteral("POST"), context.base + QStringLiteral("/image"), json,
                                context.mobileToken, context.sessionId);
}

void FaceRecognitionApiConnector::generateNewChallenge(
    const std::shared_ptr<VorqIosFaceRecognitionConfiguration>& faceRecognitionConfiguration,
    const std::shared_ptr<HttpHelper>& httpHelper)
{
    const RequestContext context =
        contextOf(faceRecognitionConfiguration, httpHelper, "generateNewChallenge");
    const ConfigurationFields& settings = fields(*faceRecognitionConfiguration);
    ChallengeRequestBody body{sourceOf(*faceRecognitionConfiguration, context),
                              settings.documentNumber, settings.useValidation};
    const QString json = QString::fromUtf8(body.encode());
    httpHelper->sendHttpRequest(QStringLiteral("POST"), context.base + QStringLiteral("/challenge"),
                                json, context.mobileToken, context.sessionId);
}

void FaceRecognitionApiConnector::sendChallengeImage(
    const QImage& image,
    const std::shared_ptr<VorqIosFaceRecognitionConfiguration>& faceRecognitionConfiguration,
    const std::shared_ptr<HttpHelper>& httpHelper, const QString& challengeKey, qint64 step)
{
    const RequestContext context =
        contextOf(faceRecognitionConfiguration, httpHelper, "sendChallengeImage");
    ChallengeImageRequestBody body{imageMemberOf(*this, image), step};
    const QString json = QString::fromUtf8(body.encode());
    httpHelper->sendHttpRequest(
        QStringLiteral("POST"),
        context.base + QStringLiteral("/challenge/") + challengeKey + QStringLiteral("/image"), json,
        context.mobileToken, context.sessionId);
}

void FaceRecognitionApiConnector::verifyChallengeStatus(
    const std::shared_ptr<VorqIosFaceRecognitionConfiguration>& faceRecognitionConfiguration,
    const std::shared_ptr<HttpHelper>& httpHelper, const QString& challengeKey)
{
    const RequestContext context =
        contextOf(faceRecognitionConfiguration, httpHelper, "verifyChallengeStatus");
    httpHelper->sendHttpRequest(QStringLiteral("PUT"),
                                context.base + QStringLiteral("/challenge/") + challengeKey,
                                QStringLiteral("{}"), context.mobileToken, context.sessionId);
}

} // namespace vorq
