#pragma once
// The library's view of a VorqIosFaceRecognitionConfiguration: every setting
// the host cannot read back.
//
// Thread safety: no locks. The fields are read from whichever queue needs them
// (GUI thread, frame queue, HTTP completion thread). The only write after the
// host's set-up is the camera screen's change of audioConfiguration, made on
// the GUI thread before its camera starts.

#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"

#include <QString>
#include <memory>
#include <optional>

namespace vorq {

struct ConfigurationFields {
    VorqIosFaceRecognitionEnvironment environment = VorqIosFaceRecognitionEnvironment::Sandbox;
    QString mobileToken;
    std::optional<QString> backgroundColor;
    std::optional<QString> fontColor;
    // A font name; present after the initializer.
    std::optional<QString> fontFamily;
    bool customFontEnabled = true;
    bool showIntroductionScreens = false;
    bool showSuccessScreen = true;
    bool activeFaceLiveness = false;
    AudioConfiguration audioConfiguration = AudioConfiguration::Enable;
    // Never null.
    std::shared_ptr<VisualConfiguration> visualConfiguration;
    // Never null.
    std::shared_ptr<TextConfiguration> textConfiguration;
    // Present after the initializer ("idNotSent" when the host gave none).
    std::optional<QString> sessionId;
    // Present after the initializer (debug when the host gave none).
    std::optional<LogLevel> logLevel;
    QString documentNumber;
    bool useValidation = false;
};

const ConfigurationFields& fields(const VorqIosFaceRecognitionConfiguration& configuration);
ConfigurationFields& mutableFields(VorqIosFaceRecognitionConfiguration& configuration);

// What the host put into its option objects, for the introduction screen.
// Hosts cannot read them: this reader is declared only here.
struct OnboardingOptionsReader {
    static QString onboardingFilePath(const VisualConfiguration& visual);
    static qint64 onboardingWidth(const VisualConfiguration& visual);
    static QString customText(const TextConfiguration& texts, customLabel label);
};

inline QString onboardingFilePath(const VisualConfiguration& visual)
{
    return OnboardingOptionsReader::onboardingFilePath(visual);
}
inline qint64 onboardingWidth(const VisualConfiguration& visual)
{
    return OnboardingOptionsReader::onboardingWidth(visual);
}
inline QString customText(const TextConfiguration& texts, customLabel label)
{
    return OnboardingOptionsReader::customText(texts, label);
}

// The level that filters the library's console and system-log lines, e.g.
// Log::print(configuredLogLevel(*configuration), LogLevel::info, line).
LogLevel configuredLogLevel(const VorqIosFaceRecognitionConfiguration& configuration);
// Same; debug when there is no configuration.
LogLevel configuredLogLevel(const std::shared_ptr<const VorqIosFaceRecognitionConfiguration>& configuration);

// The text that the session identifier rule keeps of the host's identifier:
// "idNotSent" when absent, else at most its first 255 extended grapheme
// clusters. `truncated` tells whether anything was cut.
QString sessionIdentifierFor(const std::optional<QString>& sessionId, bool* truncated = nullptr);

// The font name and custom-font switch that a fontFamily argument stands for.
struct FontChoice {
    QString fontName;
    bool customFontEnabled = false;
};
FontChoice fontChoiceFor(std::optional<FontFamily> fontFamily);

} // namespace vorq
