/*
 * Stores the run's shared configuration, a copy of the result value and the success and error
 * closures for every flow screen, and resolves the nib name.
 */
#include "viewControllers/FlowScreen.h"

#include "models/FaceReconConfiguration_p.h"

namespace vorq {

FlowScreen::FlowScreen(const QString& nibName, const QString& className, std::shared_ptr<Bundle> bundle,
                       std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
                       VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
                       ErrorFunction onErrorFunction)
    : ViewController(nibName.isEmpty() ? className : nibName, std::move(bundle))
    , faceReconConfiguration(std::move(faceReconConfiguration))
    , onSuccess(std::move(onSuccessFunction))
    , onError(std::move(onErrorFunction))
    , faceReconResponse(std::move(faceReconResponse))
{
}

// Dereferences the configuration, so a screen must never be built with a null one.
LogLevel FlowScreen::logLevel() const
{
    return configuredLogLevel(*faceReconConfiguration);
}

} // namespace vorq
