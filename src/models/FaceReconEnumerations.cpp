/*
 * Pairs each case of the environment, custom label and log level enumerations with its text in one
 * table per type, and both directions read that same table: toString looks a case up to get its
 * text, and fromString looks text up to get a case.
 */
#include "VorqIosFaceRecon/FaceReconEnumerations.h"

#include "models/EnumerationText.h"

namespace vorq {
namespace {

constexpr detail::EnumerationTexts<VorqIosFaceRecognitionEnvironment, 2> environmentTexts{{
    {VorqIosFaceRecognitionEnvironment::Sandbox, "Sandbox"},
    {VorqIosFaceRecognitionEnvironment::Production, "Production"},
}};

constexpr detail::EnumerationTexts<customLabel, 4> customLabelTexts{{
    {customLabel::onboardingTitle, "onboardingTitle"},
    {customLabel::onboardingFirstLabel, "onboardingFirstLabel"},
    {customLabel::onboardingSecondLabel, "onboardingSecondLabel"},
    {customLabel::onboardingThirdLabel, "onboardingThirdLabel"},
}};

// The texts spell the case names exactly as in code, letter case included, e.g. LogLevel::warn
// maps to "warn".
constexpr detail::EnumerationTexts<LogLevel, 6> logLevelTexts{{
    {LogLevel::trace, "trace"},
    {LogLevel::debug, "debug"},
    {LogLevel::log, "log"},
    {LogLevel::info, "info"},
    {LogLevel::warn, "warn"},
    {LogLevel::error, "error"},
}};

} // namespace

QString toString(VorqIosFaceRecognitionEnvironment value)
{
    return detail::textOf(environmentTexts, value);
}

QString toString(customLabel value)
{
    return detail::textOf(customLabelTexts, value);
}

QString toString(LogLevel value)
{
    return detail::textOf(logLevelTexts, value);
}

// fromString is specialized per enumeration, and the std::optional result leaves room for text
// that names no case.
template <> std::optional<VorqIosFaceRecognitionEnvironment> fromString(const QString& text)
{
    return detail::caseOf(environmentTexts, text);
}

template <> std::optional<customLabel> fromString(const QString& text)
{
    return detail::caseOf(customLabelTexts, text);
}

template <> std::optional<LogLevel> fromString(const QString& text)
{
    return detail::caseOf(logLevelTexts, text);
}

} // namespace vorq
