#pragma once
// The public enumerations of the configuration. Those with text values offer
// toString() and a fromString() that answers no value for any text that is not
// exactly one of the case names (case-sensitive, no trimming).
//
// Every enumeration is hashable: std::hash works on them as on any enum, and
// the qHash overloads below make them usable as QHash/QSet keys.

#include <QString>
#include <QHashFunctions>
#include <optional>

namespace vorq {

enum class VorqIosFaceRecognitionEnvironment { Sandbox, Production };

enum class AudioConfiguration { Enable, Disable, Accessibility };

enum class FontFamily { futura, verdana, trebuchetms, tamilsangammn, system_font, open_sans };

enum class customLabel { onboardingTitle, onboardingFirstLabel, onboardingSecondLabel, onboardingThirdLabel };

// Ordered from the most to the least talkative; see platform/Log.h for how the
// configured level filters the library's console lines.
enum class LogLevel { trace, debug, log, info, warn, error };

QString toString(VorqIosFaceRecognitionEnvironment value);
QString toString(customLabel value);
QString toString(LogLevel value);

template <typename Enumeration>
std::optional<Enumeration> fromString(const QString& text);

template <> std::optional<VorqIosFaceRecognitionEnvironment> fromString(const QString& text);
template <> std::optional<customLabel> fromString(const QString& text);
template <> std::optional<LogLevel> fromString(const QString& text);

// Qt 6.4 has no qHash for scoped enumerations.
inline size_t qHash(VorqIosFaceRecognitionEnvironment value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(value), seed);
}
inline size_t qHash(AudioConfiguration value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(value), seed);
}
inline size_t qHash(FontFamily value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(value), seed);
}
inline size_t qHash(customLabel value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(value), seed);
}
inline size_t qHash(LogLevel value, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(value), seed);
}

} // namespace vorq
