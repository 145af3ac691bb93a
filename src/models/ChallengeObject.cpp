/*
 * Maps the challenge enumerations to and from their text names through one table per enumeration,
 * and builds a ChallengeObject from the service's direction texts. Each direction text is
 * lower-cased with ICU and then matched exactly against the step table. A text that matches
 * nothing is replaced by the fallback for its position.
 */
#include "models/ChallengeObject.h"

#include "models/EnumerationText.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>

namespace vorq {
namespace {

// Each step appears exactly once, so toString and fromString are inverses over these four names;
// table order does not affect either lookup.
constexpr detail::EnumerationTexts<ChallengeStep, 4> stepTexts{{
    {ChallengeStep::right, "right"},
    {ChallengeStep::left, "left"},
    {ChallengeStep::up, "up"},
    {ChallengeStep::down, "down"},
}};

// Only toString uses this table; no fromString exists for ChallengeStatus.
constexpr detail::EnumerationTexts<ChallengeStatus, 5> statusTexts{{
    {ChallengeStatus::pending, "pending"},
    {ChallengeStatus::success, "success"},
    {ChallengeStatus::failure, "failure"},
    {ChallengeStatus::expired_by_time, "expired_by_time"},
    {ChallengeStatus::in_progress, "in_progress"},
}};

// Unicode default full lower-casing of the whole text (root locale, so no
// Turkish or Lithuanian rules), done by ICU: "İ" becomes "i" + U+0307.
QString lowerCased(const QString& text)
{
    // QString sizes are qsizetype, but ICU lengths are int32_t; this guard keeps the cast below
    // from overflowing.
    if (text.size() > std::numeric_limits<int32_t>::max())
        return text; // far longer than any direction name: it cannot match anyway
    icu::UnicodeString unicodeText(reinterpret_cast<const char16_t*>(text.utf16()),
                                   static_cast<int32_t>(text.size()));
    // Only the ICU string is lower-cased; the caller's QString is left as it was.
    unicodeText.toLower(icu::Locale::getRoot());
    // Built with the ICU length, because lower-casing can lengthen the text (the "İ" example grows
    // from one unit to two).
    return QString(reinterpret_cast<const QChar*>(unicodeText.getBuffer()), unicodeText.length());
}

ChallengeStep stepOr(const QString& direction, ChallengeStep fallback)
{
    // Example: stepOr("Right", left) gives right, while stepOr("up ", left) gives left, since the
    // trailing space is not trimmed and the exact match fails.
    return fromString<ChallengeStep>(lowerCased(direction)).value_or(fallback);
}

} // namespace

QString toString(ChallengeStep value)
{
    return detail::textOf(stepTexts, value);
}

QString toString(ChallengeStatus value)
{
    return detail::textOf(statusTexts, value);
}

template <> std::optional<ChallengeStep> fromString(const QString& text)
{
    return detail::caseOf(stepTexts, text);
}

ChallengeObject::ChallengeObject(QString challengeKey, ChallengeStep first, ChallengeStep second,
                                 ChallengeStep third)
    : challengeKey(std::move(challengeKey))
    , firstChallenge(first)
    , secondChallenge(second)
    , thirdChallenge(third)
{
}

std::shared_ptr<ChallengeObject> ChallengeObject::make(const QString& challengeKey,
                                                       const QList<QString>& directions)
{
    // Example: ["up", "down"] gives nullptr. ["UP", "sideways", "Left", "x"] gives up, left
    // (fallback), left, and the fourth entry is ignored.
    if (directions.size() < 3)
        return nullptr;
    // Plain new is used because the constructor is private, which std::make_shared cannot reach.
    return std::shared_ptr<ChallengeObject>(new ChallengeObject(challengeKey,
                                                                stepOr(directions[0], ChallengeStep::right),
                                                                stepOr(directions[1], ChallengeStep::left),
                                                                stepOr(directions[2], ChallengeStep::down)));
}

} // namespace vorq
