/*
 * Connects the host's configuration and delegate to the flow's screens. getViewController wraps
 * the three private outcome handlers in closures that each hold a shared reference to the
 * controller. It passes them, with the shared configuration and the stored response, to the first
 * screen it builds, and the screens call back through those closures. Each handler looks up the
 * weakly held delegate at that moment and forwards the outcome only if the delegate still exists.
 * shared_from_this needs the controller to be owned by a std::shared_ptr already, or it throws
 * std::bad_weak_ptr.
 */
#include "VorqIosFaceRecon/VorqIosFaceRecognitionController.h"

#include "models/FaceReconConfiguration_p.h"
#include "models/FaceReconResponse_p.h"
#include "viewControllers/CapturePictureViewController.h"
#include "viewControllers/FlowClosures.h"
#include "viewControllers/OnboardingViewController.h"

namespace vorq {

VorqIosFaceRecognitionController::VorqIosFaceRecognitionController(
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceRecognitionConfiguration)
    : m_faceReconConfiguration(std::move(faceRecognitionConfiguration))
    , m_faceReconResponse(makeResponse())
{
    // The check runs after the member initializers, so a null pointer is caught before
    // getViewController could dereference it through fields().
    if (!m_faceReconConfiguration)
        throw std::invalid_argument(
            "VorqIosFaceRecognitionController needs the run's configuration; pass the "
            "std::shared_ptr<VorqIosFaceRecognitionConfiguration> the host built");
}

VorqIosFaceRecognitionController::~VorqIosFaceRecognitionController() = default;

std::shared_ptr<ViewController> VorqIosFaceRecognitionController::getViewController()
{
    // The closures hold the controller: a host may drop its own reference
    // while the flow is on screen and still hear how it ended.
    auto self = shared_from_this();
    SuccessFunction onSuccessFunction = [self](const VorqIosFaceRecognitionControllerResponse& response) {
        self->onSuccess(response);
    };
    ErrorFunction onErrorFunction = [self](std::shared_ptr<VorqIosFaceRecognitionControllerError> error) {
        self->onError(std::move(error));
    };
    CancelFunction onCancelFunction = [self] { self->onCancel(); };

    // Both factories hand back a ViewController, so the presentation style below is set once for
    // either first screen.
    std::shared_ptr<ViewController> screen;
    // Read on every call rather than stored, so a later call follows the configuration's current
    // value; the constructor turns an absent choice into false.
    if (fields(*m_faceReconConfiguration).showIntroductionScreens) {
        screen = OnboardingViewController::create(
            QStringLiteral("OnboardingViewController"), nullptr, m_faceReconConfiguration, m_faceReconResponse,
            std::move(onSuccessFunction), std::move(onErrorFunction), std::move(onCancelFunction));
    } else {
        screen = CapturePictureViewController::create(
            QStringLiteral("CapturePictureViewController"), nullptr, m_faceReconConfiguration, m_faceReconResponse,
            std::move(onSuccessFunction), std::move(onErrorFunction), std::move(onCancelFunction));
    }
    // Set after creation so that each new screen from either branch is full screen, whatever the
    // factory chose.
    screen->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    return screen;
}

void VorqIosFaceRecognitionController::onSuccess(const VorqIosFaceRecognitionControllerResponse& faceReconResponse)
{
    // Locked anew for each outcome: a delegate released after setDelegate is skipped without
    // error. Passing *this is sound because the closure that called in holds the controller for
    // the whole call.
    if (auto receiver = m_delegate.lock())
        receiver->vorqIosFaceRecognitionControllerDidFinishWithResults(*this, faceReconResponse);
}

void VorqIosFaceRecognitionController::onError(std::shared_ptr<VorqIosFaceRecognitionControllerError> faceReconError)
{
    // The error object is moved on to the delegate, which then holds it as its own shared pointer.
    if (auto receiver = m_delegate.lock())
        receiver->vorqIosFaceRecognitionControllerDidFailWithError(*this, std::move(faceReconError));
}

void VorqIosFaceRecognitionController::onCancel()
{
    // A cancellation carries no payload; only the controller itself is passed.
    if (auto receiver = m_delegate.lock())
        receiver->vorqIosFaceRecognitionControllerDidCancel(*this);
}

} // namespace vorq
