#pragma once
// The demo host: what a real host application does with the library, plus
// the demo's own scaffolding (the local service, the scripted camera, the
// scripted user and the screenshots).
//
// It builds the configuration from the options, creates the entry controller,
// sets itself as delegate and presents the controller's first screen in a
// phone-sized portrait window through a PresentationHost. The delegate's
// answer ends the run: one outcome line, then the event loop exits with the
// run's exit code.
//
// It takes a screenshot of every screen shown, once the screen has what a
// user would wait for. Headless, it also plays the user: it presses what a
// user would press (introduction "next", the manual shutter once it is
// enabled, review "next", success "next"); an error screen ends the run as a
// failure. With a window, a person presses.

#include "DemoOptions.h"

#include "VorqIosFaceRecon/VorqIosFaceRecognitionController.h"

#include <QDir>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

class QWidget;

namespace vorq {
class PresentationHost;
class ViewController;
namespace test {
class LocalFaceService;
class LocalFaceServiceRoute;
} // namespace test
} // namespace vorq

namespace demo {

enum ExitCode { Success = 0, Failure = 1, BadInput = 2, Cancelled = 3, TimeLimit = 4 };

class DemoHost : public QObject,
                 public vorq::VorqIosFaceRecognitionControllerDelegate,
                 public std::enable_shared_from_this<DemoHost> {
    Q_OBJECT

public:
    explicit DemoHost(DemoOptions options);
    ~DemoHost() override;

    // Sets everything up and presents the first screen. Throws OptionError
    // for input that turns out bad only now (an unreachable service, frames
    // that cannot be played, no camera).
    void start();
    // Ends the run and lets go of everything but the local service.
    void stop();
    // The demo's own local service, if it started one; the caller stops it
    // once the application is gone, and says so.
    std::unique_ptr<vorq::test::LocalFaceService> takeService();

    void vorqIosFaceRecognitionControllerDidFinishWithResults(
        vorq::VorqIosFaceRecognitionController& controller,
        const vorq::VorqIosFaceRecognitionControllerResponse& results) override;
    void vorqIosFaceRecognitionControllerDidFailWithError(
        vorq::VorqIosFaceRecognitionController& controller,
        std::shared_ptr<vorq::VorqIosFaceRecognitionControllerError> error) override;
    void vorqIosFaceRecognitionControllerDidCancel(vorq::VorqIosFaceRecognitionController& controller) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startService();
    void startCamera();
    QStringList challengeDirections() const;
    void onTopChanged();
    void actOnScreen(int sequence);
    void waitForPrompt(int sequence, int attempt);
    // Once the button is on and `ready` holds: the screenshot, then, headless, the press.
    void actWhenReady(int sequence, const char* button, const std::function<bool(QWidget*)>& ready, int attempt);
    bool stillOn(int sequence) const;
    void screenshot();
    void finish(int code, const QJsonObject& result);

    DemoOptions m_options;
    std::unique_ptr<vorq::test::LocalFaceService> m_service;
    std::unique_ptr<vorq::test::LocalFaceServiceRoute> m_route;
    std::shared_ptr<vorq::VorqIosFaceRecognitionController> m_controller;
    std::unique_ptr<QWidget> m_window;
    QPointer<vorq::PresentationHost> m_host;
    QDir m_screenshots;
    QTimer m_timeLimit;
    int m_sequence = 0;       // screens shown so far
    QString m_screen;         // the one on top
    bool m_finished = false;
};

} // namespace demo
