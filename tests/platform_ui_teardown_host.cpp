// A host that ends its application right after dismissing a screen, without
// giving the event loop another turn: the screen's release is still queued
// when the application goes. Prints each stage it reaches; the presentation
// test runs it as a child process under a watchdog.

#include "VorqIosFaceRecon/PresentationHost.h"
#include "platform/ui/ViewController.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// The library's introduction form names these actions.
class IntroductionScreen : public vorq::ViewController {
    Q_OBJECT

public:
    IntroductionScreen()
        : vorq::ViewController(QStringLiteral("OnboardingViewController"), nullptr)
    {
    }

public slots:
    void pressBackButton() {}
    void pressNextButton() {}
};

void stage(const char* name)
{
    std::printf("%s\n", name);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    auto application = std::make_unique<QApplication>(argc, argv);
    auto host = std::make_unique<vorq::PresentationHost>();
    {
        auto screen = std::make_shared<IntroductionScreen>();
        host->resize(390, 844);
        host->show();
        host->present(screen, false);
        QTimer::singleShot(0, application.get(), &QApplication::quit);
        application->exec();
        if (host->topViewController() != screen)
            return 1;
        host->dismissAll(false);
    }
    stage("dismissed");
    host.reset();
    stage("host gone");
    application.reset();
    stage("application gone");
    return 0;
}

#include "platform_ui_teardown_host.moc"
