// Sets up a run the way a host does and shows the library's introduction form
// (read from the resources compiled into the installed library) in a window,
// headless, on a screen class of the host's own. Prints what it saw; any
// failure ends with a non-zero status.

#include <VorqIosFaceRecon/PresentationHost.h>
#include <VorqIosFaceRecon/ViewController.h>
#include <VorqIosFaceRecon/VorqIosFaceRecon.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace {

// The form's buttons name these actions.
class IntroductionScreen : public vorq::ViewController {
    Q_OBJECT

public:
    IntroductionScreen()
        : vorq::ViewController(QStringLiteral("OnboardingViewController"), nullptr) // null: the library's bundle
    {
    }

    bool nextPressed = false;

public slots:
    void pressBackButton() {}
    void pressNextButton() { nextPressed = true; }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    try {
        auto configuration = std::make_shared<vorq::VorqIosFaceRecognitionConfiguration>(
            vorq::VorqIosFaceRecognitionEnvironment::Sandbox, QStringLiteral("host-token"), std::nullopt,
            std::nullopt, std::nullopt, true, true, false, vorq::AudioConfiguration::Disable,
            QStringLiteral("host-session"), vorq::LogLevel::error);
        configuration->setDocumentNumber(QStringLiteral("12345678900"));
        configuration->setValidation(true);
        std::printf("host: library %s\n", reinterpret_cast<const char*>(VorqIosFaceReconVersionString));

        // A screen class without the form's actions is refused with an error
        // that names the button, and nothing is shown.
        try {
            vorq::ViewController plain(QStringLiteral("OnboardingViewController"), nullptr);
            plain.view();
            std::fprintf(stderr, "host: a screen without the form's actions was loaded\n");
            return 1;
        } catch (const vorq::InterfaceLoadError& error) {
            std::printf("host: plain screen refused: %s\n", error.what());
        }

        auto screen = std::make_shared<IntroductionScreen>();
        vorq::PresentationHost window;
        window.resize(390, 844);
        window.show();
        window.present(screen, false);
        QTimer::singleShot(0, &app, &QApplication::quit);
        app.exec();

        if (window.topViewController() != screen || !screen->isViewLoaded()) {
            std::fprintf(stderr, "host: no screen shown\n");
            return 1;
        }
        std::printf("host: shown %s with %d widgets\n", qPrintable(screen->nibName()),
                    int(screen->view()->findChildren<QWidget*>().size()));
        for (QAbstractButton* button : screen->view()->findChildren<QAbstractButton*>()) {
            if (button->property("action").toString() == QLatin1String("pressNextButton"))
                button->click();
        }
        std::printf("host: next pressed %s\n", screen->nextPressed ? "yes" : "no");
        window.dismissAll(false);
        // Screens are released by a queued event: let it run before exiting.
        QTimer::singleShot(0, &app, &QApplication::quit);
        app.exec();
        return screen->nextPressed ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "host: %s\n", error.what());
        return 1;
    }
}

#include "main.moc"
