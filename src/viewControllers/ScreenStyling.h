#pragma once
// The styling of the five screens from the run's configuration: colours,
// frames and the tinted picture (each screen's visualConfiguration()), and
// fonts (each screen's textConfiguration()). Every screen hands its outlets
// to the function of its own table here, so the tables live in one place.
//
// Colours: the configuration's backgroundColor and fontColor, read with
// UIColorFromHex at alpha 1.0 (a text that does not parse gives black). A
// view's background is its palette's Window colour (filled); a text's colour
// its palette's WindowText and Text colours; a button's layer and title
// colours are the vorq::Button properties.
//
// Fonts: only when the configuration enables custom fonts; the family is the
// configured font name and the size is in points, the phone's points being
// Qt's device-independent pixels (a 30-point title is 30 px high).
//
// Without a font colour the picture keeps the colours of its form: the tint
// would need the missing colour, and the designed picture is what a user
// expects then.
//
// Thread safety: touches widgets; GUI thread only.

#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QWidget;

namespace vorq {

class Button;
class ImageView;

namespace styling {

// The configured colours, when present.
std::optional<QColor> backgroundColour(const VorqIosFaceRecognitionConfiguration& configuration);
std::optional<QColor> fontColour(const VorqIosFaceRecognitionConfiguration& configuration);

// Corner radius 25, border width 1, clipped, with the given border and fill.
void frameButton(Button& button, const QColor& border, const QColor& fill);
void setViewBackgroundColour(QWidget& view, const QColor& colour);
QColor viewBackgroundColour(const QWidget& view);
void setTextColour(QWidget& text, const QColor& colour);
QColor textColour(const QWidget& text);

// The font of the configured family at `points`, or no value when custom
// fonts are off.
std::optional<QFont> customFont(const VorqIosFaceRecognitionConfiguration& configuration, int points);
// Sets each view's font, in order, when custom fonts are on; otherwise
// every view keeps its form's font.
void setFonts(const VorqIosFaceRecognitionConfiguration& configuration,
              const QList<std::pair<QWidget*, int>>& viewsAndPoints);

// Shows the image view's picture in `colour` (its shape, every covered pixel
// in the colour). A view without a picture stays empty.
void tintPicture(ImageView& imageView, const QColor& colour);

// ---- the tables of the five screens ----------------------------------------

struct CameraOutlets {
    QWidget* view = nullptr;
    QWidget* permissionsOverlay = nullptr;
    Button* permissionsButton = nullptr;
    QWidget* cameraUIImageView = nullptr;
    QWidget* loadingTextLabel = nullptr;
    QWidget* OverlayLabel = nullptr;
    QWidget* permissionsText = nullptr;
};
void cameraVisualConfiguration(const VorqIosFaceRecognitionConfiguration& configuration, const CameraOutlets& outlets);
void cameraTextConfiguration(const VorqIosFaceRecognitionConfiguration& configuration, const CameraOutlets& outlets);

// The introduction, error and success screens: a picture, a back button with
// an icon, a framed next button and their texts.
struct PictureScreenOutlets {
    QWidget* view = nullptr;
    ImageView* imageView = nullptr;
    Button* backButton = nullptr;
    Button* nextButton = nullptr;
    // The labels drawn in the font colour, in the order their colour is set.
    QList<QWidget*> texts;
};
// `pictureStep` replaces the tint of the form's picture (the introduction
// screen's custom picture rule); it runs between the background and the font
// colour steps.
void pictureScreenVisualConfiguration(const VorqIosFaceRecognitionConfiguration& configuration,
                                      const PictureScreenOutlets& outlets,
                                      const std::function<void()>& pictureStep = {});

struct ReviewOutlets {
    QWidget* view = nullptr;
    Button* backButton = nullptr;
    Button* nextButton = nullptr;
    QWidget* fullTextLabel = nullptr;
    QWidget* loadingTextLabel = nullptr;
};
void reviewVisualConfiguration(const VorqIosFaceRecognitionConfiguration& configuration, const ReviewOutlets& outlets);

} // namespace styling

} // namespace vorq
