#pragma once
// The client of the face-recognition service.
//
// FaceRecognitionApiConnector composes the four requests (address, JSON body)
// from the run's configuration, read at the moment of each call, and hands
// them to an HttpHelper. HttpHelper sends one request through the shared
// HttpSession and gives the answer to exactly one of its two closures:
//
//   1. a transport error            -> onError(body as delivered, no status)
//   2. no body bytes                -> onError(no body, no status)
//   3. no HTTP response             -> onError(body, no status)
//   4. HTTP status 200              -> onSuccess(body), empty bytes included
//   5. any other HTTP status        -> onError(body, status)
//
// A request carries exactly two headers of ours, "Content-Type:
// application/json" and "mobile_token" (the token as the host gave it), and
// times out after 60 seconds without progress. Nothing is retried, logged or
// cancellable.
//
// A body that cannot be encoded (or a picture without a JPEG form) throws
// EncodingError before anything is sent; neither closure is called then. An
// address that is not a valid URL (a challenge key holding characters a URL
// may not hold) reaches onError with no body and no status.
//
// Threads: the operations run on the caller's thread until the request is
// handed to the session and return at once; completionHandler and the
// closure it calls run on the HTTP session's queue, never on the main queue.
// A requester that touches the run's state hands its result to the main
// queue itself. The completion holds the HttpHelper (and so its closures and
// whatever they hold) until it has run, then drops it on the main queue, so
// a requester held only by its closures is destroyed there.

#include "models/JsonCoding.h"
#include "platform/http/HttpSession.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vorq {

class VorqIosFaceRecognitionConfiguration;

// A request operation called without its configuration or helper.
class ServiceClientError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class HttpHelper : public std::enable_shared_from_this<HttpHelper> {
public:
    using SuccessHandler = std::function<void(std::optional<QByteArray> responseData)>;
    using ErrorHandler =
        std::function<void(std::optional<QByteArray> responseData, std::optional<qint64> statusCode)>;

    static constexpr double timeoutIntervalSeconds = 60.0;

    HttpHelper(SuccessHandler onSuccess, ErrorHandler onError);

    // Applies the status rule and calls one closure, once.
    void completionHandler(std::optional<QByteArray> data, std::optional<HttpResponse> response,
                           std::optional<HttpError> error, const QString& sessionId);

    // Starts the request and returns at once. The session identifier is not
    // sent; it is only handed back to completionHandler.
    void sendHttpRequest(const QString& method, const QString& url, const QString& body,
                         const QString& mobileToken, const QString& sessionId);

    const SuccessHandler onSuccess;
    const ErrorHandler onError;
};

class FaceRecognitionApiConnector {
public:
    static const QString sandboxUrl;
    static const QString productionUrl;

    FaceRecognitionApiConnector() = default;

    // POST base + "/image" with the picture and the configuration's source.
    void sendPicture(const QImage& picture,
                     const std::shared_ptr<VorqIosFaceRecognitionConfiguration>& faceRecognitionConfiguration,
                     const std::shared_ptr<HttpHelper>& httpHelper);
    // POST base + "/challenge" with the source, document number and validation switch.
    void generateNewChallenge(
        const std::shared_ptr<VorqIosFaceRecognitionConfiguration>& faceRecognitionConfiguration,
        const std::shared_ptr<HttpHelper>& httpHelper);
    // POST base + "/challenge/" + challengeKey + "/image" with the photo and its step.
    void sendChallengeImage(
        const QImage& image,
        const std::shared_ptr<VorqIosFaceRecognitionConfiguration>& faceRecognitionConfiguration,
        const std::shared_ptr<HttpHelper>& httpHelper, const QString& challengeKey, qint64 step);
    // PUT base + "/challenge/" + challengeKey with the body "{}".
    void verifyChallengeStatus(
        const std::shared_ptr<VorqIosFaceRecognitionConfiguration>& faceRecognitionConfiguration,
        const std::shared_ptr<HttpHelper>& httpHelper, const QString& challengeKey);

    // Base64 (one line, padded) of the image's JPEG data at the highest
    // quality; no value for an image without a JPEG form (a null image).
    std::optional<QString> convertImageToB64(const QImage& image);
};

} // namespace vorq
