/*
 * Turns the configuration's optional colours and font settings into palettes, button layers and
 * fonts for each flow screen. Each screen function first sets fixed defaults (framed buttons in
 * black and white), then overrides them with the background colour and then with the font colour,
 * each only when the configuration gives one. An unset colour therefore leaves the defaults in
 * place. Colours are parsed from hex text at full opacity, and fonts are applied only when custom
 * fonts are enabled.
 */
#include "viewControllers/ScreenStyling.h"

#include "models/FaceReconConfiguration_p.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "utils/Utils.h"

#include <QPalette>
#include <QWidget>

namespace vorq::styling {

namespace {

// The corner radius and border width shared by every framed button.
constexpr double kFrameCornerRadius = 25.0;
constexpr double kFrameBorderWidth = 1.0;

std::optional<QColor> colourOf(const std::optional<QString>& text)
{
    // An absent setting gives no colour, so callers leave that part of the screen untouched.
    if (!text)
        return std::nullopt;
    return UIColorFromHex(*text, 1.0);
}

} // namespace

std::optional<QColor> backgroundColour(const VorqIosFaceRecognitionConfiguration& configuration)
{
    return colourOf(fields(configuration).backgroundColor);
}

std::optional<QColor> fontColour(const VorqIosFaceRecognitionConfiguration& configuration)
{
    return colourOf(fields(configuration).fontColor);
}

void frameButton(Button& button, const QColor& border, const QColor& fill)
{
    button.setLayerCornerRadius(kFrameCornerRadius);
    button.setLayerBorderWidth(kFrameBorderWidth);
    button.setClipsToBounds(true);
    button.setLayerBorderColor(border);
    button.setLayerBackgroundColor(fill);
}

void setViewBackgroundColour(QWidget& view, const QColor& colour)
{
    QPalette palette = view.palette();
    palette.setColor(QPalette::Window, colour);
    view.setPalette(palette);
    // Without auto-fill, the Window colour in the palette would never be painted.
    view.setAutoFillBackground(true);
    // Also a view that is see-through by default (an image view) paints the
    // colour it is given.
    view.setAttribute(Qt::WA_NoSystemBackground, false);
}

QColor viewBackgroundColour(const QWidget& view)
{
    // Gives an invalid colour for a view that does not fill its background, since its palette
    // colour is not shown.
    return view.autoFillBackground() ? view.palette().color(QPalette::Window) : QColor();
}

void setTextColour(QWidget& text, const QColor& colour)
{
    QPalette palette = text.palette();
    // Both roles are set, so label-style text (WindowText) and editable or text-view text (Text)
    // both take the colour; textColour reads back WindowText.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    text.setPalette(palette);
}

QColor textColour(const QWidget& text)
{
    return text.palette().color(QPalette::WindowText);
}

std::optional<QFont> customFont(const VorqIosFaceRecognitionConfiguration& configuration, int points)
{
    const ConfigurationFields& settings = fields(configuration);
    if (!settings.customFontEnabled)
        return std::nullopt;
    QFont font(settings.fontFamily.value_or(QString()));
    font.setPixelSize(points);
    return font;
}

void setFonts(const VorqIosFaceRecognitionConfiguration& configuration,
              const QList<std::pair<QWidget*, int>>& viewsAndPoints)
{
    // customFont is asked once per view with that view's size; when custom fonts are off, no
    // view's font is changed.
    for (const auto& [view, points] : viewsAndPoints) {
        if (std::optional<QFont> font = customFont(configuration, points))
            view->setFont(*font);
    }
}

void tintPicture(ImageView& imageView, const QColor& colour)
{
    // When tinting yields nothing, the picture stays as it was.
    if (std::optional<QImage> picture = tinted(imageView.image(), colour, false))
        imageView.setImage(*picture);
}

void cameraVisualConfiguration(const VorqIosFaceRecognitionConfiguration& configuration, const CameraOutlets& outlets)
{
    // The defaults come first so that configured colours can override them.
    frameButton(*outlets.permissionsButton, Qt::black, Qt::white);
    setViewBackgroundColour(*outlets.cameraUIImageView, Qt::black);

    if (std::optional<QColor> background = backgroundColour(configuration)) {
        setViewBackgroundColour(*outlets.view, *background);
        // Black, spelt exactly so, keeps the panel's own colour: the panel
        // would otherwise vanish into a black screen.
        if (*fields(configuration).backgroundColor != QStringLiteral("#000000"))
            setViewBackgroundColour(*outlets.permissionsOverlay, *background);
        // The permissions button is filled with the background whatever the colour is.
        outlets.permissionsButton->setLayerBackgroundColor(*background);
    }

    if (std::optional<QColor> font = fontColour(configuration)) {
        outlets.permissionsButton->setTitleColor(*font);
        outlets.permissionsButton->setLayerBorderColor(*font);
        setTextColour(*outlets.loadingTextLabel, *font);
    }
}

void cameraTextConfiguration(const VorqIosFaceRecognitionConfiguration& configuration, const CameraOutlets& outlets)
{
    // The pixel sizes for the camera screen's texts.
    setFonts(configuration, {{outlets.OverlayLabel, 20}, {outlets.permissionsText, 17}, {outlets.loadingTextLabel, 18}});
}

void pictureScreenVisualConfiguration(const VorqIosFaceRecognitionConfiguration& configuration,
                                      const PictureScreenOutlets& outlets, const std::function<void()>& pictureStep)
{
    frameButton(*outlets.nextButton, Qt::black, Qt::white);

    if (std::optional<QColor> background = backgroundColour(configuration)) {
        setViewBackgroundColour(*outlets.view, *background);
        outlets.nextButton->setLayerBackgroundColor(*background);
    }

    const std::optional<QColor> font = fontColour(configuration);
    // A picture step replaces tinting entirely, so the host's own picture is never tinted.
    if (pictureStep)
        pictureStep();
    else if (font)
        tintPicture(*outlets.imageView, *font);

    if (font) {
        // The back button's image takes the font colour through its tint.
        setImageTintColor(*outlets.backButton, *font);
        outlets.nextButton->setTitleColor(*font);
        outlets.nextButton->setLayerBorderColor(*font);
        for (QWidget* text : outlets.texts)
            setTextColour(*text, *font);
    }
}

void reviewVisualConfiguration(const VorqIosFaceRecognitionConfiguration& configuration, const ReviewOutlets& outlets)
{
    // The defaults: back is white on a black fill, next is black on a white fill.
    frameButton(*outlets.backButton, Qt::white, Qt::black);
    outlets.backButton->setTitleColor(Qt::white);
    frameButton(*outlets.nextButton, Qt::black, Qt::white);
    outlets.nextButton->setTitleColor(Qt::black);

    // The two buttons are opposites: back is filled with the background and
    // drawn in the font colour, next the other way round.
    if (std::optional<QColor> background = backgroundColour(configuration)) {
        // The background becomes next's border and title and back's fill, which keeps the two
        // buttons opposite.
        outlets.nextButton->setLayerBorderColor(*background);
        outlets.backButton->setLayerBackgroundColor(*background);
        outlets.nextButton->setTitleColor(*background);
        setViewBackgroundColour(*outlets.view, *background);
    }

    if (std::optional<QColor> font = fontColour(configuration)) {
        outlets.backButton->setLayerBorderColor(*font);
        outlets.nextButton->setLayerBackgroundColor(*font);
        outlets.backButton->setTitleColor(*font);
        setTextColour(*outlets.fullTextLabel, *font);
        setTextColour(*outlets.loadingTextLabel, *font);
    }
}

} // namespace vorq::styling
