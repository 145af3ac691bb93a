#pragma once
// The error screen: tells the user in Portuguese what went wrong, by the
// status code (500 first) and then by the image status of the result value,
// and offers back (to the screen below) and try again (to the camera screen).
// It sends nothing and calls neither closure.
//
// Made with create(), on the main queue, by the camera and review screens.
//
// Thread safety: a GUI object; main queue only.

#include "viewControllers/FlowScreen.h"

#include <QtGlobal>
#include <memory>

class QLabel;

namespace vorq {

class Button;
class ImageView;

class ErrorViewController : public FlowScreen {
    Q_OBJECT
    struct PrivateTag {};

public:
    // `nibName` empty means "ErrorViewController"; a null bundle means the
    // library's own bundle.
    static std::shared_ptr<ErrorViewController> create(
        QString nibName, std::shared_ptr<Bundle> bundle,
        std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
        VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
        ErrorFunction onErrorFunction, qint64 statusCode);

    ErrorViewController(PrivateTag, QString nibName, std::shared_ptr<Bundle> bundle,
                        std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
                        VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
                        ErrorFunction onErrorFunction, qint64 statusCode);
    ~ErrorViewController() override;

    qint64 statusCode() const { return m_statusCode; }

    virtual void visualConfiguration();
    virtual void textConfiguration();

public slots:
    // Back: popped by a navigation controller, otherwise dismissed.
    void pressBackButton();
    // Try again: back to the camera screen, past a review screen.
    void pressNextButton();

protected:
    void viewDidLoad() override;

private:
    qint64 m_statusCode;

    ImageView* imageView = nullptr;
    QLabel* titleLabel = nullptr;
    QLabel* fullTextLabel = nullptr;
    Button* backButton = nullptr;
    Button* nextButton = nullptr;
};

} // namespace vorq
