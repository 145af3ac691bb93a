// The styling tables of the five screens: framed buttons, the background and
// font colours where each table puts them, the review screen's opposite
// buttons, the camera screen's "#000000" case, colour texts that do not
// parse, and the fonts by family and size.
#include "screens_support.h"

#include "platform/ui/Button.h"
#include "platform/ui/FormLoader.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/StackView.h"
#include "platform/ui/TextView.h"
#include "viewControllers/DisplayPictureViewController.h"
#include "viewControllers/ErrorViewController.h"
#include "viewControllers/OnboardingViewController.h"
#include "viewControllers/ScreenStyling.h"
#include "viewControllers/SuccessViewController.h"
#include "utils/Utils.h"

#include <QLabel>

using namespace vorq;
using namespace vorq::test;

namespace {

// Each expected colour is its hex text below read channel by channel: "#123456" gives 0x12, 0x34,
// 0x56. A case that sets kBackgroundText or kFontText should therefore report kBackground or
// kFont.
const QColor kBackground(0x12, 0x34, 0x56);
const QColor kFont(0xAB, 0xCD, 0xEF);
const QString kBackgroundText = QStringLiteral("#123456");
const QString kFontText = QStringLiteral("#ABCDEF");

// One row per picture screen. make builds the screen from a configuration and the fixture's
// Closures, and texts lists the label names whose colour the table sets.
struct PictureScreen {
    const char* name;
    std::function<std::shared_ptr<ViewController>(std::shared_ptr<VorqIosFaceRecognitionConfiguration>, Closures&)> make;
    std::vector<const char*> texts;
    const char* picture;
};

// The table is a function-local static, built on first call. Its lambdas capture nothing and take
// the Closures as a parameter instead, so one table serves every fixture instance.
const std::vector<PictureScreen>& pictureScreens()
{
    static const std::vector<PictureScreen> screens = {
        {"introduction",
         [](auto configuration, Closures& c) -> std::shared_ptr<ViewController> {
             // Only the introduction screen is handed a cancel closure, in addition to success and
             // error.
             return OnboardingViewController::create(QString(), nullptr, configuration, makeResponse(), c.success(),
                                                     c.error(), c.cancel());
         },
         {"titleLabel", "brightLabel", "accessoriesLabel", "faceLabel"},
         "onboardingPicture.png"},
        {"error",
         [](auto configuration, Closures& c) -> std::shared_ptr<ViewController> {
             // The error screen takes a number as its last argument. None of the colour checks
             // depend on it.
             return ErrorViewController::create(QString(), nullptr, configuration, makeResponse(), c.success(),
                                                c.error(), 422);
         },
         {"titleLabel", "fullTextLabel"},
         "errorPicture.png"},
        {"success",
         [](auto configuration, Closures& c) -> std::shared_ptr<ViewController> {
             return SuccessViewController::create(QString(), nullptr, configuration, makeResponse(), c.success(),
                                                  c.error());
         },
         {"titleLabel", "fullTextLabel"},
         "successPicture.png"},
    };
    return screens;
}

// nullopt leaves that colour unset in the configuration, so the screen keeps its table's default
// for it.
struct ColourCase {
    std::optional<QString> background;
    std::optional<QString> font;
};

// All four combinations of unset and set, so each default and each override is checked alone and
// together with the other.
const std::vector<ColourCase> kColourCases = {
    {std::nullopt, std::nullopt}, {kBackgroundText, std::nullopt}, {std::nullopt, kFontText}, {kBackgroundText, kFontText}};

// Trace label for a case, with "-" for an unset colour. The second case reads "background #123456,
// font -".
std::string describe(const ColourCase& c)
{
    return "background " + c.background.value_or("-").toStdString() + ", font " + c.font.value_or("-").toStdString();
}

// The frame expected on every styled button in every colour case: corner radius 25, border width
// 1, and clipping to its bounds.
void expectFramed(const Button& button)
{
    EXPECT_EQ(button.layerCornerRadius(), 25.0);
    EXPECT_EQ(button.layerBorderWidth(), 1.0);
    EXPECT_TRUE(button.clipsToBounds());
}

// The colour of the picture's first well-covered pixel.
QColor coveredPixel(const QImage& image)
{
    // Scans row by row, left to right, and takes the first fully opaque pixel. Antialiased edges
    // blend their colour with the background, so they are passed over.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() == 255)
                return image.pixelColor(x, y);
    // An invalid colour when no pixel is fully opaque.
    return {};
}

using Styling = ScreenTest;

} // namespace

// Covers three screens times four colour cases, twelve runs in all. A set colour must land where
// the table puts it. Unset, the defaults apply: a white view and button fill, a black button
// border and title, and QColor(31, 41, 51) for texts, picture and back icon.
TEST_F(Styling, PictureScreensFollowTheirTable)
{
    for (const PictureScreen& kind : pictureScreens()) {
        for (const ColourCase& colours : kColourCases) {
            // Names both the screen and the case in any failure, since one test body runs all
            // twelve.
            SCOPED_TRACE(std::string(kind.name) + ": " + describe(colours));
            auto screen = kind.make(screenConfiguration({colours.background, colours.font}), closures);
            host.present(screen, false);
            QWidget* view = screen->view();
            Button* next = widget<Button>(*screen, "nextButton");
            Button* back = widget<Button>(*screen, "backButton");
            expectFramed(*next);

            // The form's own background, which is the expected view colour when no background is
            // given.
            const QColor formBackground = Qt::white;
            EXPECT_EQ(styling::viewBackgroundColour(*view), colours.background ? kBackground : formBackground);
            EXPECT_EQ(next->layerBackgroundColor(), colours.background ? kBackground : QColor(Qt::white));
            // Border and title follow the font colour and fall back to black, while the fill
            // follows the background colour.
            EXPECT_EQ(next->layerBorderColor(), colours.font ? kFont : QColor(Qt::black));
            EXPECT_EQ(next->titleColor(), colours.font ? kFont : QColor(Qt::black));
            // Each label the row lists must take the font colour. Streaming the name marks which
            // label failed.
            for (const char* name : kind.texts)
                EXPECT_EQ(styling::textColour(*widget<QLabel>(*screen, name)), colours.font ? kFont : QColor(31, 41, 51))
                    << name;

            // Picture and back icon in the font colour; without one, as drawn.
            const QImage picture = widget<ImageView>(*screen, "imageView")->image();
            // The picture itself must be recoloured, so its first opaque pixel carries the font
            // colour. rgb() makes alpha opaque, so only the colour channels are compared.
            EXPECT_EQ(coveredPixel(picture).rgb(), colours.font ? kFont.rgb() : QColor(31, 41, 51).rgb());
            // The back icon is checked the same way, drawn as a pixmap at three times its icon
            // size.
            const QImage icon = back->icon().pixmap(back->iconSize() * 3).toImage();
            EXPECT_EQ(coveredPixel(icon).rgb(), colours.font ? kFont.rgb() : QColor(31, 41, 51).rgb());
            // Without a font colour the tintColor property must read as an invalid QColor, that
            // is, never set.
            EXPECT_EQ(back->property("tintColor").value<QColor>(), colours.font ? kFont : QColor());
        }
    }
}

// On the review screen the two buttons mirror each other. back is filled with the background
// colour and outlined in the font colour, next the other way round. The defaults differ from the
// picture screens: a black view and white texts.
TEST_F(Styling, ReviewButtonsAreOpposites)
{
    for (const ColourCase& colours : kColourCases) {
        SCOPED_TRACE(describe(colours));
        auto screen = DisplayPictureViewController::create(QString(), nullptr,
                                                           screenConfiguration({colours.background, colours.font}),
                                                           makeResponse(), closures.success(), closures.error());
        host.present(screen, false);
        Button* back = widget<Button>(*screen, "backButton");
        Button* next = widget<Button>(*screen, "nextButton");
        expectFramed(*back);
        expectFramed(*next);
        // These are invalid when unset. Each check below uses them only behind the matching
        // condition, so the literals decide the unset cases.
        const QColor background = colours.background ? kBackground : QColor();
        const QColor font = colours.font ? kFont : QColor();
        EXPECT_EQ(back->layerBackgroundColor(), colours.background ? background : QColor(Qt::black));
        EXPECT_EQ(back->layerBorderColor(), colours.font ? font : QColor(Qt::white));
        EXPECT_EQ(back->titleColor(), colours.font ? font : QColor(Qt::white));
        // With only "#ABCDEF" set, next is filled with kFont and bordered black, while back is
        // filled black and bordered with kFont.
        EXPECT_EQ(next->layerBackgroundColor(), colours.font ? font : QColor(Qt::white));
        EXPECT_EQ(next->layerBorderColor(), colours.background ? background : QColor(Qt::black));
        EXPECT_EQ(next->titleColor(), colours.background ? background : QColor(Qt::black));
        EXPECT_EQ(styling::viewBackgroundColour(*screen->view()), colours.background ? background : QColor(Qt::black));
        for (const char* name : {"fullTextLabel", "loadingTextLabel"})
            EXPECT_EQ(styling::textColour(*widget<QLabel>(*screen, name)), colours.font ? font : QColor(Qt::white))
                << name;
    }
}

// Each text is passed as both the background and the font colour. A set but unparsable colour is
// not treated as unset: the error screen's view turns black, where the unset case keeps the form's
// white.
TEST_F(Styling, ColourTextsThatDoNotParseGiveBlack)
{
    for (const QString& text : {QString("#GG0000"), QString(""), QString("#"), QString("#123456789"), QString("#-1")}) {
        SCOPED_TRACE(text.toStdString());
        auto screen = ErrorViewController::create(QString(), nullptr, screenConfiguration({text, text}), makeResponse(),
                                                  closures.success(), closures.error(), 422);
        host.present(screen, false);
        // The title also comes out black, not the QColor(31, 41, 51) that an unset font colour
        // gives.
        EXPECT_EQ(styling::viewBackgroundColour(*screen->view()), QColor(Qt::black));
        EXPECT_EQ(styling::textColour(*widget<QLabel>(*screen, "titleLabel")), QColor(Qt::black));
        EXPECT_EQ(widget<Button>(*screen, "nextButton")->layerBorderColor(), QColor(Qt::black));
    }
}

namespace {

// The camera form loaded on its own, with no screen around it. root owns the widget tree, outlets
// point into that tree, and overlayFormColour holds the overlay background as the form sets it.
struct CameraForm {
    std::unique_ptr<QWidget> root;
    styling::CameraOutlets outlets;
    QColor overlayFormColour;
};

CameraForm loadCameraForm()
{
    CameraForm form;
    // Read from the resource path directly; the camera test below uses no fixture or bundle copy.
    QFile file(":/VorqIosFaceRecon/CapturePictureViewController.ui");
    // EXPECT rather than ASSERT, because ASSERT_* only compiles in functions returning void.
    // Callers assert root themselves.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QString error;
    // root owns the loaded widget from here on. error holds the loader's message, which is printed
    // if the load fails.
    form.root.reset(loadForm(file, &error));
    EXPECT_TRUE(form.root) << error.toStdString();
    QWidget* root = form.root.get();
    // Aggregate initialisation is positional, so this order must match CameraOutlets' members. A
    // name missing from the form gives a null pointer.
    form.outlets = {root,
                    root->findChild<StackView*>("permissionsOverlay"),
                    root->findChild<Button*>("permissionsButton"),
                    root->findChild<ImageView*>("cameraUIImageView"),
                    root->findChild<QLabel*>("loadingTextLabel"),
                    root->findChild<TextView*>("OverlayLabel"),
                    root->findChild<QLabel*>("permissionsText")};
    // Read before any styling runs, so it records the form's value rather than a styled one.
    form.overlayFormColour = styling::viewBackgroundColour(*form.outlets.permissionsOverlay);
    return form;
}

} // namespace

// Styles the form directly through the styling functions. Of the three background texts, only
// "#000000" must leave the overlay at its form colour; "#000" and "#123456" must paint it.
TEST(CameraStyling, FollowsItsTableWithTheBlackOverlayCase)
{
    const CameraForm plain = loadCameraForm();
    ASSERT_TRUE(plain.root);
    // A configuration with no colours, so every value checked in this first part is a default.
    styling::cameraVisualConfiguration(*screenConfiguration(), plain.outlets);
    expectFramed(*plain.outlets.permissionsButton);
    EXPECT_EQ(plain.outlets.permissionsButton->layerBorderColor(), QColor(Qt::black));
    EXPECT_EQ(plain.outlets.permissionsButton->layerBackgroundColor(), QColor(Qt::white));
    EXPECT_EQ(styling::viewBackgroundColour(*plain.outlets.cameraUIImageView), QColor(Qt::black));
    // Painted, not only set: the image view is see-through by itself.
    plain.outlets.cameraUIImageView->resize(40, 40);
    EXPECT_EQ(plain.outlets.cameraUIImageView->grab().toImage().pixelColor(20, 20), QColor(Qt::black));
    EXPECT_EQ(styling::viewBackgroundColour(*plain.outlets.permissionsOverlay), plain.overlayFormColour);
    // The title colour without a font colour. Each background-only case below expects it
    // unchanged.
    const QColor formTitle = plain.outlets.permissionsButton->titleColor();

    struct Case {
        QString background;
        bool overlayPainted;
    };
    for (const Case& c : {Case{"#000000", false}, Case{"#000", true}, Case{"#123456", true}}) {
        SCOPED_TRACE(c.background.toStdString());
        // A fresh form for each case, so no colour from an earlier case stays on the widgets.
        const CameraForm form = loadCameraForm();
        // The expected colour comes from UIColorFromHex at alpha 1.0, not a literal, so it follows
        // that function's reading of each text.
        const QColor background = UIColorFromHex(c.background, 1.0);
        styling::cameraVisualConfiguration(*screenConfiguration({c.background, std::nullopt}), form.outlets);
        EXPECT_EQ(styling::viewBackgroundColour(*form.outlets.view), background);
        EXPECT_EQ(form.outlets.permissionsButton->layerBackgroundColor(), background);
        EXPECT_EQ(styling::viewBackgroundColour(*form.outlets.permissionsOverlay),
                  c.overlayPainted ? background : form.overlayFormColour);
        EXPECT_EQ(form.outlets.permissionsButton->titleColor(), formTitle) << "no font colour: the form's title colour";
        // Setting only a background never changes the border from black.
        EXPECT_EQ(form.outlets.permissionsButton->layerBorderColor(), QColor(Qt::black));
    }

    // A font colour alone recolours the button's title and border and the loading label.
    const CameraForm coloured = loadCameraForm();
    styling::cameraVisualConfiguration(*screenConfiguration({std::nullopt, kFontText}), coloured.outlets);
    EXPECT_EQ(coloured.outlets.permissionsButton->titleColor(), kFont);
    EXPECT_EQ(coloured.outlets.permissionsButton->layerBorderColor(), kFont);
    EXPECT_EQ(styling::textColour(*coloured.outlets.loadingTextLabel), kFont);
}

// Each screen is built twice. With open_sans every listed widget must keep a pixel size other than
// the table's. With verdana each must take the Verdana family at exactly the table's size.
TEST_F(Styling, FontsFollowTheTablesOnlyWithACustomFont)
{
    using Sizes = std::vector<std::pair<const char*, int>>;
    struct FontCase {
        const char* screen;
        // Unlike the picture table, these lambdas capture by reference, which reaches the
        // fixture's closures. That works because cases lives only in this test.
        std::function<std::shared_ptr<ViewController>(std::shared_ptr<VorqIosFaceRecognitionConfiguration>)> make;
        Sizes sizes;
    };
    // The tables' pixel sizes: 30 for titles, 18 for body texts, 16 for the next button.
    const std::vector<FontCase> cases = {
        {"introduction",
         [&](auto configuration) -> std::shared_ptr<ViewController> {
             return OnboardingViewController::create(QString(), nullptr, configuration, makeResponse(),
                                                     closures.success(), closures.error(), closures.cancel());
         },
         {{"titleLabel", 30}, {"accessoriesLabel", 18}, {"brightLabel", 18}, {"faceLabel", 18}, {"nextButton", 16}}},
        {"review",
         [&](auto configuration) -> std::shared_ptr<ViewController> {
             return DisplayPictureViewController::create(QString(), nullptr, configuration, makeResponse(),
                                                         closures.success(), closures.error());
         },
         {{"fullTextLabel", 18}, {"loadingTextLabel", 18}, {"nextButton", 16}}},
        {"error",
         [&](auto configuration) -> std::shared_ptr<ViewController> {
             return ErrorViewController::create(QString(), nullptr, configuration, makeResponse(), closures.success(),
                                                closures.error(), 500);
         },
         {{"titleLabel", 30}, {"fullTextLabel", 18}, {"nextButton", 16}}},
        {"success",
         [&](auto configuration) -> std::shared_ptr<ViewController> {
             return SuccessViewController::create(QString(), nullptr, configuration, makeResponse(),
                                                  closures.success(), closures.error());
         },
         {{"titleLabel", 30}, {"fullTextLabel", 18}, {"nextButton", 16}}},
    };
    for (const FontCase& c : cases) {
        SCOPED_TRACE(c.screen);
        auto plain = c.make(screenConfiguration({std::nullopt, std::nullopt, FontFamily::open_sans}));
        host.present(plain, false);
        std::map<std::string, QFont> formFonts;
        for (const auto& [name, points] : c.sizes) {
            QWidget* view = widget<QWidget>(*plain, name);
            formFonts[name] = view->font();
            // Proves the form's size differs first, so the Verdana check below cannot pass by
            // leaving the font alone.
            EXPECT_NE(view->font().pixelSize(), points) << name << ": the form's own font";
        }

        auto custom = c.make(screenConfiguration({std::nullopt, std::nullopt, FontFamily::verdana}));
        host.present(custom, false);
        for (const auto& [name, points] : c.sizes) {
            const QFont font = widget<QWidget>(*custom, name)->font();
            EXPECT_EQ(font.family(), "Verdana") << name;
            EXPECT_EQ(font.pixelSize(), points) << name;
        }
        // The back button keeps its form's font.
        if (c.screen != std::string("review"))
            EXPECT_EQ(widget<QWidget>(*custom, "backButton")->font(), widget<QWidget>(*plain, "backButton")->font());
    }

    // The camera form takes its fonts through cameraTextConfiguration on the bare outlets, with no
    // screen built.
    const CameraForm camera = loadCameraForm();
    styling::cameraTextConfiguration(*screenConfiguration({std::nullopt, std::nullopt, FontFamily::futura}),
                                     camera.outlets);
    EXPECT_EQ(camera.outlets.OverlayLabel->font().pixelSize(), 20);
    EXPECT_EQ(camera.outlets.permissionsText->font().pixelSize(), 17);
    EXPECT_EQ(camera.outlets.loadingTextLabel->font().pixelSize(), 18);
    // The family is checked on the overlay label alone; the other two labels are checked only for
    // size.
    EXPECT_EQ(camera.outlets.OverlayLabel->font().family(), "Futura");
}
