#pragma once
// Shared table lookup behind the toString/fromString pairs of the library's
// enumerations: one table of (case, text) pairs per enumeration keeps both
// directions in agreement.

#include <QString>
#include <array>
#include <optional>
#include <utility>

namespace vorq::detail {

template <typename Enumeration, std::size_t N>
using EnumerationTexts = std::array<std::pair<Enumeration, const char*>, N>;

template <typename Enumeration, std::size_t N>
QString textOf(const EnumerationTexts<Enumeration, N>& table, Enumeration value)
{
    for (const auto& [candidate, text] : table) {
        if (candidate == value)
            return QString::fromLatin1(text);
    }
    return {};
}

// Exact comparison: no case folding, no trimming.
template <typename Enumeration, std::size_t N>
std::optional<Enumeration> caseOf(const EnumerationTexts<Enumeration, N>& table, const QString& text)
{
    for (const auto& [candidate, caseText] : table) {
        if (text == QLatin1String(caseText))
            return candidate;
    }
    return std::nullopt;
}

} // namespace vorq::detail
