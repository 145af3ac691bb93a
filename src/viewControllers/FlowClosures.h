#pragma once
// The three closures that lead from every screen of a flow back to the entry
// controller. Each holds the controller, so it stays alive while any screen of
// the flow exists. Screens store them as onSuccess, onError and onCancel and
// pass them on to the screens they open.

#include "VorqIosFaceRecon/VorqIosFaceRecognitionControllerError.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionControllerResponse.h"

#include <functional>
#include <memory>

namespace vorq {

using SuccessFunction = std::function<void(const VorqIosFaceRecognitionControllerResponse&)>;
using ErrorFunction = std::function<void(std::shared_ptr<VorqIosFaceRecognitionControllerError>)>;
using CancelFunction = std::function<void()>;

} // namespace vorq
