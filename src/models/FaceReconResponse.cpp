/*
 * Builds result values: the constructor moves in both optional fields, and the makeResponse
 * overloads give the library an empty value or one with key and status.
 */
#include "models/FaceReconResponse_p.h"

namespace vorq {

// Both arguments are moved, so a std::nullopt stays absent in the stored field.
VorqIosFaceRecognitionControllerResponse::VorqIosFaceRecognitionControllerResponse(
    std::optional<QString> faceRecognitionKey, std::optional<QString> imageStatus)
    : FaceRecognitionKey(std::move(faceRecognitionKey))
    , ImageStatus(std::move(imageStatus))
{
}

VorqIosFaceRecognitionControllerResponse makeResponse()
{
    return VorqIosFaceRecognitionControllerResponse();
}

VorqIosFaceRecognitionControllerResponse makeResponse(std::optional<QString> faceRecognitionKey,
                                                      std::optional<QString> imageStatus)
{
    return VorqIosFaceRecognitionControllerResponse(std::move(faceRecognitionKey), std::move(imageStatus));
}

} // namespace vorq
