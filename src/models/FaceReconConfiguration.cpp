/*
 * Builds the host configuration, turning each optional constructor argument into a settled value
 * in ConfigurationFields. The session identifier is cut to 255 user-perceived characters, and the
 * font family is mapped to a font name plus a custom-font flag. The setters replace fields in
 * place, so any later read through fields() sees the new value. The file also holds the storage of
 * VisualConfiguration and TextConfiguration and the OnboardingOptionsReader functions that read
 * them back.
 */
#include "models/FaceReconConfiguration_p.h"

#include "platform/Graphemes.h"
#include "platform/Log.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>


namespace vorq {
namespace {

// The limit counts grapheme clusters, not UTF-16 units.
constexpr qsizetype maximumSessionIdentifierLength = 255;

// Printed only when sessionIdentifierFor reports that the text was cut.
const QString sessionIdentifierWarning = QStringLiteral(
    "[WARN] sessionId must be at most 255 characters, considering only first 255 characters");

// The name of the font that Qt actually picks for its light system font at 18
// points, so that the screens can ask for that same font by name.
QString lightSystemFontName()
{
    // Qt's font database aborts the process when asked without a GUI
    // application (a QCoreApplication is not enough). There is no system font
    // to name then; the empty name makes the screens fall back to Qt's default.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QString();
    // Point size and weight are set before QFontInfo resolves the font, so the family named is the
    // one matched for an 18 pt light font.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(18.0);
    font.setWeight(QFont::Light);
    return QFontInfo(font).family();
}

// The first `maximum` user-perceived characters: an emoji of several code
// points counts once and is never cut.
QString firstGraphemeClusters(const QString& text, qsizetype maximum, bool* truncated)
{
    *truncated = false;
    // Example: a 200-unit text has at most 200 clusters, so it is returned whole without running
    // the break rules.
    if (text.size() <= maximum)
        return text; // no text has more clusters than UTF-16 units
    // The answer is used as a UTF-16 offset for left(); no answer keeps the whole text.
    const std::optional<qsizetype> end = endOfGraphemeClusters(text, maximum);
    if (!end)
        return text; // no break rules: keep the identifier rather than cut it blindly
    *truncated = *end < text.size();
    // Example: 300 one-unit characters give an end of 255 and a truncated result of 255
    // characters. An end equal to the size keeps everything and reports no cut.
    return text.left(*end);
}

} // namespace

QString sessionIdentifierFor(const std::optional<QString>& sessionId, bool* truncated)
{
    // The local flag lets callers pass a null truncated pointer.
    bool cut = false;
    // An absent identifier becomes "idNotSent" and is never reported as cut. A present but empty
    // text stays empty, since 0 is within the limit.
    QString result = sessionId ? firstGraphemeClusters(*sessionId, maximumSessionIdentifierLength, &cut)
                               : QStringLiteral("idNotSent");
    if (truncated)
        *truncated = cut;
    return result;
}

FontChoice fontChoiceFor(std::optional<FontFamily> fontFamily)
{
    // An absent choice and open_sans give the same answer: the OpenSans name with custom fonts
    // off.
    if (!fontFamily)
        return {QStringLiteral("OpenSans"), false};
    switch (*fontFamily) {
    case FontFamily::futura:
        return {QStringLiteral("Futura"), true};
    case FontFamily::verdana:
        return {QStringLiteral("Verdana"), true};
    case FontFamily::trebuchetms:
        return {QStringLiteral("TrebuchetMS"), true};
    case FontFamily::tamilsangammn:
        return {QStringLiteral("Tamilsangammn"), true};
    // The system font name is resolved once, here, at construction. Without a GUI application it
    // is the empty name.
    case FontFamily::system_font:
        return {lightSystemFontName(), true};
    case FontFamily::open_sans:
        break;
    }
    // Also reached by a value outside the listed cases.
    return {QStringLiteral("OpenSans"), false};
}

VorqIosFaceRecognitionConfiguration::VorqIosFaceRecognitionConfiguration(
    VorqIosFaceRecognitionEnvironment environment,
    QString mobileToken,
    std::optional<QString> backgroundColor,
    std::optional<QString> fontColor,
    std::optional<FontFamily> fontFamily,
    std::optional<bool> showIntroductionScreens,
    std::optional<bool> showSuccessScreen,
    std::optional<bool> activeFaceLiveness,
    AudioConfiguration audioConfiguration,
    std::optional<QString> sessionId,
    std::optional<LogLevel> logLevel)
    : sdk_version(QStringLiteral("v1.1.1"))
    , d(std::make_unique<ConfigurationFields>())
{
    // Written explicitly because setDocumentNumber and setValidation change these two fields
    // later.
    d->documentNumber = QString();
    d->useValidation = false;

    d->environment = environment;
    d->mobileToken = std::move(mobileToken);
    d->backgroundColor = std::move(backgroundColor);
    d->fontColor = std::move(fontColor);
    d->audioConfiguration = audioConfiguration;

    // Fresh default objects mean readers always find one; the setters refuse null to keep that
    // true.
    d->visualConfiguration = std::make_shared<VisualConfiguration>();
    d->textConfiguration = std::make_shared<TextConfiguration>();

    // Set before the session identifier, because the truncation warning below is printed with the
    // configured level.
    d->logLevel = logLevel.value_or(LogLevel::debug);

    bool truncated = false;
    d->sessionId = sessionIdentifierFor(sessionId, &truncated);
    if (truncated)
        Log::print(*d->logLevel, LogLevel::warn, sessionIdentifierWarning);

    d->showIntroductionScreens = showIntroductionScreens.value_or(false);
    d->showSuccessScreen = showSuccessScreen.value_or(true);
    d->activeFaceLiveness = activeFaceLiveness.value_or(false);

    // May query Qt's font database, through the system_font case.
    const FontChoice font = fontChoiceFor(fontFamily);
    d->fontFamily = font.fontName;
    d->customFontEnabled = font.customFontEnabled;
}

VorqIosFaceRecognitionConfiguration::~VorqIosFaceRecognitionConfiguration() = default;

void VorqIosFaceRecognitionConfiguration::setVisualConfiguration(
    std::shared_ptr<VisualConfiguration> visualConfiguration)
{
    // Checked before the move, so on a throw the current object stays in place.
    if (!visualConfiguration)
        throw ConfigurationError("setVisualConfiguration: pass a VisualConfiguration object, not a null pointer");
    d->visualConfiguration = std::move(visualConfiguration);
}

void VorqIosFaceRecognitionConfiguration::setTextConfiguration(
    std::shared_ptr<TextConfiguration> textConfiguration)
{
    if (!textConfiguration)
        throw ConfigurationError("setTextConfiguration: pass a TextConfiguration object, not a null pointer");
    d->textConfiguration = std::move(textConfiguration);
}

void VorqIosFaceRecognitionConfiguration::setDocumentNumber(QString documentNumber)
{
    d->documentNumber = std::move(documentNumber);
}

void VorqIosFaceRecognitionConfiguration::setValidation(bool useValidation)
{
    d->useValidation = useValidation;
}

const ConfigurationFields& fields(const VorqIosFaceRecognitionConfiguration& configuration)
{
    // d is set by the constructor and never reset here, so the reference stays valid for the
    // configuration's lifetime.
    return *configuration.d;
}

ConfigurationFields& mutableFields(VorqIosFaceRecognitionConfiguration& configuration)
{
    return *configuration.d;
}

LogLevel configuredLogLevel(const VorqIosFaceRecognitionConfiguration& configuration)
{
    // The debug fallback applies only when the field holds no value, which the constructor never
    // leaves.
    return fields(configuration).logLevel.value_or(LogLevel::debug);
}

LogLevel configuredLogLevel(const std::shared_ptr<const VorqIosFaceRecognitionConfiguration>& configuration)
{
    // A null pointer yields debug instead of being dereferenced.
    return configuration ? configuredLogLevel(*configuration) : LogLevel::debug;
}

void VisualConfiguration::setOnboarding(QString onboardingFilePath, qint64 onboardingWidth)
{
    // Both values are stored unchecked; the same object seen by the configuration sees them at
    // once.
    m_onboardingFilePath = std::move(onboardingFilePath);
    m_onboardingWidth = onboardingWidth;
}

// Returns a copy, so callers cannot change the stored path.
QString OnboardingOptionsReader::onboardingFilePath(const VisualConfiguration& visual)
{
    return visual.m_onboardingFilePath;
}

qint64 OnboardingOptionsReader::onboardingWidth(const VisualConfiguration& visual)
{
    return visual.m_onboardingWidth;
}

// The default introduction texts, each replaceable through setCustomText.
TextConfiguration::TextConfiguration()
    : m_onboardingTitle(QString::fromUtf8("Para tirar uma boa foto:"))
    , m_onboardingFirstLabel(QString::fromUtf8("- Vá para um local iluminado"))
    , m_onboardingSecondLabel(QString::fromUtf8("- Retire adereços e mostre bem o rosto"))
    , m_onboardingThirdLabel(QString::fromUtf8(
          "- Insira seu rosto na moldura, aguardando que fique verde para realizar a captura"))
{
}

// One mapping from label to member serves both setCustomText and customText, so the two cannot
// disagree; a label outside the listed cases maps to the third label.
QString TextConfiguration::*TextConfiguration::textNamed(customLabel label)
{
    switch (label) {
    case customLabel::onboardingTitle:
        return &TextConfiguration::m_onboardingTitle;
    case customLabel::onboardingFirstLabel:
        return &TextConfiguration::m_onboardingFirstLabel;
    case customLabel::onboardingSecondLabel:
        return &TextConfiguration::m_onboardingSecondLabel;
    case customLabel::onboardingThirdLabel:
        break;
    }
    return &TextConfiguration::m_onboardingThirdLabel;
}

void TextConfiguration::setCustomText(customLabel on, QString text)
{
    // Example: setCustomText(onboardingTitle, "X") writes m_onboardingTitle, and customText(texts,
    // onboardingTitle) then returns "X".
    this->*textNamed(on) = std::move(text);
}

QString OnboardingOptionsReader::customText(const TextConfiguration& texts, customLabel label)
{
    return texts.*TextConfiguration::textNamed(label);
}

} // namespace vorq
