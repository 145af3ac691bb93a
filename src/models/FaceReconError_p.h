#pragma once
// How the library creates error and cancellation objects; the public header
// only names these functions as friends, so hosts do not see them.
//
//   auto error = makeError<NetworkFailure>();  // a shared VorqIosFaceRecognitionControllerError

#include "VorqIosFaceRecon/VorqIosFaceRecognitionControllerError.h"

#include <type_traits>

namespace vorq {

template <typename Error>
std::shared_ptr<Error> makeError()
{
    static_assert(std::is_base_of_v<VorqIosFaceRecognitionControllerError, Error>,
                  "makeError creates VorqIosFaceRecognitionControllerError and its subclasses");
    return std::shared_ptr<Error>(new Error());
}

std::shared_ptr<VorqIosFaceRecognitionControllerCancel> makeCancel();

} // namespace vorq
