/*
 * Builds the success screen that closes a run and carries the run's result to the host's success
 * closure. create() decides whether that closure fires before the screen exists; it then hands
 * construction to FlowScreen through a tag that only this class can name. Once the form loads,
 * viewDidLoad looks up the outlets by name and sets the fonts before the colours, frames and
 * picture, using the shared tables in ScreenStyling. The two button slots either hand out the same
 * stored response again or go back to the camera.
 */
#include "viewControllers/SuccessViewController.h"

#include "models/FaceReconConfiguration_p.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "viewControllers/ScreenFlow.h"
#include "viewControllers/ScreenStyling.h"

#include <QLabel>

namespace vorq {

// The early call needs a configuration: with a null configuration it is skipped. The response is
// read by the closure before it is moved into the screen below, so both see the same value.
std::shared_ptr<SuccessViewController> SuccessViewController::create(
    QString nibName, std::shared_ptr<Bundle> bundle,
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
    VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
    ErrorFunction onErrorFunction)
{
    // Without a success screen the host hears of the result at once; the
    // screen still follows.
    if (faceReconConfiguration && !fields(*faceReconConfiguration).showSuccessScreen && onSuccessFunction)
        onSuccessFunction(faceReconResponse);
    return std::make_shared<SuccessViewController>(PrivateTag{}, std::move(nibName), std::move(bundle),
                                                   std::move(faceReconConfiguration), std::move(faceReconResponse),
                                                   std::move(onSuccessFunction), std::move(onErrorFunction));
}

// PrivateTag is private, so outside code cannot call this public constructor directly and has to
// go through create(); make_shared can still reach it. The class name is given to FlowScreen next
// to nibName as the form's name.
SuccessViewController::SuccessViewController(PrivateTag, QString nibName, std::shared_ptr<Bundle> bundle,
                                             std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
                                             VorqIosFaceRecognitionControllerResponse faceReconResponse,
                                             SuccessFunction onSuccessFunction, ErrorFunction onErrorFunction)
    : FlowScreen(nibName, QStringLiteral("SuccessViewController"), std::move(bundle), std::move(faceReconConfiguration),
                 std::move(faceReconResponse), std::move(onSuccessFunction), std::move(onErrorFunction))
{
}

SuccessViewController::~SuccessViewController() = default;

void SuccessViewController::viewDidLoad()
{
    // The outlets are looked up by their object names in the loaded form. The members only point
    // at the form's widgets and do not own them.
    imageView = outlet<ImageView>(QStringLiteral("imageView"));
    fullTextLabel = outlet<QLabel>(QStringLiteral("fullTextLabel"));
    titleLabel = outlet<QLabel>(QStringLiteral("titleLabel"));
    nextButton = outlet<Button>(QStringLiteral("nextButton"));
    backButton = outlet<Button>(QStringLiteral("backButton"));

    // The fonts are set before the colours, the frames and the tinted picture.
    textConfiguration();
    visualConfiguration();
}

void SuccessViewController::visualConfiguration()
{
    // No picture step is passed, so the form's picture gets the default tint. The title comes
    // after the body text in the list of labels whose colour is set.
    styling::pictureScreenVisualConfiguration(*faceReconConfiguration,
                                              {view(), imageView, backButton, nextButton, {fullTextLabel, titleLabel}});
}

void SuccessViewController::textConfiguration()
{
    // The sizes are in points: title 30, body 18, button 16. They apply only when the
    // configuration turns custom fonts on.
    styling::setFonts(*faceReconConfiguration, {{titleLabel, 30}, {fullTextLabel, 18}, {nextButton, 16}});
}

void SuccessViewController::pressNextButton()
{
    // Every press hands out the same stored response again. With no closure set, the press does
    // nothing.
    if (onSuccess)
        onSuccess(faceReconResponse);
}

void SuccessViewController::pressBackButton()
{
    // The shared screen-flow helper goes back to the camera screen.
    returnToCamera(*this);
}

} // namespace vorq
