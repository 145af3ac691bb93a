#pragma once
// The library's entry point.
//
//   class Host : public vorq::VorqIosFaceRecognitionControllerDelegate { ... };
//   auto controller = std::make_shared<vorq::VorqIosFaceRecognitionController>(configuration);
//   controller->setDelegate(host);                 // held weakly
//   presentationHost->present(controller->getViewController(), true);
//
// getViewController() builds a new first screen on every call (the
// introduction screen when showIntroductionScreens is true, otherwise the
// camera screen), set for full-screen presentation; the host presents it. In
// liveness mode without the introduction, getViewController() already sends
// the first challenge request.
//
// The controller is the only object that calls the delegate, always on the
// GUI thread. The screens of a flow keep the controller alive, so a host may
// drop its own reference right after presenting. A delegate that is gone when
// an outcome arrives is simply not called. Failures are shown to the user on
// the error screen, who can try again; didFailWithError is not called today.
//
// Thread safety: a GUI object; use it on the GUI thread only.

#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionControllerError.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionControllerResponse.h"

#include <memory>
#include <stdexcept>

namespace vorq {

class ViewController;
class VorqIosFaceRecognitionController;

class VorqIosFaceRecognitionControllerDelegate {
public:
    virtual ~VorqIosFaceRecognitionControllerDelegate() = default;

    virtual void vorqIosFaceRecognitionControllerDidFinishWithResults(
        VorqIosFaceRecognitionController& controller,
        const VorqIosFaceRecognitionControllerResponse& results) = 0;
    virtual void vorqIosFaceRecognitionControllerDidFailWithError(
        VorqIosFaceRecognitionController& controller,
        std::shared_ptr<VorqIosFaceRecognitionControllerError> error) = 0;
    virtual void vorqIosFaceRecognitionControllerDidCancel(
        VorqIosFaceRecognitionController& controller) = 0;
};

class VorqIosFaceRecognitionController
    : public std::enable_shared_from_this<VorqIosFaceRecognitionController> {
public:
    // Keeps the configuration object itself (shared, not copied). Create the
    // controller with std::make_shared: the flow's closures hold it. Throws
    // std::invalid_argument for a null configuration.
    explicit VorqIosFaceRecognitionController(
        std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceRecognitionConfiguration);
    ~VorqIosFaceRecognitionController();

    std::shared_ptr<VorqIosFaceRecognitionControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<VorqIosFaceRecognitionControllerDelegate> delegate) { m_delegate = std::move(delegate); }

    std::shared_ptr<ViewController> getViewController();

private:
    void onSuccess(const VorqIosFaceRecognitionControllerResponse& faceReconResponse);
    void onError(std::shared_ptr<VorqIosFaceRecognitionControllerError> faceReconError);
    void onCancel();

    std::weak_ptr<VorqIosFaceRecognitionControllerDelegate> m_delegate;
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> m_faceReconConfiguration;
    VorqIosFaceRecognitionControllerResponse m_faceReconResponse;
};

} // namespace vorq
