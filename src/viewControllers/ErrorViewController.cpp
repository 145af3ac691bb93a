/*
 * Builds the error screen, whose texts are chosen by the status code and then by the result
 * value's image status. A 500 status gets fixed connection texts and a new button label. Any other
 * code looks up the result's ImageStatus in kRows, falling back to kOtherStatus. A row may replace
 * the capture title and may set its own picture, which is loaded from the library's bundle. Back
 * leaves the screen; try again goes through returnToCamera from ScreenFlow.
 */
#include "viewControllers/ErrorViewController.h"

#include "models/FaceReconConfiguration_p.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "viewControllers/ScreenFlow.h"
#include "viewControllers/ScreenStyling.h"

#include <QLabel>

namespace vorq {

namespace {

// One table entry: the status text that selects the row, plus the texts and the optional picture
// it shows.
struct StatusRow {
    const char* imageStatus;
    const char* title; // null: the capture title
    const char* text;
    const char* picture; // null: the form's picture
};

// Compared in order, whole text, case-sensitive.
const StatusRow kRows[] = {
    {"wearing_acessories", nullptr, "Retire óculos, bonés e quaisquer outros adereços que cubram o rosto.", nullptr},
    {"brightness_problem", nullptr, "Procure um lugar com uma iluminação melhor!", nullptr},
    {"sharpness_problem", nullptr, "Sua câmera está suja ou focalizando o objeto errado.", nullptr},
    {"facial_expression", nullptr, "Não sorria! Abra bem os olhos e mostre bem seu rosto.", nullptr},
    {"distant_face", nullptr, "Seu rosto está muito longe! Aproxime-se da câmera.", nullptr},
    {"close_face", nullptr, "Seu rosto está muito perto! Afaste-se da câmera.", nullptr},
    {"no_internet", "Sem conexão...", "Por favor, reconecte a internet e tente novamente.", "noInternetIcon.png"},
    {"multiple_faces", nullptr, "Múltiplos rostos encontrados! Realize o processo sozinho.", nullptr},
    {"invalid_mobile_token", "Token inválido...", "Por favor, verifique seu mobile token e tente novamente.", nullptr},
    {"passed_on_test", nullptr, "Falha ao realizar os desafios. Realize os movimentos lentamente.", nullptr},
};
// The row used when ImageStatus is absent or matches no entry in kRows. Its null imageStatus is
// never compared.
const StatusRow kOtherStatus = {
    nullptr, "Qualidade de Foto Ruim",
    "Retire óculos, bonés e quaisquer outros adereços que cubram o rosto. Procure um local iluminado.", nullptr};

// Scans kRows in order and returns the first exact match. For example, "no_internet" gives its row
// with its own title and picture, while a status missing from the table gives kOtherStatus.
const StatusRow& rowFor(const std::optional<QString>& imageStatus)
{
    // With no status at all the table is skipped.
    if (imageStatus) {
        for (const StatusRow& row : kRows)
            if (*imageStatus == QString::fromUtf8(row.imageStatus))
                return row;
    }
    return kOtherStatus;
}

} // namespace

std::shared_ptr<ErrorViewController> ErrorViewController::create(
    QString nibName, std::shared_ptr<Bundle> bundle,
    std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
    VorqIosFaceRecognitionControllerResponse faceReconResponse, SuccessFunction onSuccessFunction,
    ErrorFunction onErrorFunction, qint64 statusCode)
{
    return std::make_shared<ErrorViewController>(PrivateTag{}, std::move(nibName), std::move(bundle),
                                                 std::move(faceReconConfiguration), std::move(faceReconResponse),
                                                 std::move(onSuccessFunction), std::move(onErrorFunction), statusCode);
}

ErrorViewController::ErrorViewController(PrivateTag, QString nibName, std::shared_ptr<Bundle> bundle,
                                         std::shared_ptr<VorqIosFaceRecognitionConfiguration> faceReconConfiguration,
                                         VorqIosFaceRecognitionControllerResponse faceReconResponse,
                                         SuccessFunction onSuccessFunction, ErrorFunction onErrorFunction,
                                         qint64 statusCode)
    : FlowScreen(nibName, QStringLiteral("ErrorViewController"), std::move(bundle), std::move(faceReconConfiguration),
                 std::move(faceReconResponse), std::move(onSuccessFunction), std::move(onErrorFunction))
    , m_statusCode(statusCode)
{
}

ErrorViewController::~ErrorViewController() = default;

void ErrorViewController::viewDidLoad()
{
    imageView = outlet<ImageView>(QStringLiteral("imageView"));
    titleLabel = outlet<QLabel>(QStringLiteral("titleLabel"));
    fullTextLabel = outlet<QLabel>(QStringLiteral("fullTextLabel"));
    backButton = outlet<Button>(QStringLiteral("backButton"));
    nextButton = outlet<Button>(QStringLiteral("nextButton"));

    visualConfiguration();
    textConfiguration();

    // The 500 check comes first, so a 500 ignores ImageStatus and shows no row picture.
    if (m_statusCode == 500) {
        titleLabel->setText(QString::fromUtf8("Houve um problema no inesperado..."));
        fullTextLabel->setText(QString::fromUtf8("Verifique sua conexão com a internet e tente novamente."));
        // Only the 500 case relabels the next button; every other case keeps the nib's label.
        nextButton->setText(QStringLiteral("TENTAR NOVAMENTE"));
        return;
    }
    const StatusRow& row = rowFor(faceReconResponse.ImageStatus);
    // A row with a null title shows the capture title.
    titleLabel->setText(QString::fromUtf8(row.title ? row.title : "Houve um problema na captura..."));
    fullTextLabel->setText(QString::fromUtf8(row.text));
    // Rows without a picture leave the image view untouched here.
    if (row.picture) {
        // Shown as stored: the styling's tint belongs to the form's picture.
        const QString name = QString::fromUtf8(row.picture);
        const std::shared_ptr<Bundle> library = Bundle::bundleWithIdentifier(Bundle::libraryIdentifier);
        // A missing bundle and a missing image both end as a logged error and a null image, which
        // clears the image view.
        std::optional<QImage> picture = library ? library->image(name) : std::nullopt;
        if (!picture)
            Log::system(logLevel(), LogLevel::error,
                        QStringLiteral("image \"%1\" is missing from the library's bundle").arg(name));
        imageView->setImage(picture.value_or(QImage()));
    }
}

void ErrorViewController::visualConfiguration()
{
    // The two labels are styled as one text group next to the picture, buttons and root view.
    styling::pictureScreenVisualConfiguration(*faceReconConfiguration,
                                              {view(), imageView, backButton, nextButton, {fullTextLabel, titleLabel}});
}

void ErrorViewController::textConfiguration()
{
    // Font sizes are given in points per widget; the back button is not in the list.
    styling::setFonts(*faceReconConfiguration, {{titleLabel, 30}, {fullTextLabel, 18}, {nextButton, 16}});
}

void ErrorViewController::pressBackButton()
{
    // Leaves the screen: it is popped when a navigation controller holds it, otherwise it is
    // dismissed.
    leave(true);
}

void ErrorViewController::pressNextButton()
{
    // Goes past any review screen straight back to the camera screen.
    returnToCamera(*this);
}

} // namespace vorq
