// The configuration's initialiser and setters on any arguments: it never
// fails, keeps the texts it is given, and the session identifier is the
// host's text cut to at most 255 user-perceived characters at a character
// boundary ("idNotSent" when absent). A null option object is refused and the
// current one kept.

#include "FuzzCheck.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"
#include "models/FaceReconConfiguration_p.h"
#include "platform/Graphemes.h"

#include <cstdio>

using namespace vorq;

namespace {

template <typename E>
E pick(fuzz::Bytes& bytes, int count)
{
    // Maps one byte onto the first `count` cases; with count 6, byte 7 gives case 1. A missing
    // byte reads as zero, so it gives the first case.
    return static_cast<E>(bytes.byte() % count);
}

template <typename E>
std::optional<E> maybe(fuzz::Bytes& bytes, int count)
{
    // A clear low bit in the flag byte means absent; otherwise a second byte picks the case.
    if (!bytes.flag())
        return std::nullopt;
    return pick<E>(bytes, count);
}

std::optional<bool> maybeFlag(fuzz::Bytes& bytes)
{
    const uint8_t b = bytes.byte();
    // One byte carries both bits: bit 0 says present, bit 1 gives the value. So 0x03 gives true,
    // 0x01 false, and 0x02 absent.
    if (!(b & 1))
        return std::nullopt;
    return bool(b & 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes bytes(data, size);
    const auto environment = pick<VorqIosFaceRecognitionEnvironment>(bytes, 2);
    const auto fontFamily = maybe<FontFamily>(bytes, 6);
    const auto showIntroduction = maybeFlag(bytes);
    const auto showSuccess = maybeFlag(bytes);
    const auto liveness = maybeFlag(bytes);
    const auto audio = pick<AudioConfiguration>(bytes, 3);
    const auto logLevel = maybe<LogLevel>(bytes, 6);
    // The order of these reads fixes how the fuzzer's bytes map onto the arguments; reordering
    // them changes what every stored input means.
    const QString token = bytes.text();
    const auto background = bytes.optionalText();
    const auto fontColor = bytes.optionalText();
    const auto sessionId = bytes.optionalText();

    VorqIosFaceRecognitionConfiguration configuration(environment, token, background, fontColor, fontFamily,
                                                      showIntroduction, showSuccess, liveness, audio, sessionId,
                                                      logLevel);
    const ConfigurationFields& f = fields(configuration);
    VORQ_FUZZ_CHECK(f.mobileToken == token, token);
    VORQ_FUZZ_CHECK(f.backgroundColor == background && f.fontColor == fontColor, QString());
    VORQ_FUZZ_CHECK(f.environment == environment && f.audioConfiguration == audio, QString());
    // Absent flags must take the defaults this check expects: introduction screens off, success
    // screen on, liveness off.
    VORQ_FUZZ_CHECK(f.showIntroductionScreens == showIntroduction.value_or(false)
                        && f.showSuccessScreen == showSuccess.value_or(true)
                        && f.activeFaceLiveness == liveness.value_or(false),
                    QString());
    VORQ_FUZZ_CHECK(f.logLevel == logLevel.value_or(LogLevel::debug), QString());
    VORQ_FUZZ_CHECK(f.visualConfiguration && f.textConfiguration, QString());

    // The session identifier rule.
    VORQ_FUZZ_CHECK(f.sessionId.has_value(), QString());
    if (!sessionId) {
        VORQ_FUZZ_CHECK(*f.sessionId == QStringLiteral("idNotSent"), *f.sessionId);
    } else {
        const QString& kept = *f.sessionId;
        VORQ_FUZZ_CHECK(sessionId->startsWith(kept), kept);
        // The expected cut is the end of the first 255 grapheme clusters of the given text,
        // computed by the same helper the library is checked against.
        const auto end255 = endOfGraphemeClusters(*sessionId, 255);
        VORQ_FUZZ_CHECK(end255.has_value(), QString());
        VORQ_FUZZ_CHECK(kept.size() == *end255, kept);
        // Cutting never splits a character: what was kept is itself whole.
        VORQ_FUZZ_CHECK(endOfGraphemeClusters(kept, 255).value_or(-1) == kept.size(), kept);
        bool truncated = false;
        // The standalone helper must give the same text, and must report truncation exactly when
        // the stored identifier is shorter than the given one.
        VORQ_FUZZ_CHECK(sessionIdentifierFor(sessionId, &truncated) == kept, kept);
        VORQ_FUZZ_CHECK(truncated == (kept.size() != sessionId->size()), kept);
    }

    // The setters.
    const auto visual = f.visualConfiguration;
    // A null visual configuration must throw ConfigurationError; reaching fail() means it was
    // accepted. Afterwards the previous object must still be the stored one.
    try {
        configuration.setVisualConfiguration(nullptr);
        fuzz::fail("null visual configuration accepted");
    } catch (const ConfigurationError&) {
    }
    VORQ_FUZZ_CHECK(f.visualConfiguration == visual, QString());
    const auto texts = f.textConfiguration;
    try {
        configuration.setTextConfiguration(nullptr);
        fuzz::fail("null text configuration accepted");
    } catch (const ConfigurationError&) {
    }
    VORQ_FUZZ_CHECK(f.textConfiguration == texts, QString());
    auto newTexts = std::make_shared<TextConfiguration>();
    // A non-null replacement must be stored as the very object given, compared by pointer.
    configuration.setTextConfiguration(newTexts);
    VORQ_FUZZ_CHECK(f.textConfiguration == newTexts, QString());

    // These bytes come after the session identifier, so an input too short to reach them yields an
    // empty number and a false flag.
    const QString document = bytes.text();
    const bool validation = bytes.flag();
    configuration.setDocumentNumber(document);
    configuration.setValidation(validation);
    VORQ_FUZZ_CHECK(f.documentNumber == document && f.useValidation == validation, document);
    return 0;
}
