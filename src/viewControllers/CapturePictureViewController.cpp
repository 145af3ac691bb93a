// Placeholder until the camera screen is built: a screen with its form and
// nothing else.
#include "viewControllers/CapturePictureViewController.h"

namespace vorq {

std::shared_ptr<CapturePictureViewController> CapturePictureViewController::create(
    QString nibName, std::shared_ptr<Bundle> bundle,
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
    VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
    ErrorFunction onErrorFunction, CancelFunction onCancelFunction)
{
    return std::make_shared<CapturePictureViewController>(
        PrivateTag{}, std::move(nibName), std::move(bundle), std::move(faceReconConfiguration),
        std::move(faceReconResponse), std::move(onSuccessFunction), std::move(onErrorFunction),
        std::move(onCancelFunction));
}

CapturePictureViewController::CapturePictureViewController(
    PrivateTag, QString nibName, std::shared_ptr<Bundle> bundle,
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
    VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
    ErrorFunction onErrorFunction, CancelFunction onCancelFunction)
    : ViewController(nibName.isEmpty() ? QStringLiteral("CapturePictureViewController") : nibName,
                     std::move(bundle))
    , faceReconConfiguration(std::move(faceReconConfiguration))
    , onSuccess(std::move(onSuccessFunction))
    , onError(std::move(onErrorFunction))
    , onCancel(std::move(onCancelFunction))
    , faceReconResponse(std::move(faceReconResponse))
{
}

CapturePictureViewController::~CapturePictureViewController() = default;

} // namespace vorq
