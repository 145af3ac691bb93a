// Renders every screen headless at each portrait size (kPortraitSizes, from
// the smallest phone up) and saves it as a PNG into the build tree
// (screen-gallery/, the size in each name), with and without custom colours
// and fonts, so that a person can look at them. Each rendering is also checked
// for what a person would notice first: a text cut off or touching its
// neighbour, a button title that does not fit, widgets that overlap or leave
// the screen.
#include "screens_support.h"

#include "platform/ui/Button.h"
#include "platform/ui/FormLoader.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TextView.h"
#include "support/LocalFaceService.h"
#include "support/LocalFaceServiceRoute.h"
#include "support/TestPhotos.h"
#include "utils/Utils.h"
#include "viewControllers/DisplayPictureViewController.h"
#include "viewControllers/ErrorViewController.h"
#include "viewControllers/OnboardingViewController.h"
#include "viewControllers/ScreenStyling.h"
#include "viewControllers/SuccessViewController.h"
#include "support/FlowHarness.h"

#include <QBuffer>
#include <QLabel>
#include <QLayout>
#include <QPainter>

#include <functional>

using namespace vorq;
using namespace vorq::test;

namespace {

const QSize kPhone(390, 844);

QString sizeName(const QSize& size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

QString galleryDir()
{
    QDir().mkpath(QStringLiteral(VORQ_SCREEN_GALLERY_DIR));
    return QStringLiteral(VORQ_SCREEN_GALLERY_DIR);
}

struct Look {
    const char* suffix;
    ScreenOptions options;
};

const std::vector<Look>& looks()
{
    static const std::vector<Look> all = {
        {"default", {}},
        {"custom", {QStringLiteral("#0B3D2E"), QStringLiteral("#F4EBD0"), FontFamily::verdana}},
        {"light-custom", {QStringLiteral("#FFF4E0"), QStringLiteral("#7A2E0E"), FontFamily::trebuchetms}},
    };
    return all;
}

// The widgets a person reads or touches, with the rectangle each takes up
// in `root`: its box, or for a text view the glyphs it paints (its box is
// laid out larger than its text on purpose).
struct Shown {
    QWidget* widget;
    QRect box;
};

QList<Shown> leaves(QWidget* root)
{
    QList<Shown> result;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible())
            continue;
        if (qobject_cast<TextView*>(widget)) {
            const QRect glyphs = boundingBox(paintedTextPixels(*widget));
            if (!glyphs.isEmpty())
                result.append({widget, glyphs.translated(root->mapFrom(root->window(), QPoint(0, 0)))});
        } else if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)
                   || qobject_cast<ImageView*>(widget)) {
            result.append({widget, QRect(widget->mapTo(root, QPoint(0, 0)), widget->size())});
        }
    }
    return result;
}

// The room a label's text takes at the label's width: as high as the label
// computes for that width, and as wide as its longest line, which is wider
// than the label when a word cannot be broken.
QSize textRoom(const QLabel& label)
{
    const QRect contents = label.contentsRect();
    if (!label.wordWrap())
        return label.sizeHint();
    const QRect lines = label.fontMetrics().boundingRect(QRect(0, 0, contents.width(), QWIDGETSIZE_MAX),
                                                         int(label.alignment()) | Qt::TextWordWrap, label.text());
    return QSize(lines.width() + label.width() - contents.width(), label.heightForWidth(label.width()));
}

// Two boxes read apart only with at least one pixel between them: boxes
// that touch run into each other on screen.
bool clearOfEachOther(const QRect& a, const QRect& b)
{
    return a.right() + 1 < b.left() || b.right() + 1 < a.left() || a.bottom() + 1 < b.top()
           || b.bottom() + 1 < a.top();
}

std::string describe(const QRect& box)
{
    return QStringLiteral("(%1, %2 %3x%4)").arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height()).toStdString();
}

// `layered`: widgets drawn one over the other on purpose (the shutter inside
// its ring); they may overlap each other.
void expectReadable(QWidget* root, const QStringList& layered = {})
{
    const QRect screen = root->rect();
    const QList<Shown> shown = leaves(root);
    for (const auto& [widget, box] : shown) {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_TRUE(screen.contains(box)) << "leaves the screen: " << describe(box);
        if (auto* label = qobject_cast<QLabel*>(widget); label && !qobject_cast<ImageView*>(widget)) {
            const QSize needed = textRoom(*label);
            EXPECT_LE(needed.height(), label->height()) << "text cut off at top and bottom: " << label->text().toStdString();
            EXPECT_LE(needed.width(), label->width()) << "text cut off at the side: " << label->text().toStdString();
        }
        if (auto* button = qobject_cast<Button*>(widget)) {
            EXPECT_LE(button->sizeHint().width(), button->width()) << "title cut off: " << button->text().toStdString();
            EXPECT_LE(button->sizeHint().height(), button->height()) << "title cut off: " << button->text().toStdString();
        }
        if (auto* text = qobject_cast<TextView*>(widget)) {
            const double needed = text->sizeThatFits(QSizeF(text->width(), 1e9)).height();
            EXPECT_LE(needed, text->height()) << "text cut off: " << text->text().toStdString();
        }
    }
    for (int i = 0; i < shown.size(); ++i)
        for (int j = i + 1; j < shown.size(); ++j) {
            const QString a = shown[i].widget->objectName(), b = shown[j].widget->objectName();
            if (layered.contains(a) && layered.contains(b))
                continue;
            EXPECT_TRUE(clearOfEachOther(shown[i].box, shown[j].box))
                << a.toStdString() << " " << describe(shown[i].box) << " overlaps or touches " << b.toStdString()
                << " " << describe(shown[j].box);
        }
}

QByteArray sensorJpeg(const QImage& upright)
{
    // The front camera delivers the picture transposed; the review screen
    // shows it left-mirrored, which brings it upright again.
    const QImage stored = upright.transformed(QTransform().rotate(90)).mirrored(true, false);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    stored.save(&buffer, "JPEG", 92);
    return bytes;
}

class Gallery : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        host.resize(kPhone);
    }

    // The screen at every portrait size in turn, the smallest first, so that
    // the larger sizes are checked on a screen that has been made small.
    void shoot(const std::shared_ptr<ViewController>& screen, const QString& name)
    {
        if (host.topViewController() != screen)
            host.present(screen, false);
        for (const QSize size : kPortraitSizes) {
            const QString sized = name + "-" + sizeName(size);
            SCOPED_TRACE(sized.toStdString());
            host.resize(size);
            settle();
            expectReadable(screen->view());
            const QImage shot = host.grab().toImage();
            EXPECT_EQ(shot.size(), size);
            EXPECT_TRUE(shot.save(galleryDir() + "/" + sized + ".png"));
        }
    }
};

} // namespace

TEST_F(Gallery, Introduction)
{
    for (const Look& look : looks()) {
        auto screen = OnboardingViewController::create(QString(), nullptr, screenConfiguration(look.options),
                                                       makeResponse(), closures.success(), closures.error(),
                                                       closures.cancel());
        shoot(screen, QStringLiteral("introduction-%1").arg(look.suffix));
    }
}

TEST_F(Gallery, ReviewWithAPhotoAndWhileSending)
{
    const QImage face = excerpt(frontalFace());
    ASSERT_FALSE(face.isNull());
    for (const Look& look : looks()) {
        auto review = DisplayPictureViewController::create(QString(), nullptr, screenConfiguration(look.options),
                                                           makeResponse(), closures.success(), closures.error());
        host.present(review, false);
        review->photoOutput(sensorJpeg(face));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !review->picture().isNull(); }, FlowHarness::scaledTimeout(5000)));
        shoot(review, QStringLiteral("review-%1").arg(look.suffix));
    }
    // The sending state, as the send button leaves it while the local
    // service holds its answer back.
    for (const Look& look : looks()) {
        auto review = DisplayPictureViewController::create(QString(), nullptr, screenConfiguration(look.options),
                                                           makeResponse(), closures.success(), closures.error());
        host.present(review, false);
        review->photoOutput(sensorJpeg(face));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !review->picture().isNull(); }, FlowHarness::scaledTimeout(5000)));
        LocalFaceService service;
        LocalFaceServiceRoute route(service);
        service.setAnswer(FaceServiceRoute::Image, ScriptedAnswer::delayed(30));
        review->view()->findChild<Button*>("nextButton")->click();
        shoot(review, QStringLiteral("review-sending-%1").arg(look.suffix));
        host.dismissAll(false);
    }
}

TEST_F(Gallery, ErrorForSeveralFailures)
{
    struct Failure {
        const char* name;
        qint64 statusCode;
        std::optional<QString> imageStatus;
    };
    const std::vector<Failure> failures = {
        {"500", 500, std::nullopt},
        {"no-internet", -1009, "no_internet"},
        {"invalid-token", 401, "invalid_mobile_token"},
        {"close-face", 422, "close_face"},
        {"passed-on-test", 200, "passed_on_test"},
        {"bad-quality", 422, std::nullopt},
    };
    for (const Look& look : looks())
        for (const Failure& failure : failures) {
            if (std::string(look.suffix) != "default" && failure.statusCode != 500 && failure.statusCode != -1009 &&
                failure.statusCode != 422)
                continue;
            auto screen = ErrorViewController::create(QString(), nullptr, screenConfiguration(look.options),
                                                      makeResponse(std::nullopt, failure.imageStatus),
                                                      closures.success(), closures.error(), failure.statusCode);
            shoot(screen, QStringLiteral("error-%1-%2").arg(failure.name, look.suffix));
        }
}

TEST_F(Gallery, Success)
{
    for (const Look& look : looks()) {
        auto screen = SuccessViewController::create(QString(), nullptr, screenConfiguration(look.options),
                                                    makeResponse(QStringLiteral("key"), std::nullopt),
                                                    closures.success(), closures.error());
        shoot(screen, QStringLiteral("success-%1").arg(look.suffix));
    }
}

TEST_F(Gallery, OnAShortScreenThePictureGivesWayFirstAndComesBackWithRoom)
{
    QTemporaryDir folder;
    const QString hostPicture = folder.filePath("host.png");
    QImage picture(90, 60, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save(hostPicture));
    const auto withHostPicture = [&] {
        auto configuration = screenConfiguration();
        auto visual = std::make_shared<VisualConfiguration>();
        visual->setOnboarding(hostPicture, 180);
        configuration->setVisualConfiguration(visual);
        return configuration;
    };
    const struct {
        const char* name;
        std::function<std::shared_ptr<ViewController>()> make;
        QSize fullPicture; // where there is room
        QSize shortScreen;
    } cases[] = {
        {"introduction",
         [&] {
             return OnboardingViewController::create(QString(), nullptr, screenConfiguration(), makeResponse(),
                                                     closures.success(), closures.error(), closures.cancel());
         },
         QSize(200, 200),
         QSize(320, 568)},
        {"introduction with the host's picture",
         [&] {
             return OnboardingViewController::create(QString(), nullptr, withHostPicture(), makeResponse(),
                                                     closures.success(), closures.error(), closures.cancel());
         },
         QSize(180, 180),
         QSize(320, 568)},
        {"error",
         [&] {
             return ErrorViewController::create(QString(), nullptr, screenConfiguration(), makeResponse(),
                                                closures.success(), closures.error(), 500);
         },
         QSize(150, 150),
         QSize(320, 480)},
        {"success",
         [&] {
             return SuccessViewController::create(QString(), nullptr, screenConfiguration(),
                                                  makeResponse(QStringLiteral("key"), std::nullopt),
                                                  closures.success(), closures.error());
         },
         QSize(150, 150),
         QSize(320, 480)},
    };
    for (const auto& screenCase : cases) {
        SCOPED_TRACE(screenCase.name);
        auto screen = screenCase.make();
        host.resize(kPhone);
        host.present(screen, false);
        settle();
        auto* imageView = screen->view()->findChild<ImageView*>("imageView");
        ASSERT_NE(imageView, nullptr);
        EXPECT_EQ(imageView->size(), screenCase.fullPicture);

        host.resize(screenCase.shortScreen);
        settle();
        expectReadable(screen->view());
        EXPECT_LT(imageView->height(), screenCase.fullPicture.height())
            << "the picture keeps its full height on a short screen";
        EXPECT_EQ(imageView->width(), screenCase.fullPicture.width());

        host.resize(kPhone);
        settle();
        EXPECT_EQ(imageView->size(), screenCase.fullPicture) << "the picture does not grow back once there is room again";
        host.dismissAll(false);
        settle();
    }
}

TEST_F(Gallery, CameraFormWithItsPermissionPanel)
{
    // The camera screen's own behaviour is not here: only its form, styled.
    for (const Look& look : looks()) {
        QFile file(":/VorqIosFaceRecon/CapturePictureViewController.ui");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString error;
        std::unique_ptr<QWidget> root(loadForm(file, &error));
        ASSERT_TRUE(root) << error.toStdString();
        showFormPictures(*root, *Bundle::bundleWithIdentifier(Bundle::libraryIdentifier), "CapturePictureViewController.ui");
        const auto configuration = screenConfiguration(look.options);
        const styling::CameraOutlets outlets{root.get(),
                                             root->findChild<QWidget*>("permissionsOverlay"),
                                             root->findChild<Button*>("permissionsButton"),
                                             root->findChild<QWidget*>("cameraUIImageView"),
                                             root->findChild<QWidget*>("loadingTextLabel"),
                                             root->findChild<QWidget*>("OverlayLabel"),
                                             root->findChild<QWidget*>("permissionsText")};
        styling::cameraTextConfiguration(*configuration, outlets);
        styling::cameraVisualConfiguration(*configuration, outlets);
        root->resize(kPhone);
        root->show();
        settle();
        expectReadable(outlets.permissionsOverlay);
        EXPECT_TRUE(root->grab().toImage().save(galleryDir() + QStringLiteral("/camera-form-%1.png").arg(look.suffix)));

        // The controls over the camera picture, once the panel has gone, at
        // each portrait size: the manual instruction in both its states must
        // read whole (on a small phone the form sets it smaller) and clear of
        // the oval's outline (drawn into the saved picture in the colour it
        // has with that text) and of the shutter. The arrow stands where the
        // form puts it; the running screen lifts it clear of the oval, which
        // the camera screenshots check.
        outlets.permissionsOverlay->hide();
        root->findChild<ImageView*>("arrow")->setImage(*Bundle::bundleWithIdentifier(Bundle::libraryIdentifier)->image("up.png"));
        outlets.loadingTextLabel->hide();
        auto* text = root->findChild<TextView*>("OverlayLabel");
        auto* imageView = root->findChild<ImageView*>("cameraUIImageView");
        const struct {
            const char* name;
            const char* text;
            Qt::GlobalColor outline;
        } states[] = {
            {"no-face", "Posicione seu rosto dentro das marcas", Qt::black},
            {"one-face", "Ok, tire a foto!", Qt::green},
        };
        for (const QSize size : kPortraitSizes)
            for (const auto& state : states) {
                const QString name = QStringLiteral("camera-form-controls-%1-%2x%3-%4")
                                         .arg(state.name)
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(look.suffix);
                SCOPED_TRACE(name.toStdString());
                root->resize(size);
                text->setText(QString::fromUtf8(state.text));
                settle();
                // A grey stand-in for the camera picture, so that the black
                // outline shows too.
                QImage picture(imageView->size(), QImage::Format_RGB32);
                picture.fill(QColor(128, 128, 128));
                imageView->setImage(picture);
                centerVerticalText(*text);
                settle();
                expectReadable(root->findChild<QWidget*>("controls"), {"outerRingButton", "takePictureButton"});
                EXPECT_TRUE(textClearOfOvalOutline(*text, *imageView));
                QImage shot = root->grab().toImage();
                QPainter painter(&shot);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setPen(QPen(QColor(state.outline), 5));
                painter.drawEllipse(cameraOval(*imageView).translated(imageView->mapTo(root.get(), QPoint(0, 0))));
                painter.end();
                EXPECT_TRUE(shot.save(galleryDir() + "/" + name + ".png"));
            }
    }
}
