/*
 * Runs one table of hex texts and alphas through UIColorFromHex and CGColorFromHex, which must
 * give the same colour. The rows require that the first character is dropped. The rest is read as
 * an optionally plus-signed hexadecimal number of at most 32 significant bits, and only its low 24
 * bits are used as red, green and blue. Text that fails to read gives black, and the alpha is
 * clamped to [0, 1], with NaN becoming 0.
 */
#include "utils/Utils.h"

#include <QColor>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorq {
namespace {

// text and alpha are the inputs; red, green, blue and expectedAlpha are the fractions the
// resulting colour must hold.
struct ColourCase {
    const char* name;
    QString text;
    double alpha;
    double red, green, blue, expectedAlpha;
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class ColourFromHex : public ::testing::TestWithParam<ColourCase> {};

// QColor keeps 16 bits per channel: k/255 is exact, other alphas within 1/65535.
constexpr double kChannelTolerance = 1e-6;
constexpr double kAlphaTolerance = 1.0 / 65535;

void expectColour(const QColor& colour, const ColourCase& c)
{
    // An invalid colour returns from this helper here, so no channel is compared against it, while
    // the test itself goes on.
    ASSERT_TRUE(colour.isValid());
    EXPECT_NEAR(colour.redF(), c.red, kChannelTolerance);
    EXPECT_NEAR(colour.greenF(), c.green, kChannelTolerance);
    EXPECT_NEAR(colour.blueF(), c.blue, kChannelTolerance);
    EXPECT_NEAR(colour.alphaF(), c.expectedAlpha, kAlphaTolerance);
}

TEST_P(ColourFromHex, UIColorFromHexGivesTheChannelsOfTheLow24Bits)
{
    expectColour(UIColorFromHex(GetParam().text, GetParam().alpha), GetParam());
}

TEST_P(ColourFromHex, CGColorFromHexGivesTheSameColour)
{
    expectColour(CGColorFromHex(GetParam().text, GetParam().alpha), GetParam());
}

// 0x80 and 0x0F as fractions of 255, the channel values the rows use most.
const double k128 = 128.0 / 255.0;
const double k15 = 15.0 / 255.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Worked rows: "FF8000" loses its first F, leaving 0x0F8000, so red is 15/255 and green 128/255;
// "#FFF" reads as 0x000FFF, not a short form, giving 0, 15/255 and 1; "#1FF8000FF" has nine
// significant digits, more than 32 bits, so it gives black.
INSTANTIATE_TEST_SUITE_P(
    Table, ColourFromHex,
    ::testing::Values(
        ColourCase{"hash_rrggbb", "#FF8000", 1.0, 1.0, k128, 0.0, 1.0},
        ColourCase{"lower_case_digits", "#ff8000", 1.0, 1.0, k128, 0.0, 1.0},
        ColourCase{"any_leading_mark_is_dropped", "xFF8000", 1.0, 1.0, k128, 0.0, 1.0},
        ColourCase{"no_leading_mark_loses_first_digit", "FF8000", 1.0, k15, k128, 0.0, 1.0},
        ColourCase{"empty_text", "", 1.0, 0, 0, 0, 1.0},
        ColourCase{"lone_hash", "#", 1.0, 0, 0, 0, 1.0},
        ColourCase{"not_hexadecimal", "#GG0000", 1.0, 0, 0, 0, 1.0},
        ColourCase{"nine_significant_digits", "#1FF8000FF", 1.0, 0, 0, 0, 1.0},
        ColourCase{"leading_zeros_are_not_significant", "#000000000FF8000", 1.0, 1.0, k128, 0.0, 1.0},
        ColourCase{"bits_24_to_31_ignored", "#80FF8000", 1.0, 1.0, k128, 0.0, 1.0},
        ColourCase{"largest_32_bit_value", "#FFFFFFFF", 1.0, 1.0, 1.0, 1.0, 1.0},
        ColourCase{"no_three_digit_short_form", "#FFF", 1.0, 0.0, k15, 1.0, 1.0},
        ColourCase{"plus_sign_accepted", "#+FF8000", 1.0, 1.0, k128, 0.0, 1.0},
        ColourCase{"minus_sign_gives_black", "#-FF8000", 1.0, 0, 0, 0, 1.0},
        ColourCase{"lone_sign", "#+", 1.0, 0, 0, 0, 1.0},
        ColourCase{"two_signs", "#++FF8000", 1.0, 0, 0, 0, 1.0},
        ColourCase{"space_rejected", "# FF8000", 1.0, 0, 0, 0, 1.0},
        ColourCase{"trailing_space_rejected", "#FF8000 ", 1.0, 0, 0, 0, 1.0},
        ColourCase{"hex_prefix_rejected", "#0xFF8000", 1.0, 0, 0, 0, 1.0},
        ColourCase{"fullwidth_digits_rejected", QString::fromUtf8("#ＦＦ8000"), 1.0, 0, 0, 0, 1.0},
        // One whole character is dropped, however many UTF-16 units it takes.
        ColourCase{"leading_emoji_outside_the_bmp", QString::fromUtf8("\U0001F3A8FF8000"), 1.0, 1.0, k128, 0.0, 1.0},
        ColourCase{"leading_letter_with_combining_accent", QString::fromUtf8("e\u0301FF8000"), 1.0, 1.0, k128, 0.0, 1.0},
        ColourCase{"leading_family_emoji_sequence",
                   QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467FF8000"), 1.0, 1.0, k128, 0.0, 1.0},
        ColourCase{"half_alpha_keeps_the_channels", "#FF8000", 0.5, 1.0, k128, 0.0, 0.5},
        ColourCase{"zero_alpha", "#FF8000", 0.0, 1.0, k128, 0.0, 0.0},
        ColourCase{"black_keeps_the_alpha", "", 0.25, 0, 0, 0, 0.25},
        // QColor holds no alpha outside [0, 1].
        ColourCase{"alpha_above_one_clamped", "#FF8000", 1.5, 1.0, k128, 0.0, 1.0},
        ColourCase{"alpha_below_zero_clamped", "#FF8000", -0.5, 1.0, k128, 0.0, 0.0},
        ColourCase{"alpha_nan_is_transparent", "#FF8000", kNaN, 1.0, k128, 0.0, 0.0}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vorq
