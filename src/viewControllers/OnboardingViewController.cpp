/*
 * Builds the introduction screen. viewDidLoad looks up the form's widgets by name, then colours
 * them, chooses the picture and sets the configured texts and fonts. The picture is the form's
 * own, tinted when a font colour is set, or the host's file at the host's width when both a path
 * and a width of at least 1 are configured. That choice reaches the shared styling as a step, run
 * after the background colour and before the text colours. The next button passes the
 * configuration, response and all three callbacks on to a new camera screen; the back button
 * cancels and leaves.
 */
#include "viewControllers/OnboardingViewController.h"

#include "models/FaceReconConfiguration_p.h"
#include "platform/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "viewControllers/CapturePictureViewController.h"
#include "viewControllers/ScreenFlow.h"
#include "viewControllers/ScreenStyling.h"

#include <QImageReader>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace vorq {

std::shared_ptr<OnboardingViewController> OnboardingViewController::create(
    QString nibName, std::shared_ptr<Bundle> bundle,
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
    VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
    ErrorFunction onErrorFunction, CancelFunction onCancelFunction)
{
    // Code outside the class cannot name PrivateTag, so this make_shared call is the way in, and
    // each screen is held by a shared_ptr from the start.
    return std::make_shared<OnboardingViewController>(
        PrivateTag{}, std::move(nibName), std::move(bundle), std::move(faceReconConfiguration),
        std::move(faceReconResponse), std::move(onSuccessFunction), std::move(onErrorFunction),
        std::move(onCancelFunction));
}

OnboardingViewController::OnboardingViewController(
    PrivateTag, QString nibName, std::shared_ptr<Bundle> bundle,
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
    VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
    ErrorFunction onErrorFunction, CancelFunction onCancelFunction)
    : FlowScreen(nibName, QStringLiteral("OnboardingViewController"), std::move(bundle),
                 std::move(faceReconConfiguration), std::move(faceReconResponse), std::move(onSuccessFunction),
                 std::move(onErrorFunction))
    , onCancel(std::move(onCancelFunction))
{
}

OnboardingViewController::~OnboardingViewController() = default;

void OnboardingViewController::viewDidLoad()
{
    // The outlets must be looked up first: visualConfiguration and textConfiguration dereference
    // every one of them.
    imageView = outlet<ImageView>(QStringLiteral("imageView"));
    nextButton = outlet<Button>(QStringLiteral("nextButton"));
    titleLabel = outlet<QLabel>(QStringLiteral("titleLabel"));
    backButton = outlet<Button>(QStringLiteral("backButton"));
    brightLabel = outlet<QLabel>(QStringLiteral("brightLabel"));
    accessoriesLabel = outlet<QLabel>(QStringLiteral("accessoriesLabel"));
    faceLabel = outlet<QLabel>(QStringLiteral("faceLabel"));

    visualConfiguration();
    textConfiguration();
}

void OnboardingViewController::visualConfiguration()
{
    const VisualConfiguration& visual = *fields(*faceReconConfiguration).visualConfiguration;
    const QString path = onboardingFilePath(visual);
    const qint64 width = onboardingWidth(visual);
    std::function<void()> pictureStep;
    if (!path.isEmpty() && width >= 1)
        pictureStep = [this, path, width] { showCustomPicture(path, width); };
    styling::pictureScreenVisualConfiguration(
        *faceReconConfiguration,
        {view(), imageView, backButton, nextButton, {brightLabel, accessoriesLabel, faceLabel, titleLabel}},
        pictureStep);
}

void OnboardingViewController::showCustomPicture(const QString& path, qint64 width)
{
    QImageReader reader(path);
    const QImage picture = reader.read();
    // A file that cannot be read is logged, but its null image is still set, so the view shows
    // nothing rather than the form's picture.
    if (picture.isNull())
        Log::system(logLevel(), LogLevel::error,
                    QStringLiteral("introduction picture \"%1\" cannot be read: %2").arg(path, reader.errorString()));
    imageView->setImage(picture);

    // The host's width replaces the form's; a width-to-height ratio that the
    // form gives the view stays, so the height follows. Like the form's
    // picture, it is that tall where the screen has room and gives up height
    // first where it has not, down to the form's least height.
    const int points = int(std::min<qint64>(width, QWIDGETSIZE_MAX));
    imageView->setMinimumWidth(points);
    imageView->setMaximumWidth(points);
    bool hasRatio = false;
    const double ratio = imageView->property("widthToHeight").toDouble(&hasRatio);
    // Worked case: a width of 300 and a ratio of 1.5 give a height of 200, which becomes the
    // maximum. The minimum only ever drops, to at most 200, so the layout can still shrink the
    // picture.
    if (hasRatio && std::isfinite(ratio) && ratio > 0) {
        const int height = int(std::min<double>(std::lround(double(points) / ratio), QWIDGETSIZE_MAX));
        imageView->setMaximumHeight(height);
        imageView->setMinimumHeight(std::min(imageView->minimumHeight(), height));
    }
}

void OnboardingViewController::textConfiguration()
{
    const TextConfiguration& texts = *fields(*faceReconConfiguration).textConfiguration;
    // Each label takes the host's text for its key through customText.
    titleLabel->setText(customText(texts, customLabel::onboardingTitle));
    brightLabel->setText(customText(texts, customLabel::onboardingFirstLabel));
    accessoriesLabel->setText(customText(texts, customLabel::onboardingSecondLabel));
    faceLabel->setText(customText(texts, customLabel::onboardingThirdLabel));
    // The sizes are pixel sizes (customFont uses setPixelSize), and they apply only when the
    // configuration enables custom fonts.
    styling::setFonts(*faceReconConfiguration,
                      {{titleLabel, 30}, {accessoriesLabel, 18}, {brightLabel, 18}, {faceLabel, 18}, {nextButton, 16}});
}

void OnboardingViewController::pressNextButton()
{
    // The camera screen gets the same callbacks, so a cancel or result there reaches the host in
    // the same way as from this screen.
    auto camera = CapturePictureViewController::create(QStringLiteral("CapturePictureViewController"), nullptr,
                                                       faceReconConfiguration, faceReconResponse, onSuccess, onError,
                                                       onCancel);
    // If the camera form cannot load, openScreen logs it and the user stays here.
    openScreen(*this, camera, logLevel());
}

void OnboardingViewController::pressBackButton()
{
    // The callback may be empty; it runs before the screen is dismissed.
    if (onCancel)
        onCancel();
    leave(true);
}

} // namespace vorq
