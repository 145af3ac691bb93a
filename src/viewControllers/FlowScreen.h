#pragma once
// What every screen of the capture flow after the entry controller keeps of
// the run: the shared configuration, its own copy of the result value, and
// the success and error closures that lead back to the entry controller.
// The introduction screen adds the cancel closure; the error screen its
// status code.
//
// Thread safety: a GUI object; main queue only.

#include "platform/ui/ViewController.h"
#include "viewControllers/FlowClosures.h"

#include "VorqIosFaceRecon/FaceReconEnumerations.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"

#include <memory>

namespace vorq {

class FlowScreen : public ViewController {
    Q_OBJECT

protected:
    // `nibName` empty means `className`; a null bundle means the library's own.
    FlowScreen(const QString& nibName, const QString& className, std::shared_ptr<Bundle> bundle,
               std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
               VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
               ErrorFunction onErrorFunction);

    // The level that filters this run's console and system-log lines.
    LogLevel logLevel() const;

    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration;
    SuccessFunction onSuccess;
    ErrorFunction onError;
    VorqIosFaceRecognitionControllerResponse faceReconResponse;
};

} // namespace vorq
