#pragma once
// How the library creates result values: empty, or with both fields given
// (either may be absent). The public header only names these functions as
// friends, so hosts do not see them.

#include "VorqIosFaceRecon/VorqIosFaceRecognitionControllerResponse.h"

namespace vorq {

VorqIosFaceRecognitionControllerResponse makeResponse();
VorqIosFaceRecognitionControllerResponse makeResponse(std::optional<QString> faceRecognitionKey,
                                                      std::optional<QString> imageStatus);

} // namespace vorq
