/*
 * Checks the VorqIosFaceRecognitionConfiguration constructor and setters, reading stored values
 * through the fields and mutableFields accessors. Absent optional arguments take fixed defaults,
 * while given values are stored without checks. A FontFamily value maps to a font name and a
 * custom-font flag, and sessionId is cut to 255 user-perceived characters with one console
 * warning. LogRecorder captures log output through Log::setObserver so tests can count that
 * warning. Text and visual option objects are held by shared pointer. The last tests cover exact
 * text conversion and hashing of the public enumerations.
 */
#include "VorqIosFaceRecon/VorqIosFaceRecon.h"
#include "models/FaceReconConfiguration_p.h"
#include "platform/Log.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QSet>
#include <gtest/gtest.h>

#include <unordered_set>

using namespace vorq;

namespace {

// One log line as the observer receives it, keeping channel and severity so tests can tell a
// console warning from other output.
struct ConsoleLine {
    Log::Channel channel;
    LogLevel severity;
    QString line;
};

// Records every line that passes the log filter while it lives.
class LogRecorder {
public:
    // Installs an observer that captures this recorder, so every line passing the filter while the
    // recorder lives ends up in lines.
    LogRecorder()
    {
        Log::setObserver([this](Log::Channel channel, LogLevel severity, const QString& line) {
            lines.push_back({channel, severity, line});
        });
    }
    // Clears the observer because the lambda holds this; a log call after destruction would
    // otherwise write into a freed vector.
    ~LogRecorder() { Log::setObserver(nullptr); }
    std::vector<ConsoleLine> lines;
};

// The only constructor arguments the tests vary; designated initialisers leave the unnamed ones at
// nullopt.
struct Arguments {
    std::optional<FontFamily> fontFamily;
    std::optional<QString> sessionId;
    std::optional<LogLevel> logLevel;
};

// Fixes Sandbox, the token text and Accessibility audio, and passes nullopt for the other options.
// fontFamily is the fifth argument, sessionId the tenth and logLevel the eleventh.
std::shared_ptr<VorqIosFaceRecognitionConfiguration> makeConfiguration(const Arguments& arguments = {})
{
    return std::make_shared<VorqIosFaceRecognitionConfiguration>(
        VorqIosFaceRecognitionEnvironment::Sandbox, QStringLiteral("token"), std::nullopt, std::nullopt,
        arguments.fontFamily, std::nullopt, std::nullopt, std::nullopt, AudioConfiguration::Accessibility,
        arguments.sessionId, arguments.logLevel);
}

// The exact console text expected when sessionId is cut, including the level prefix.
const QString sessionWarning = QStringLiteral(
    "[WARN] sessionId must be at most 255 characters, considering only first 255 characters");

} // namespace

// With every optional argument absent, the configuration fills in these defaults: no intro
// screens, a success screen, passive liveness, debug logging and the "idNotSent" session. It also
// creates non-null text and visual objects, with an empty onboarding path, width 0 and the
// Portuguese onboarding texts.
TEST(Configuration, absentArgumentsTakeTheirDefaults)
{
    LogRecorder log;
    const auto configuration = std::make_shared<VorqIosFaceRecognitionConfiguration>(
        VorqIosFaceRecognitionEnvironment::Production, QString(), std::nullopt, std::nullopt, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, AudioConfiguration::Disable, std::nullopt, std::nullopt);
    const ConfigurationFields& f = fields(*configuration);

    EXPECT_EQ(f.environment, VorqIosFaceRecognitionEnvironment::Production);
    EXPECT_EQ(f.mobileToken, QString());
    EXPECT_FALSE(f.backgroundColor.has_value());
    EXPECT_FALSE(f.fontColor.has_value());
    EXPECT_FALSE(f.showIntroductionScreens);
    EXPECT_TRUE(f.showSuccessScreen);
    EXPECT_FALSE(f.activeFaceLiveness);
    EXPECT_EQ(f.audioConfiguration, AudioConfiguration::Disable);
    EXPECT_EQ(f.logLevel, LogLevel::debug);
    EXPECT_EQ(configuredLogLevel(*configuration), LogLevel::debug);
    EXPECT_EQ(f.sessionId, QStringLiteral("idNotSent"));
    EXPECT_EQ(f.documentNumber, QString());
    EXPECT_FALSE(f.useValidation);
    EXPECT_EQ(configuration->sdk_version, QStringLiteral("v1.1.1"));
    ASSERT_TRUE(f.visualConfiguration);
    EXPECT_EQ(onboardingFilePath(*f.visualConfiguration), QString());
    EXPECT_EQ(onboardingWidth(*f.visualConfiguration), 0);
    ASSERT_TRUE(f.textConfiguration);
    const TextConfiguration& texts = *f.textConfiguration;
    EXPECT_EQ(customText(texts, customLabel::onboardingTitle), QString::fromUtf8("Para tirar uma boa foto:"));
    EXPECT_EQ(customText(texts, customLabel::onboardingFirstLabel),
              QString::fromUtf8("- Vá para um local iluminado"));
    EXPECT_EQ(customText(texts, customLabel::onboardingSecondLabel),
              QString::fromUtf8("- Retire adereços e mostre bem o rosto"));
    EXPECT_EQ(customText(texts, customLabel::onboardingThirdLabel),
              QString::fromUtf8("- Insira seu rosto na moldura, aguardando que fique verde para realizar a captura"));
    // The default session identifier is short, so building the configuration logs nothing.
    EXPECT_TRUE(log.lines.empty());
}

// "zz" is not a colour and the token is not real, yet both are stored. An empty sessionId stays
// empty, because only an absent one is replaced by "idNotSent".
TEST(Configuration, givenArgumentsAreKeptUnchecked)
{
    const auto configuration = std::make_shared<VorqIosFaceRecognitionConfiguration>(
        VorqIosFaceRecognitionEnvironment::Sandbox, QStringLiteral("not a real token"), QStringLiteral("zz"),
        QString(), FontFamily::verdana, true, false, true, AudioConfiguration::Enable, QString(), LogLevel::trace);
    const ConfigurationFields& f = fields(*configuration);

    EXPECT_EQ(f.mobileToken, QStringLiteral("not a real token"));
    EXPECT_EQ(f.backgroundColor, QStringLiteral("zz"));
    EXPECT_EQ(f.fontColor, QString());
    EXPECT_TRUE(f.showIntroductionScreens);
    EXPECT_FALSE(f.showSuccessScreen);
    EXPECT_TRUE(f.activeFaceLiveness);
    EXPECT_EQ(f.sessionId, QString()) << "an empty session identifier stays empty";
    EXPECT_EQ(configuredLogLevel(*configuration), LogLevel::trace);
}

// --- font table ---------------------------------------------------------------

TEST(ConfigurationFontTable, namedFontsMapToTheirNames)
{
    struct Case {
        std::optional<FontFamily> argument;
        const char* fontName;
        bool customFontEnabled;
    };
    // The four named fonts map to a family name and turn custom fonts on. open_sans and an absent
    // argument both give "OpenSans" with custom fonts off.
    const Case cases[] = {
        {FontFamily::futura, "Futura", true},
        {FontFamily::verdana, "Verdana", true},
        {FontFamily::trebuchetms, "TrebuchetMS", true},
        {FontFamily::tamilsangammn, "Tamilsangammn", true},
        {FontFamily::open_sans, "OpenSans", false},
        {std::nullopt, "OpenSans", false},
    };
    for (const Case& c : cases) {
        const auto configuration = makeConfiguration({.fontFamily = c.argument});
        EXPECT_EQ(fields(*configuration).fontFamily, QString::fromLatin1(c.fontName)) << c.fontName;
        EXPECT_EQ(fields(*configuration).customFontEnabled, c.customFontEnabled) << c.fontName;
    }
}

// system_font also turns custom fonts on, but its name comes from the font database rather than a
// fixed table entry.
TEST(ConfigurationFontTable, systemFontIsANameTheScreensCanAskFor)
{
    const auto configuration = makeConfiguration({.fontFamily = FontFamily::system_font});
    const ConfigurationFields& f = fields(*configuration);
    ASSERT_TRUE(f.fontFamily.has_value());
    EXPECT_TRUE(f.customFontEnabled);
    EXPECT_FALSE(f.fontFamily->isEmpty());
    // A real family, not an alias such as "Sans Serif": it resolves to itself
    // when a screen asks for it by name.
    EXPECT_TRUE(QFontDatabase::families().contains(*f.fontFamily)) << f.fontFamily->toStdString();
    EXPECT_EQ(QFontInfo(QFont(*f.fontFamily, 18)).family(), *f.fontFamily);
}

// --- session identifier rule -------------------------------------------------------

TEST(ConfigurationSessionIdentifier, countsUserPerceivedCharacters)
{
    // Each unit below is one user-perceived character but several UTF-16 units. The family emoji
    // is four surrogate pairs plus three joiners, which is 11 units. The flag is two regional
    // indicators, the accented e is a letter plus a combining accent, and CR LF counts as one
    // character.
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString flag = QString::fromUtf8("\U0001F1E7\U0001F1F7");
    const QString accented = QString::fromUtf8("e\u0301");
    const QString crlf = QStringLiteral("\r\n");
    struct Case {
        const char* name;
        QString unit; // one user-perceived character
        int count;
        int kept;
        bool warned;
    };
    // Worked case: 256 family emoji are 2816 units and are cut to 255 emoji, 2805 units. A cut at
    // 255 UTF-16 units would instead split the 24th emoji.
    const Case cases[] = {
        {"255 ASCII", QStringLiteral("a"), 255, 255, false},
        {"256 ASCII", QStringLiteral("a"), 256, 255, true},
        {"255 family emoji", family, 255, 255, false},
        {"256 family emoji", family, 256, 255, true},
        {"300 family emoji", family, 300, 255, true},
        {"300 flags", flag, 300, 255, true},
        {"256 combining sequences", accented, 256, 255, true},
        {"256 CR LF pairs", crlf, 256, 255, true},
    };
    // A fresh recorder per case keeps one case's warning from being counted in the next.
    for (const Case& c : cases) {
        LogRecorder log;
        const auto configuration = makeConfiguration({.sessionId = c.unit.repeated(c.count)});
        EXPECT_EQ(fields(*configuration).sessionId, c.unit.repeated(c.kept)) << c.name;
        // Exactly 255 characters is within the limit and logs nothing. Anything longer logs
        // exactly one warning, whatever the overshoot.
        const std::size_t expectedLines = c.warned ? 1 : 0;
        ASSERT_EQ(log.lines.size(), expectedLines) << c.name;
        if (c.warned) {
            EXPECT_EQ(log.lines[0].channel, Log::Channel::Console) << c.name;
            EXPECT_EQ(log.lines[0].severity, LogLevel::warn) << c.name;
            EXPECT_EQ(log.lines[0].line, sessionWarning) << c.name;
        }
    }
}

TEST(ConfigurationSessionIdentifier, cutKeepsMixedCharactersWhole)
{
    // 254 letters, then a family emoji as character 255 and a flag as 256: the
    // emoji stays whole, the flag goes.
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString flag = QString::fromUtf8("\U0001F1E7\U0001F1F7");
    const QString head = QStringLiteral("x").repeated(254) + family;
    const auto configuration = makeConfiguration({.sessionId = head + flag + QStringLiteral("tail")});
    // The result is 254 letters plus the whole emoji; the flag and the "tail" after it are dropped
    // together.
    EXPECT_EQ(fields(*configuration).sessionId, head);
}

// Cutting happens at every level, but the warning passes the log filter at trace and warn and is
// dropped at error.
TEST(ConfigurationSessionIdentifier, warningFollowsTheConfiguredLevel)
{
    for (LogLevel level : {LogLevel::trace, LogLevel::warn, LogLevel::error}) {
        LogRecorder log;
        const auto configuration = makeConfiguration({.sessionId = QStringLiteral("a").repeated(256), .logLevel = level});
        // Plain ASCII is one UTF-16 unit per character, so size() shows the kept count directly.
        EXPECT_EQ(fields(*configuration).sessionId->size(), 255) << toString(level).toStdString();
        EXPECT_EQ(log.lines.size(), level == LogLevel::error ? 0u : 1u) << toString(level).toStdString();
    }
}

// --- setters and option objects -----------------------------------------------------

TEST(ConfigurationSetters, optionObjectsAreSharedNotCopied)
{
    const auto configuration = makeConfiguration();
    auto texts = std::make_shared<TextConfiguration>();
    auto visual = std::make_shared<VisualConfiguration>();
    // The setters keep the given pointers themselves. Edits made afterwards through texts and
    // visual are therefore seen via the configuration.
    configuration->setTextConfiguration(texts);
    configuration->setVisualConfiguration(visual);

    // Changes made after handing the objects over are seen through the configuration.
    texts->setCustomText(customLabel::onboardingSecondLabel, QStringLiteral("segunda"));
    // A missing file path and a negative width are accepted and stored without checks.
    visual->setOnboarding(QStringLiteral("/no/such/file.png"), -5);

    const ConfigurationFields& f = fields(*configuration);
    EXPECT_EQ(f.textConfiguration.get(), texts.get());
    // A fresh TextConfiguration supplies the default texts that every label except the changed one
    // must still return.
    const TextConfiguration defaults;
    for (customLabel label : {customLabel::onboardingTitle, customLabel::onboardingFirstLabel,
                              customLabel::onboardingSecondLabel, customLabel::onboardingThirdLabel}) {
        const QString expected = label == customLabel::onboardingSecondLabel ? QStringLiteral("segunda")
                                                                              : customText(defaults, label);
        EXPECT_EQ(customText(*f.textConfiguration, label), expected) << toString(label).toStdString();
    }
    EXPECT_EQ(f.visualConfiguration.get(), visual.get());
    EXPECT_EQ(onboardingFilePath(*f.visualConfiguration), QStringLiteral("/no/such/file.png"));
    EXPECT_EQ(onboardingWidth(*f.visualConfiguration), -5);
}

// An empty text is stored as the label's text; it does not restore the default, and the other
// three labels keep their defaults.
TEST(ConfigurationSetters, customTextReplacesOnlyTheTextItNames)
{
    const customLabel labels[] = {customLabel::onboardingTitle, customLabel::onboardingFirstLabel,
                                  customLabel::onboardingSecondLabel, customLabel::onboardingThirdLabel};
    const TextConfiguration defaults;
    for (customLabel changed : labels) {
        TextConfiguration texts;
        texts.setCustomText(changed, QString());
        for (customLabel label : labels) {
            EXPECT_EQ(customText(texts, label), label == changed ? QString() : customText(defaults, label))
                << "set " << toString(changed).toStdString() << ", read " << toString(label).toStdString();
        }
    }
}

// Each configuration creates its own TextConfiguration, so changing the first one's title leaves
// the second at the default.
TEST(ConfigurationSetters, eachConfigurationStartsWithItsOwnOptionObjects)
{
    const auto first = makeConfiguration();
    const auto second = makeConfiguration();
    // fields gives a const view, but textConfiguration is a shared pointer, so the object it
    // points to can still be changed.
    fields(*first).textConfiguration->setCustomText(customLabel::onboardingTitle, QString());
    EXPECT_EQ(customText(*fields(*first).textConfiguration, customLabel::onboardingTitle), QString());
    EXPECT_EQ(customText(*fields(*second).textConfiguration, customLabel::onboardingTitle),
              customText(TextConfiguration(), customLabel::onboardingTitle));
}

// A null option object makes either setter throw ConfigurationError, and the objects held before
// stay in place.
TEST(ConfigurationSetters, nullOptionObjectIsRefusedAndNothingIsLost)
{
    const auto configuration = makeConfiguration();
    const auto textsBefore = fields(*configuration).textConfiguration;
    const auto visualBefore = fields(*configuration).visualConfiguration;
    EXPECT_THROW(configuration->setTextConfiguration(nullptr), ConfigurationError);
    EXPECT_THROW(configuration->setVisualConfiguration(nullptr), ConfigurationError);
    EXPECT_EQ(fields(*configuration).textConfiguration, textsBefore);
    EXPECT_EQ(fields(*configuration).visualConfiguration, visualBefore);
}

// The document number keeps its spaces and punctuation. sdk_version is a public member that
// callers may overwrite directly.
TEST(ConfigurationSetters, documentNumberValidationAndVersionAreStoredAsGiven)
{
    const auto configuration = makeConfiguration();
    configuration->setDocumentNumber(QStringLiteral(" 123.456-78 "));
    configuration->setValidation(true);
    configuration->sdk_version = QStringLiteral("host-build");
    EXPECT_EQ(fields(*configuration).documentNumber, QStringLiteral(" 123.456-78 "));
    EXPECT_TRUE(fields(*configuration).useValidation);
    EXPECT_EQ(configuration->sdk_version, QStringLiteral("host-build"));
}

// mutableFields gives write access to the stored fields, and a value written there is what fields
// later reports.
TEST(ConfigurationSetters, libraryWriteOfTheAudioModeStays)
{
    const auto configuration = makeConfiguration();
    mutableFields(*configuration).audioConfiguration = AudioConfiguration::Enable;
    EXPECT_EQ(fields(*configuration).audioConfiguration, AudioConfiguration::Enable);
}

// --- enumerations --------------------------------------------------------------------

TEST(Enumerations, fromTextIsExact)
{
    // Matching is case-sensitive with no trimming, and empty text gives nullopt. Environment names
    // are capitalised, so "production" fails where log level names are lower case.
    EXPECT_EQ(fromString<LogLevel>(QStringLiteral("error")), LogLevel::error);
    EXPECT_EQ(fromString<LogLevel>(QStringLiteral("Error")), std::nullopt);
    EXPECT_EQ(fromString<LogLevel>(QStringLiteral("error ")), std::nullopt);
    EXPECT_EQ(fromString<LogLevel>(QString()), std::nullopt);
    EXPECT_EQ(fromString<VorqIosFaceRecognitionEnvironment>(QStringLiteral("Production")),
              VorqIosFaceRecognitionEnvironment::Production);
    EXPECT_EQ(fromString<VorqIosFaceRecognitionEnvironment>(QStringLiteral("production")), std::nullopt);
    EXPECT_EQ(fromString<customLabel>(QStringLiteral("onboardingTitle")), customLabel::onboardingTitle);
    EXPECT_EQ(fromString<customLabel>(QStringLiteral("onboardingtitle")), std::nullopt);
}

// Every log level and label converts to its text and back. The environments are checked in both
// directions, with "Sandbox" as the exact text.
TEST(Enumerations, everyCaseRoundTripsThroughItsText)
{
    const std::pair<LogLevel, const char*> levels[] = {
        {LogLevel::trace, "trace"}, {LogLevel::debug, "debug"}, {LogLevel::log, "log"},
        {LogLevel::info, "info"},   {LogLevel::warn, "warn"},   {LogLevel::error, "error"},
    };
    for (const auto& [value, text] : levels) {
        EXPECT_EQ(toString(value), QLatin1String(text));
        EXPECT_EQ(fromString<LogLevel>(QLatin1String(text)), value);
    }
    const std::pair<customLabel, const char*> labels[] = {
        {customLabel::onboardingTitle, "onboardingTitle"},
        {customLabel::onboardingFirstLabel, "onboardingFirstLabel"},
        {customLabel::onboardingSecondLabel, "onboardingSecondLabel"},
        {customLabel::onboardingThirdLabel, "onboardingThirdLabel"},
    };
    for (const auto& [value, text] : labels) {
        EXPECT_EQ(toString(value), QLatin1String(text));
        EXPECT_EQ(fromString<customLabel>(QLatin1String(text)), value);
    }
    for (auto value : {VorqIosFaceRecognitionEnvironment::Sandbox, VorqIosFaceRecognitionEnvironment::Production})
        EXPECT_EQ(fromString<VorqIosFaceRecognitionEnvironment>(toString(value)), value);
    EXPECT_EQ(toString(VorqIosFaceRecognitionEnvironment::Sandbox), QStringLiteral("Sandbox"));
}

// QSet needs qHash and std::unordered_set needs std::hash for these enumerations. Seven fonts with
// futura twice leave six, and trace plus error twice leave two.
TEST(Enumerations, areHashable)
{
    const QSet<FontFamily> fonts{FontFamily::futura, FontFamily::verdana, FontFamily::trebuchetms,
                                 FontFamily::tamilsangammn, FontFamily::system_font, FontFamily::open_sans,
                                 FontFamily::futura};
    EXPECT_EQ(fonts.size(), 6);
    const QSet<AudioConfiguration> audio{AudioConfiguration::Enable, AudioConfiguration::Disable,
                                         AudioConfiguration::Accessibility};
    EXPECT_EQ(audio.size(), 3);
    const std::unordered_set<LogLevel> levels{LogLevel::trace, LogLevel::error, LogLevel::error};
    EXPECT_EQ(levels.size(), 2u);
    // Hashing the same value with the same seed must give the same result, or set lookups would
    // miss stored labels.
    EXPECT_EQ(qHash(customLabel::onboardingTitle, 7), qHash(customLabel::onboardingTitle, 7));
    EXPECT_EQ(QSet<VorqIosFaceRecognitionEnvironment>({VorqIosFaceRecognitionEnvironment::Sandbox}).size(), 1);
}
