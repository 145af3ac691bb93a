// The colour-text parser on any text and any alpha: both colour helpers agree,
// the colour is always valid, its alpha is the given one clamped into [0, 1],
// and for plain ASCII text the channels are those of an independent reading
// of the rule (one leading character, then an optional '+' and hexadecimal
// digits of an unsigned 32-bit value; anything else is black).
// Input: 8 bytes of alpha (a double), then the text as UTF-8.

#include "FuzzCheck.h"
#include "utils/Utils.h"

#include <algorithm>
#include <cmath>

using namespace vorq;

namespace {

std::optional<quint32> expectedRgb(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return std::nullopt; // no independent reading: graphemes decide
    }
    // "\r\n" is one character; leave it to the grapheme rule as well.
    if (text.startsWith(QStringLiteral("\r\n")))
        return std::nullopt;
    if (text.size() < 2)
        return 0;
    QString digits = text.mid(1);
    if (digits.startsWith(u'+'))
        digits.remove(0, 1);
    if (digits.isEmpty())
        return 0;
    quint64 value = 0;
    for (const QChar c : digits) {
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - '0';
        else if (c >= u'a' && c <= u'f')
            digit = c.unicode() - 'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c.unicode() - 'A' + 10;
        else
            return 0;
        value = value * 16 + quint64(digit);
        if (value > 0xFFFFFFFFull)
            return 0;
    }
    return quint32(value) & 0xFFFFFFu;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes bytes(data, size);
    const double alpha = bytes.number();
    const QString text = bytes.text();

    const QColor ui = UIColorFromHex(text, alpha);
    const QColor cg = CGColorFromHex(text, alpha);
    VORQ_FUZZ_CHECK(ui.isValid() && cg.isValid(), text);
    VORQ_FUZZ_CHECK(ui.rgba64() == cg.rgba64(), text);

    const double clamped = std::isnan(alpha) ? 0.0 : std::clamp(alpha, 0.0, 1.0);
    VORQ_FUZZ_CHECK(std::abs(ui.alphaF() - clamped) <= 1.0 / 65535, QString::number(alpha));

    if (const auto rgb = expectedRgb(text))
        VORQ_FUZZ_CHECK((ui.rgb() & 0xFFFFFFu) == *rgb, text);
    return 0;
}
