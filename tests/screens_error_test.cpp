// The error screen: its texts and picture by status code and image status,
// its back and try-again paths, and that it calls neither closure.
#include "screens_support.h"

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "viewControllers/DisplayPictureViewController.h"
#include "viewControllers/ErrorViewController.h"

#include <QLabel>

using namespace vorq;
using namespace vorq::test;

namespace {

// The capture title is shared by most of the 200 and 422 rows below.
const QString kCaptureTitle = QString::fromUtf8("Houve um problema na captura...");
const QString kFormButton = QStringLiteral("TIRAR NOVA FOTO");

// The bundle picture a case expects; only the -1009 no_internet case shows the no-connection icon.
enum class Picture { Form, NoInternet };

// One expected screen: the status code and image status fed in, the three texts read back, and the
// picture. An absent imageStatus means the response carries none.
struct TextCase {
    qint64 statusCode;
    std::optional<QString> imageStatus;
    QString title;
    QString text;
    QString button;
    Picture picture;
};

class ErrorScreen : public ScreenTest {
protected:
    // Builds the screen with response key "key-1" and the test's closures, so each test can check
    // that neither closure was called.
    std::shared_ptr<ErrorViewController> make(qint64 statusCode, std::optional<QString> imageStatus,
                                              const ScreenOptions& options = {})
    {
        return ErrorViewController::create(QString(), nullptr, screenConfiguration(options),
                                           makeResponse(QStringLiteral("key-1"), std::move(imageStatus)),
                                           closures.success(), closures.error(), statusCode);
    }

    // Both helpers dereference the bundle's answer, so they assume that the library bundle holds
    // these pictures.
    QImage formPicture() const { return *library.bundle()->image("errorPicture.png"); }
    QImage noInternetPicture() const { return *library.bundle()->image("noInternetIcon.png"); }
};

} // namespace

// The rows show the order of choice. With 500 the texts and button depend only on the code,
// whatever the image status. With 422 the image status picks the text, and an unknown status falls
// back to the quality row.
TEST_F(ErrorScreen, TextsAndPictureFollowTheStatusCodeThenTheImageStatus)
{
    const QString quality = QStringLiteral("Qualidade de Foto Ruim");
    const QString qualityText = QString::fromUtf8(
        "Retire óculos, bonés e quaisquer outros adereços que cubram o rosto. Procure um local iluminado.");
    const std::vector<TextCase> cases = {
        {500, "no_internet", QString::fromUtf8("Houve um problema no inesperado..."),
         QString::fromUtf8("Verifique sua conexão com a internet e tente novamente."), "TENTAR NOVAMENTE", Picture::Form},
        {500, "close_face", QString::fromUtf8("Houve um problema no inesperado..."),
         QString::fromUtf8("Verifique sua conexão com a internet e tente novamente."), "TENTAR NOVAMENTE", Picture::Form},
        {-1009, "no_internet", QString::fromUtf8("Sem conexão..."),
         "Por favor, reconecte a internet e tente novamente.", kFormButton, Picture::NoInternet},
        {200, "passed_on_test", kCaptureTitle, "Falha ao realizar os desafios. Realize os movimentos lentamente.",
         kFormButton, Picture::Form},
        {401, "invalid_mobile_token", QString::fromUtf8("Token inválido..."),
         "Por favor, verifique seu mobile token e tente novamente.", kFormButton, Picture::Form},
        {404, "distant_face", kCaptureTitle, QString::fromUtf8("Seu rosto está muito longe! Aproxime-se da câmera."),
         kFormButton, Picture::Form},
        {422, "wearing_acessories", kCaptureTitle,
         QString::fromUtf8("Retire óculos, bonés e quaisquer outros adereços que cubram o rosto."), kFormButton, Picture::Form},
        {422, "brightness_problem", kCaptureTitle, QString::fromUtf8("Procure um lugar com uma iluminação melhor!"),
         kFormButton, Picture::Form},
        {422, "sharpness_problem", kCaptureTitle, QString::fromUtf8("Sua câmera está suja ou focalizando o objeto errado."),
         kFormButton, Picture::Form},
        {422, "facial_expression", kCaptureTitle, QString::fromUtf8("Não sorria! Abra bem os olhos e mostre bem seu rosto."),
         kFormButton, Picture::Form},
        {422, "close_face", kCaptureTitle, QString::fromUtf8("Seu rosto está muito perto! Afaste-se da câmera."),
         kFormButton, Picture::Form},
        {422, "multiple_faces", kCaptureTitle,
         QString::fromUtf8("Múltiplos rostos encontrados! Realize o processo sozinho."), kFormButton, Picture::Form},
        // Anything else, compared whole and case-sensitively, is the last row.
        {422, std::nullopt, quality, qualityText, kFormButton, Picture::Form},
        {422, "", quality, qualityText, kFormButton, Picture::Form},
        {422, "Close_face", quality, qualityText, kFormButton, Picture::Form},
        {422, "NO_INTERNET", quality, qualityText, kFormButton, Picture::Form},
        {422, "close_face ", quality, qualityText, kFormButton, Picture::Form},
        {422, "approved", quality, qualityText, kFormButton, Picture::Form},
    };
    // Each row gets a fresh screen on the same host. The trace prints the code and the status, or
    // "(absent)", so a failing row can be told apart.
    for (const TextCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.statusCode) + " " + c.imageStatus.value_or("(absent)").toStdString());
        auto screen = make(c.statusCode, c.imageStatus);
        // Presenting the screen loads its view, which is what fills in the outlets read below.
        host.present(screen, false);
        EXPECT_EQ(widget<QLabel>(*screen, "titleLabel")->text(), c.title);
        EXPECT_EQ(widget<QLabel>(*screen, "fullTextLabel")->text(), c.text);
        EXPECT_EQ(widget<Button>(*screen, "nextButton")->text(), c.button);
        const QImage shown = widget<ImageView>(*screen, "imageView")->image();
        // The default look leaves the picture untouched, so it must equal the bundle image
        // exactly.
        EXPECT_EQ(shown, c.picture == Picture::NoInternet ? noInternetPicture() : formPicture());
    }
    // Choosing and showing the texts must not call either closure.
    EXPECT_TRUE(closures.successes.empty());
    EXPECT_EQ(closures.errors, 0);
}

TEST_F(ErrorScreen, TheNoConnectionIconIsShownUntintedOverATintedForm)
{
    // The second option, red here, is the colour that the form picture takes; the no-connection
    // icon must still match the bundle image unchanged.
    auto screen = make(-1009, "no_internet", {std::nullopt, QStringLiteral("#FF0000")});
    host.present(screen, false);
    EXPECT_EQ(widget<ImageView>(*screen, "imageView")->image(), noInternetPicture());

    auto other = make(422, "close_face", {std::nullopt, QStringLiteral("#FF0000")});
    host.present(other, false);
    const QImage tinted = widget<ImageView>(*other, "imageView")->image();
    const QImage form = formPicture();
    ASSERT_EQ(tinted.size(), form.size());
    // The shape stays, in the font colour.
    const QPoint inside(form.width() / 2, form.height() * 8 / 100);
    ASSERT_GT(form.pixelColor(inside).alpha(), 200);
    // Tinting replaces the colour with pure red but keeps each pixel's alpha, so the shape's
    // outline is unchanged.
    EXPECT_EQ(tinted.pixelColor(inside).rgb(), QColor(255, 0, 0).rgb());
    EXPECT_EQ(tinted.pixelColor(inside).alpha(), form.pixelColor(inside).alpha());
}

TEST(ErrorScreenBundle, AMissingNoConnectionIconLeavesThePictureEmptyAndSaysWhich)
{
    // A bundle copy made without noInternetIcon.png, so the -1009 no_internet screen cannot find
    // its icon.
    LibraryBundleCopy library({"noInternetIcon.png"});
    LogLines log;
    Closures closures;
    auto screen = ErrorViewController::create(QString(), nullptr, screenConfiguration(),
                                              makeResponse(std::nullopt, QStringLiteral("no_internet")),
                                              closures.success(), closures.error(), -1009);
    // view() loads the form on first use; a missing picture must not make that throw.
    ASSERT_NO_THROW(screen->view());
    EXPECT_TRUE(screen->view()->findChild<ImageView*>("imageView")->image().isNull());
    // The log must name the missing file, in quotes. On failure, every captured line is printed.
    EXPECT_TRUE(log.contains("\"noInternetIcon.png\"")) << log.lines().join('\n').toStdString();
    // Even without the icon, the title is still chosen from the status code.
    EXPECT_EQ(screen->view()->findChild<QLabel*>("titleLabel")->text(), QString::fromUtf8("Sem conexão..."));
}

TEST(ErrorScreenBundle, AFormWithoutAnOutletIsAnErrorNamingIt)
{
    // A writable copy of the library bundle, so the form can be edited without touching the
    // original.
    LibraryBundleCopy library;
    QFile form(library.path() + "/ErrorViewController.ui");
    ASSERT_TRUE(form.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(form.readAll());
    form.close();
    // Renaming the outlet leaves the form without a fullTextLabel, which the error screen needs.
    text.replace("name=\"fullTextLabel\"", "name=\"someLabel\"");
    ASSERT_TRUE(form.open(QIODevice::WriteOnly | QIODevice::Truncate));
    form.write(text.toUtf8());
    form.close();

    Closures closures;
    auto screen = ErrorViewController::create(QString(), nullptr, screenConfiguration(), makeResponse(),
                                              closures.success(), closures.error(), 422);
    // Loading must throw InterfaceLoadError, and its message must name both the form file and the
    // missing outlet. Returning normally fails the test.
    try {
        screen->view();
        FAIL() << "loaded without its outlet";
    } catch (const InterfaceLoadError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("ErrorViewController.ui"), std::string::npos) << message;
        EXPECT_NE(message.find("fullTextLabel"), std::string::npos) << message;
    }
}

TEST_F(ErrorScreen, BackClosesOnlyTheErrorScreen)
{
    auto camera = presentStandIn();
    auto review = presentReview(*camera);
    auto error = make(422, "close_face");
    review->present(error, false);

    // Back dismisses only the error screen: the review screen is on top again and presents
    // nothing.
    widget<Button>(*error, "backButton")->click();
    EXPECT_EQ(host.topViewController(), review);
    EXPECT_EQ(review->presentedViewController(), nullptr);
    EXPECT_TRUE(closures.successes.empty());
    EXPECT_EQ(closures.errors, 0);
}

TEST_F(ErrorScreen, TryAgainReturnsToTheCameraScreenPastAReviewScreen)
{
    auto camera = presentStandIn();
    auto review = presentReview(*camera);
    auto error = make(422, "close_face");
    review->present(error, false);

    // Try again unwinds past the review screen to the camera screen, and clears every presenting
    // link on the way.
    widget<Button>(*error, "nextButton")->click();
    EXPECT_EQ(host.topViewController(), camera);
    EXPECT_EQ(camera->presentedViewController(), nullptr);
    EXPECT_EQ(review->presentingViewController(), nullptr);
    EXPECT_EQ(error->presentingViewController(), nullptr);

    // Presented by the camera screen itself: only the error screen leaves.
    auto direct = make(200, "passed_on_test");
    camera->present(direct, false);
    widget<Button>(*direct, "nextButton")->click();
    EXPECT_EQ(host.topViewController(), camera);
    EXPECT_TRUE(closures.successes.empty());
    EXPECT_EQ(closures.errors, 0);
}

TEST_F(ErrorScreen, TryAgainOverAReviewScreenWithoutACameraScreenDoesNothing)
{
    auto review = presentReview(*presentStandIn());
    // Dismissed from the camera screen and presented by the host itself, so no camera screen lies
    // below it.
    review->dismiss(false); // the review screen alone, presented by no one
    host.present(review, false);
    auto error = make(422, "close_face");
    review->present(error, false);
    widget<Button>(*error, "nextButton")->click();
    // With no camera screen to return to, the click changes nothing and the error screen stays on
    // top.
    EXPECT_EQ(host.topViewController(), error);
}
