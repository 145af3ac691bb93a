#pragma once
// User-perceived characters (extended grapheme clusters) of a text, counted
// with ICU: Qt 6.4's boundary finder splits emoji ZWJ sequences, such as the
// family emoji, into several characters.
//
// Thread safety: callable from any thread.

#include <QString>

#include <optional>

namespace vorq {

// The UTF-16 position right after the first `count` user-perceived
// characters of `text`; the text's size when it has no more than `count`.
// No value when ICU's break rules cannot be loaded.
std::optional<qsizetype> endOfGraphemeClusters(const QString& text, qsizetype count);

} // namespace vorq
