#pragma once
// The demo's command line: what a host would put in its configuration, plus
// where the frames come from, where the service is, how long a run may take
// and where the screenshots go.

#include "VorqIosFaceRecon/FaceReconEnumerations.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <stdexcept>

namespace demo {

// Bad input: the message is the one line the user sees.
class OptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DemoOptions {
    bool liveness = true;
    bool introduction = true;
    vorq::VorqIosFaceRecognitionEnvironment environment = vorq::VorqIosFaceRecognitionEnvironment::Sandbox;
    QString token = QStringLiteral("demo-mobile-token");
    std::optional<QString> sessionId;
    std::optional<QString> backgroundColor;
    std::optional<QString> fontColor;
    std::optional<vorq::FontFamily> font;

    bool scriptedCamera = true;
    QString frames;          // a folder of JPEG/PNG files or a video file
    bool framesAreVideo = false;
    double framesPerSecond = 10.0;
    QStringList directions;  // empty: the frames' own, else drawn at random

    std::optional<QUrl> service; // a running service; none: the demo starts its own
    QString serviceCa;           // PEM file of the CA to trust for it

    int timeLimitSeconds = 120;
    QString screenshots;
    bool headless = false;   // decided in main() from --headless/--window and the display
};

// The folder of frames that scripts/make-demo-frames.sh makes for a mode: the
// turns of a liveness run, or one steady frontal face for the manual shutter,
// so that the photo shows the face the user saw.
QString defaultFrameFolder(bool liveness);

// Parses and checks the arguments (argv without the program name); throws
// OptionError naming the option and what is wrong. `help` is set instead
// when --help was asked for.
DemoOptions parseOptions(const QStringList& arguments, bool* help);
QString helpText();

} // namespace demo
