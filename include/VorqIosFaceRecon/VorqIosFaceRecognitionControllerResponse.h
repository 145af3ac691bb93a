#pragma once
// The result of a successful run, handed to the host through the delegate.
//
// A value: every copy is independent, so what the host does with its copy has
// no effect inside the library. Hosts receive values; they cannot create one.
//
// Thread safety: a plain value; a copy may be read on any thread.

#include <QString>
#include <optional>

namespace vorq {

class VorqIosFaceRecognitionControllerResponse {
public:
    // The image key that the service returned for the photo that counts.
    std::optional<QString> FaceRecognitionKey;
    // The image status that the service returned with the verdict or with a
    // failure answer, or a status that the flow sets itself for its error screen.
    std::optional<QString> ImageStatus;

private:
    VorqIosFaceRecognitionControllerResponse() = default;
    VorqIosFaceRecognitionControllerResponse(std::optional<QString> faceRecognitionKey,
                                             std::optional<QString> imageStatus);

    friend VorqIosFaceRecognitionControllerResponse makeResponse();
    friend VorqIosFaceRecognitionControllerResponse makeResponse(std::optional<QString> faceRecognitionKey,
                                                                 std::optional<QString> imageStatus);
};

} // namespace vorq
