// The introduction screen: its texts, the picture rule (the form's picture
// tinted, or the host's picture at the host's width), the next button that
// opens a camera screen, and the back button that cancels the run.
#include "screens_support.h"

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "viewControllers/CapturePictureViewController.h"
#include "viewControllers/OnboardingViewController.h"

#include <QLabel>

using namespace vorq;
using namespace vorq::test;

namespace {

// Fixture for the introduction screen. Tests change the shared visual and text configurations
// first and then call make(), so the next screen is built with those values.
class Introduction : public ScreenTest {
protected:
    // Every call builds a new configuration from the options and attaches the fixture's visual and
    // text objects. The controller it creates has a response keyed "key-1" with no image status,
    // and is wired to the fixture's success, error and cancel closures.
    std::shared_ptr<OnboardingViewController> make(const ScreenOptions& options = {})
    {
        configuration = screenConfiguration(options);
        configuration->setVisualConfiguration(visual);
        configuration->setTextConfiguration(texts);
        return OnboardingViewController::create(QString(), nullptr, configuration,
                                                makeResponse(QStringLiteral("key-1"), std::nullopt),
                                                closures.success(), closures.error(), closures.cancel());
    }

    // Dereferences the bundle's result directly, so this relies on the library holding the
    // picture.
    QImage formPicture() const { return *library.bundle()->image("onboardingPicture.png"); }

    // A picture file of the host's, 60 x 30, half red and half blue.
    QString hostPicture()
    {
        // RGB32 has no alpha channel. The two colour halves make this picture easy to tell apart
        // from the form's picture in an exact image comparison.
        QImage picture(60, 30, QImage::Format_RGB32);
        picture.fill(Qt::red);
        for (int y = 0; y < 30; ++y)
            for (int x = 30; x < 60; ++x)
                picture.setPixelColor(x, y, Qt::blue);
        // Each call overwrites the same host.png inside the temporary directory, which is removed
        // with the fixture.
        const QString path = folder.filePath("host.png");
        picture.save(path);
        return path;
    }

    QTemporaryDir folder;
    std::shared_ptr<VisualConfiguration> visual = std::make_shared<VisualConfiguration>();
    std::shared_ptr<TextConfiguration> texts = std::make_shared<TextConfiguration>();
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> configuration;
};

} // namespace

TEST_F(Introduction, ShowsTheConfiguredTextsAsTheyStand)
{
    auto screen = make();
    host.present(screen, false);
    EXPECT_EQ(widget<QLabel>(*screen, "titleLabel")->text(), "Para tirar uma boa foto:");
    EXPECT_EQ(widget<QLabel>(*screen, "brightLabel")->text(), QString::fromUtf8("- Vá para um local iluminado"));

    texts->setCustomText(customLabel::onboardingTitle, "Quase lá");
    texts->setCustomText(customLabel::onboardingFirstLabel, "um");
    // An empty custom text is shown as empty rather than falling back to the default text, as the
    // accessories label check below shows.
    texts->setCustomText(customLabel::onboardingSecondLabel, "");
    texts->setCustomText(customLabel::onboardingThirdLabel, "três");
    auto custom = make();
    host.present(custom, false);
    EXPECT_EQ(widget<QLabel>(*custom, "titleLabel")->text(), "Quase lá");
    EXPECT_EQ(widget<QLabel>(*custom, "brightLabel")->text(), "um");
    EXPECT_EQ(widget<QLabel>(*custom, "accessoriesLabel")->text(), "");
    EXPECT_EQ(widget<QLabel>(*custom, "faceLabel")->text(), QString::fromUtf8("três"));

    // Loaded once: a later change does not reach a screen already shown.
    texts->setCustomText(customLabel::onboardingTitle, "Depois");
    EXPECT_EQ(widget<QLabel>(*custom, "titleLabel")->text(), "Quase lá");
}

TEST_F(Introduction, WithoutAHostPictureTheFormPictureIsTintedOrKeptWithoutAFontColour)
{
    const QImage form = formPicture();
    // Samples 10% across and 20% down the picture; for a 100 x 100 picture that is (10, 20). The
    // alpha check guards that this point is an opaque stroke, so a tint is visible there.
    const QPoint stroke(form.width() * 10 / 100, form.height() * 20 / 100); // on a corner of the frame
    ASSERT_GT(form.pixelColor(stroke).alpha(), 200);

    auto plain = make();
    host.present(plain, false);
    ImageView* plainView = widget<ImageView>(*plain, "imageView");
    // With no colour in the options, the view holds the form picture unchanged, pixel for pixel.
    EXPECT_EQ(plainView->image(), form) << "no font colour: the picture keeps the form's colours";
    const QSize formSize = plainView->size();
    EXPECT_EQ(formSize, QSize(200, 200));

    // A zero or negative width makes the screen ignore the host picture. The form picture is then
    // tinted with the colour option, here #00FF00 (0, 255, 0), and keeps the untinted view's size.
    for (const qint64 width : {0LL, -5LL}) {
        SCOPED_TRACE(width);
        visual->setOnboarding(hostPicture(), width);
        auto screen = make({std::nullopt, QStringLiteral("#00FF00")});
        host.present(screen, false);
        ImageView* imageView = widget<ImageView>(*screen, "imageView");
        EXPECT_EQ(imageView->image().pixelColor(stroke).rgb(), QColor(0, 255, 0).rgb());
        EXPECT_EQ(imageView->size(), formSize);
    }
    // An empty path also falls back to the form picture, even with a positive width.
    visual->setOnboarding(QString(), 300);
    auto emptyPath = make({std::nullopt, QStringLiteral("#00FF00")});
    host.present(emptyPath, false);
    EXPECT_EQ(widget<ImageView>(*emptyPath, "imageView")->image().size(), form.size());
}

TEST_F(Introduction, AHostPictureIsShownUntintedAtTheHostWidthWithTheFormRatio)
{
    const QString path = hostPicture();
    // Widths from 1 to 300 cover a very small view and views larger than the host's 60 x 30
    // picture.
    for (const int width : {1, 120, 300}) {
        SCOPED_TRACE(width);
        visual->setOnboarding(path, width);
        auto screen = make({std::nullopt, QStringLiteral("#00FF00")});
        host.present(screen, false);
        ImageView* imageView = widget<ImageView>(*screen, "imageView");
        // Converts the loaded file to the view's pixel format, so only the pixels are compared and
        // not the storage format. Equality also shows that no tint was applied despite the colour
        // option.
        EXPECT_EQ(imageView->image(), QImage(path).convertToFormat(imageView->image().format()));
        EXPECT_EQ(imageView->width(), width);
        // The height tracks the form's square 200 x 200 view, not the host picture's 2:1 shape.
        EXPECT_EQ(imageView->height(), width) << "the form's 1:1 ratio stays, so the height follows";
    }
}

TEST_F(Introduction, AHostPictureThatCannotBeReadLeavesTheViewEmptyAtTheHostWidth)
{
    // Created before the screen, so it captures the message logged when the path fails to load.
    LogLines log;
    visual->setOnboarding(folder.filePath("absent.png"), 150);
    auto screen = make({std::nullopt, QStringLiteral("#00FF00")});
    host.present(screen, false);
    ImageView* imageView = widget<ImageView>(*screen, "imageView");
    EXPECT_TRUE(imageView->image().isNull());
    // The host width is applied even though no image could be read.
    EXPECT_EQ(imageView->width(), 150);
    EXPECT_TRUE(log.contains("absent.png"));
}

TEST_F(Introduction, NextOpensANewCameraScreenEachTimeWithTheFlowClosures)
{
    auto screen = make();
    host.present(screen, false);
    widget<Button>(*screen, "nextButton")->click();
    // Each press of next presents a camera screen over this one. It is checked for its form name,
    // full-screen style and top position.
    auto first = std::dynamic_pointer_cast<CapturePictureViewController>(screen->presentedViewController());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->nibName(), "CapturePictureViewController");
    EXPECT_EQ(first->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    EXPECT_EQ(host.topViewController(), first);

    // Dismissing the first camera screen lets the second press present again. The NE check shows
    // that a new controller is built each time, and no cancel fires along the way.
    first->dismiss(false);
    widget<Button>(*screen, "nextButton")->click();
    auto second = std::dynamic_pointer_cast<CapturePictureViewController>(screen->presentedViewController());
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(closures.cancels, 0);
}

TEST_F(Introduction, NextKeepsTheUserHereWhenTheCameraFormCannotLoad)
{
    // With the camera form's .ui file gone, the press of next cannot build the camera screen. The
    // introduction stays on top, and the log names the missing file.
    QFile::remove(library.path() + "/CapturePictureViewController.ui");
    LogLines log;
    auto screen = make();
    host.present(screen, false);
    widget<Button>(*screen, "nextButton")->click();
    EXPECT_EQ(host.topViewController(), screen);
    EXPECT_TRUE(log.contains("CapturePictureViewController.ui")) << log.lines().join('\n').toStdString();
}

TEST_F(Introduction, BackCancelsTheRunBeforeTheScreenLeaves)
{
    auto screen = make();
    host.present(screen, false);
    std::shared_ptr<ViewController> topAtCancel;
    // Records which screen is on top at the moment cancel fires. Comparing it with the screen
    // below proves that cancel runs before the screen is dismissed.
    closures.onCancelCall = [&] { topAtCancel = host.topViewController(); };
    widget<Button>(*screen, "backButton")->click();
    EXPECT_EQ(closures.cancels, 1);
    EXPECT_EQ(topAtCancel, screen);
    EXPECT_EQ(host.topViewController(), nullptr);
    EXPECT_TRUE(closures.successes.empty());
}
