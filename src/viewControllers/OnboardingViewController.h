#pragma once
// The introduction screen: an optional first screen with a picture, a title
// and three lines of advice for a good photo (all replaceable through the
// configuration), a next button that opens the camera screen and a back
// button that cancels the run.
//
// Made with create() by the entry controller when the configuration asks for
// introduction screens; the host presents it.
//
// Thread safety: a GUI object; main queue only.

#include "viewControllers/FlowScreen.h"

#include <memory>

class QLabel;

namespace vorq {

class Button;
class ImageView;

class OnboardingViewController : public FlowScreen {
    Q_OBJECT
    struct PrivateTag {};

public:
    // `nibName` empty means "OnboardingViewController"; a null bundle means
    // the library's own bundle.
    static std::shared_ptr<OnboardingViewController> create(
        QString nibName, std::shared_ptr<Bundle> bundle,
        std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
        VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
        ErrorFunction onErrorFunction, CancelFunction onCancelFunction);

    OnboardingViewController(PrivateTag, QString nibName, std::shared_ptr<Bundle> bundle,
                             std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
                             VorqIosFaceRecognitionControllerResponse faceReconResponse,
                             SuccessFunction onSuccessFunction, ErrorFunction onErrorFunction,
                             CancelFunction onCancelFunction);
    ~OnboardingViewController() override;

    // Colours and the picture: the form's picture tinted with the font
    // colour, or the host's own picture at the host's width (height by the
    // form's aspect ratio, when it has one).
    virtual void visualConfiguration();
    // The configured texts, then the fonts.
    virtual void textConfiguration();

public slots:
    // Opens a new camera screen on top of this one.
    void pressNextButton();
    // Cancels the run, then leaves the screen.
    void pressBackButton();

protected:
    void viewDidLoad() override;

private:
    void showCustomPicture(const QString& path, qint64 width);

    ImageView* imageView = nullptr;
    Button* nextButton = nullptr;
    QLabel* titleLabel = nullptr;
    Button* backButton = nullptr;
    QLabel* brightLabel = nullptr;
    QLabel* accessoriesLabel = nullptr;
    QLabel* faceLabel = nullptr;

    CancelFunction onCancel;
};

} // namespace vorq
