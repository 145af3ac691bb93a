#pragma once
// The camera screen: live front-camera picture behind a dimmed surround with
// an oval window, the camera permission panel, the frame loop that feeds every
// frame to ImageAnalysis, the manual shutter and the liveness challenge with
// its photos and service requests.
//
// Made with create(): in liveness mode creating the screen already sends the
// first challenge request, which needs the screen's own shared reference.
//
// Thread safety: a GUI object; every operation and field belong to the main
// queue, except the frame loop, which runs on the serial frame queue and only
// reads the current analysis through an atomic hand-over.

#include "platform/ui/ViewController.h"
#include "viewControllers/FlowClosures.h"

#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"

#include <memory>

namespace vorq {

class CapturePictureViewController : public ViewController {
    Q_OBJECT
    struct PrivateTag {};

public:
    // `nibName` empty means "CapturePictureViewController"; a null bundle
    // means the library's own bundle.
    static std::shared_ptr<CapturePictureViewController> create(
        QString nibName, std::shared_ptr<Bundle> bundle,
        std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
        VorqIosFaceRecognitionControllerResponse faceReconResponse,
        SuccessFunction onSuccessFunction, ErrorFunction onErrorFunction,
        CancelFunction onCancelFunction);

    CapturePictureViewController(PrivateTag, QString nibName, std::shared_ptr<Bundle> bundle,
                                 std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
                                 VorqIosFaceRecognitionControllerResponse faceReconResponse,
                                 SuccessFunction onSuccessFunction, ErrorFunction onErrorFunction,
                                 CancelFunction onCancelFunction);
    ~CapturePictureViewController() override;

private:
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration;
    SuccessFunction onSuccess;
    ErrorFunction onError;
    CancelFunction onCancel;
    VorqIosFaceRecognitionControllerResponse faceReconResponse;
};

} // namespace vorq
