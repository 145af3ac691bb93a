// Renders every screen headless at 390 x 844 and saves it as a PNG into the
// build tree (screen-gallery/), with and without custom colours and fonts, so
// that a person can look at them. Each rendering is also checked for what a
// person would notice first: a text cut off, a button title that does not
// fit, widgets that overlap or leave the screen.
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

#include <QBuffer>
#include <QLabel>
#include <QLayout>
#include <QPainter>

using namespace vorq;
using namespace vorq::test;

namespace {

const QSize kPhone(390, 844);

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

// `layered`: widgets drawn one over the other on purpose (the shutter inside
// its ring); they may overlap each other.
void expectReadable(QWidget* root, const QStringList& layered = {})
{
    const QRect screen = root->rect();
    const QList<Shown> shown = leaves(root);
    for (const auto& [widget, box] : shown) {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_TRUE(screen.contains(box)) << "leaves the screen";
        if (auto* label = qobject_cast<QLabel*>(widget); label && !qobject_cast<ImageView*>(widget)) {
            const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            EXPECT_LE(needed, label->height()) << "text cut off: " << label->text().toStdString();
            if (!label->wordWrap())
                EXPECT_LE(label->sizeHint().width(), label->width());
        }
        if (auto* button = qobject_cast<Button*>(widget))
            EXPECT_LE(button->sizeHint().width(), button->width()) << "title cut off: " << button->text().toStdString();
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
            EXPECT_FALSE(shown[i].box.intersects(shown[j].box)) << a.toStdString() << " overlaps " << b.toStdString();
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

    void shoot(const std::shared_ptr<ViewController>& screen, const QString& name)
    {
        SCOPED_TRACE(name.toStdString());
        if (host.topViewController() != screen)
            host.present(screen, false);
        settle();
        expectReadable(screen->view());
        const QImage shot = host.grab().toImage();
        EXPECT_EQ(shot.size(), kPhone);
        EXPECT_TRUE(shot.save(galleryDir() + "/" + name + ".png"));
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return !review->picture().isNull(); }, 5000));
        shoot(review, QStringLiteral("review-%1").arg(look.suffix));
    }
    // The sending state, as the send button leaves it while the local
    // service holds its answer back.
    for (const Look& look : looks()) {
        auto review = DisplayPictureViewController::create(QString(), nullptr, screenConfiguration(look.options),
                                                           makeResponse(), closures.success(), closures.error());
        host.present(review, false);
        review->photoOutput(sensorJpeg(face));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !review->picture().isNull(); }, 5000));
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
