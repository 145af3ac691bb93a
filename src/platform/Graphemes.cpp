/*
 * Finds where the first count grapheme clusters end by walking an ICU character break iterator for
 * the root locale over the text's UTF-16 buffer and counting boundaries.
 */
#include "platform/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace vorq {

std::optional<qsizetype> endOfGraphemeClusters(const QString& text, qsizetype count)
{
    // A count of zero or less answers 0 without loading ICU.
    if (count <= 0)
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !clusters)
        return std::nullopt;

    const auto length = static_cast<int32_t>(
        std::min<qsizetype>(text.size(), std::numeric_limits<int32_t>::max()));
    // This is a read-only alias of the QString's buffer, with no copy; text must outlive the
    // iterator.
    const icu::UnicodeString unicodeText(false, reinterpret_cast<const char16_t*>(text.utf16()), length);
    clusters->setText(unicodeText);

    qsizetype seen = 0;
    for (int32_t boundary = clusters->next(); boundary != icu::BreakIterator::DONE;
         boundary = clusters->next()) {
        // For "e", a combining accent and then "x", with count 1, the first boundary is 2.
        if (++seen == count)
            return boundary;
    }
    // Reached when the text has fewer than count clusters.
    return text.size();
}

} // namespace vorq
