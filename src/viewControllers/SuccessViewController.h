#pragma once
// The success screen: the end of a successful run and the one place where
// the result value leaves the flow, through the success closure. With the
// success screen switched off in the configuration the value leaves already
// when the screen is created; the screen is shown all the same, and each
// press of its confirmation button hands the same value out again. Its back
// button returns to the camera screen.
//
// Made with create(), on the main queue, by the camera and review screens.
//
// Thread safety: a GUI object; main queue only.

#include "viewControllers/FlowScreen.h"

#include <memory>

class QLabel;

namespace vorq {

class Button;
class ImageView;

class SuccessViewController : public FlowScreen {
    Q_OBJECT
    struct PrivateTag {};

public:
    // `nibName` empty means "SuccessViewController"; a null bundle means the
    // library's own bundle. Calls onSuccessFunction before anything else when
    // the configuration's showSuccessScreen is false.
    static std::shared_ptr<SuccessViewController> create(
        QString nibName, std::shared_ptr<Bundle> bundle,
        std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
        VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
        ErrorFunction onErrorFunction);

    SuccessViewController(PrivateTag, QString nibName, std::shared_ptr<Bundle> bundle,
                          std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
                          VorqIosFaceRecognitionControllerResponse faceReconResponse,
                          SuccessFunction onSuccessFunction, ErrorFunction onErrorFunction);
    ~SuccessViewController() override;

    virtual void visualConfiguration();
    virtual void textConfiguration();

public slots:
    // Confirmation: hands the result value to the success closure; the
    // screen stays (ending the flow is the host's).
    void pressNextButton();
    // Back to the camera screen, past a review screen.
    void pressBackButton();

protected:
    void viewDidLoad() override;

private:
    ImageView* imageView = nullptr;
    QLabel* fullTextLabel = nullptr;
    QLabel* titleLabel = nullptr;
    Button* nextButton = nullptr;
    Button* backButton = nullptr;
};

} // namespace vorq
