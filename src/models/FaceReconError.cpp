#include "models/FaceReconError_p.h"

namespace vorq {

// Out of line, so that the type information lives in the library and
// dynamic casts agree between the library and its host.
VorqIosFaceRecognitionControllerError::~VorqIosFaceRecognitionControllerError() = default;
InvalidMobileToken::~InvalidMobileToken() = default;
MissingPermission::~MissingPermission() = default;
NetworkFailure::~NetworkFailure() = default;
ServerFailure::~ServerFailure() = default;
MissingStorage::~MissingStorage() = default;
LowImageQuality::~LowImageQuality() = default;
InvalidSessionId::~InvalidSessionId() = default;
VorqIosFaceRecognitionControllerCancel::~VorqIosFaceRecognitionControllerCancel() = default;

std::shared_ptr<VorqIosFaceRecognitionControllerCancel> makeCancel()
{
    return std::shared_ptr<VorqIosFaceRecognitionControllerCancel>(new VorqIosFaceRecognitionControllerCancel());
}

} // namespace vorq
