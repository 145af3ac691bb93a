// The library's five forms: every outlet and action name the screens rely on,
// of the widget class the screens ask for, and every picture they name is in
// the library's bundle.
#include "platform/Bundle.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/FormLoader.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/StackView.h"
#include "platform/ui/TextView.h"

#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

using namespace vorq;

namespace {

// The widget is found by object name, must inherit the given class, and its "action" property must
// equal the given action, or be empty when the action is null.
struct Outlet {
    const char* name;
    const QMetaObject* type;
    const char* action; // null: not a button with an action
};

// file is the form's base name, without the ".ui" suffix.
struct Form {
    const char* file;
    std::vector<Outlet> outlets;
};

// Built once on first use. It holds 7, 12, 6, 5 and 5 outlets, and 3 actions for the capture form.
const std::vector<Form>& forms()
{
    static const std::vector<Form> all = {
        {"OnboardingViewController",
         {{"imageView", &ImageView::staticMetaObject, nullptr},
          {"nextButton", &Button::staticMetaObject, "pressNextButton"},
          {"titleLabel", &QLabel::staticMetaObject, nullptr},
          {"backButton", &Button::staticMetaObject, "pressBackButton"},
          {"brightLabel", &QLabel::staticMetaObject, nullptr},
          {"accessoriesLabel", &QLabel::staticMetaObject, nullptr},
          {"faceLabel", &QLabel::staticMetaObject, nullptr}}},
        {"CapturePictureViewController",
         {{"OverlayLabel", &TextView::staticMetaObject, nullptr},
          {"outerRingButton", &Button::staticMetaObject, nullptr},
          {"takePictureButton", &Button::staticMetaObject, "pressTakePictureButton"},
          {"cameraUIImageView", &ImageView::staticMetaObject, nullptr},
          {"backButton", &Button::staticMetaObject, "pressBackButton"},
          {"activityIndicator", &ActivityIndicatorView::staticMetaObject, nullptr},
          {"arrow", &ImageView::staticMetaObject, nullptr},
          {"permissionsOverlay", &StackView::staticMetaObject, nullptr},
          {"permissionsText", &QLabel::staticMetaObject, nullptr},
          {"permissionsButton", &Button::staticMetaObject, "onPermissionsClick"},
          {"permissionsTitle", &QLabel::staticMetaObject, nullptr},
          {"loadingTextLabel", &QLabel::staticMetaObject, nullptr}}},
        {"DisplayPictureViewController",
         {{"pictureUIImageView", &ImageView::staticMetaObject, nullptr},
          {"activityScreen", &ActivityIndicatorView::staticMetaObject, nullptr},
          {"fullTextLabel", &QLabel::staticMetaObject, nullptr},
          {"backButton", &Button::staticMetaObject, "pressBackButton"},
          {"nextButton", &Button::staticMetaObject, "pressNextButton"},
          {"loadingTextLabel", &QLabel::staticMetaObject, nullptr}}},
        {"ErrorViewController",
         {{"imageView", &ImageView::staticMetaObject, nullptr},
          {"titleLabel", &QLabel::staticMetaObject, nullptr},
          {"fullTextLabel", &QLabel::staticMetaObject, nullptr},
          {"backButton", &Button::staticMetaObject, "pressBackButton"},
          {"nextButton", &Button::staticMetaObject, "pressNextButton"}}},
        {"SuccessViewController",
         {{"imageView", &ImageView::staticMetaObject, nullptr},
          {"fullTextLabel", &QLabel::staticMetaObject, nullptr},
          {"titleLabel", &QLabel::staticMetaObject, nullptr},
          {"nextButton", &Button::staticMetaObject, "pressNextButton"},
          {"backButton", &Button::staticMetaObject, "pressBackButton"}}},
    };
    return all;
}

// Returns null when the bundle has no such form, when it cannot be opened, or when loadForm fails;
// the loader's error text is thrown away. The caller owns the widget.
std::unique_ptr<QWidget> load(const QString& name)
{
    const auto bundle = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
    const auto path = bundle->resourcePath(name + ".ui");
    if (!path)
        return nullptr;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    QString error;
    return std::unique_ptr<QWidget>(loadForm(file, &error));
}

} // namespace

TEST(ScreenForms, EveryOutletAndActionIsThereWithTheClassTheScreenAsksFor)
{
    for (const Form& form : forms()) {
        SCOPED_TRACE(form.file);
        const auto root = load(QString::fromLatin1(form.file));
        ASSERT_TRUE(root);
        for (const Outlet& outlet : form.outlets) {
            SCOPED_TRACE(outlet.name);
            QWidget* widget = root->findChild<QWidget*>(QString::fromLatin1(outlet.name));
            ASSERT_NE(widget, nullptr);
            // inherits() also accepts subclasses of the class the screen asks for.
            EXPECT_TRUE(widget->metaObject()->inherits(outlet.type)) << widget->metaObject()->className();
            // An outlet without an action must have an empty "action" property, so a stray action
            // on a label or image also fails.
            EXPECT_EQ(widget->property("action").toString(), QString::fromLatin1(outlet.action ? outlet.action : ""));
        }
        // No button calls an action that the table does not know.
        int actions = 0;
        // Counts the buttons with a non-empty action; this must match the table's count, so an
        // action on a button the table does not list is caught.
        for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
            actions += button->property("action").toString().isEmpty() ? 0 : 1;
        EXPECT_EQ(actions, std::count_if(form.outlets.begin(), form.outlets.end(), [](const Outlet& o) { return o.action; }));
    }
}

TEST(ScreenForms, EveryPictureTheFormsNameIsInTheLibraryBundle)
{
    const auto bundle = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
    int named = 0;
    for (const Form& form : forms()) {
        const auto root = load(QString::fromLatin1(form.file));
        ASSERT_TRUE(root);
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            // Pictures are named through either of these two properties; a widget with neither is
            // skipped.
            for (const char* property : {"imageName", "iconName"}) {
                const QString name = widget->property(property).toString();
                if (name.isEmpty())
                    continue;
                ++named;
                const auto image = bundle->image(name);
                ASSERT_TRUE(image) << form.file << ": " << name.toStdString();
                // Every named picture must be at least 48 pixels wide.
                EXPECT_GE(image->width(), 48) << name.toStdString();
            }
        }
    }
    // A back icon on four screens and a picture on three (the review screen's
    // photo comes from the camera).
    EXPECT_EQ(named, 7);
    const auto noInternet = bundle->image("noInternetIcon.png");
    ASSERT_TRUE(noInternet);
    // The no-connection icon is checked by name, since the forms do not name it. Its alpha channel
    // is what lets its transparent parts show the screen behind.
    EXPECT_TRUE(noInternet->hasAlphaChannel());
}

// The shutter works only while exactly one face is in view: until the first
// frame has been judged there is nothing to photograph, so it starts disabled.
TEST(ScreenForms, TheShutterStartsDisabledUntilAFrameShowsOneFace)
{
    const auto root = load(QStringLiteral("CapturePictureViewController"));
    ASSERT_TRUE(root);
    auto* shutter = root->findChild<QAbstractButton*>(QStringLiteral("takePictureButton"));
    ASSERT_NE(shutter, nullptr);
    // The form itself disables the shutter, so it is disabled before any screen code runs.
    EXPECT_FALSE(shutter->isEnabled());
}
