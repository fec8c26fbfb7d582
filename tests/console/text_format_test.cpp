/*
 * Pins the exact text produced when numbers and strings are laid out in fields of a given width.
 * The calls need no console, so the tests are mostly tables of input and expected result. For
 * numbers the width is a minimum and long values run over it; for padding and centring it is exact
 * and long text is cut.
 */
#include "console/text_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kvl::centre_text;
using kvl::number_text;
using kvl::pad_text;
using kvl::real_text;

// Blanks go on the left, and a width of zero or less adds none. The lowest value is written as a
// subtraction because 2147483648 does not fit in 32 bits; its 11 characters get one blank in a
// field of 12.
TEST(TextFormat, NumberText) {
    const struct {
        std::int32_t value;
        int width;
        const char* text;
    } cases[] = {
        {7, 3, "  7"},
        {-12345, 3, "-12345"},
        {0, 0, "0"},
        {42, 0, "42"},
        {-1, 2, "-1"},
        {-1, 4, "  -1"},
        {2147483647, 5, "2147483647"},
        {-2147483647 - 1, 12, " -2147483648"},
        {5, -3, "5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(number_text(c.value, c.width).str(), c.text) << c.value << " " << c.width;
}

// Ties round away from zero: 2.5 gives 3 and 0.125 gives 0.13, both being exact in binary. A
// negative value that rounds to zero loses its sign, and negative decimals count as none.
TEST(TextFormat, RealTextRoundsToItsDecimals) {
    const struct {
        double value;
        int width, decimals;
        const char* text;
    } cases[] = {
        {3.14159, 0, 2, "3.14"},
        {3.14159, 7, 2, "   3.14"},
        {2.5, 0, 0, "3"},
        {-2.5, 4, 0, "  -3"},
        {0.125, 0, 2, "0.13"},
        {9.996, 5, 2, "10.00"},
        {0.04, 0, 1, "0.0"},
        {-0.04, 0, 1, "0.0"},
        {1234.5, 3, 1, "1234.5"},
        {0.0, 6, 3, " 0.000"},
        {-0.5, 0, 3, "-0.500"},
        {12.0, 0, -2, "12"},
        {1e20, 0, 0, "100000000000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(real_text(c.value, c.width, c.decimals).str(), c.text)
            << c.value << " " << c.width << " " << c.decimals;
}

// Centring puts the odd fill character on the right: "AB" in 7 leaves 5, so 2 before and 3 after.
// Text that is too long loses characters at both ends, the odd one again on the right: 8 letters
// in 3 drop 2 and 3, leaving "CDE".
TEST(TextFormat, PadAndCentreGiveExactlyTheWidth) {
    const struct {
        bool centre;
        const char* text;
        int width;
        char fill;
        const char* result;
    } cases[] = {
        {false, "ABC", 5, '.', "ABC.."},  {false, "ABCDEFG", 5, '.', "ABCDE"},
        {false, "", 3, ' ', "   "},       {false, "ABC", 0, '.', ""},
        {false, "ABC", 3, '.', "ABC"},    {true, "AB", 7, '-', "--AB---"},
        {true, "ABCDEFG", 3, '-', "CDE"}, {true, "ABCDEFGH", 3, '-', "CDE"},
        {true, "ABC", 3, '-', "ABC"},     {true, "", 4, '*', "****"},
        {true, "ABCD", 0, '-', ""},       {true, "A", 2, '-', "A-"},
    };
    for (const auto& c : cases) {
        kvl::String s =
            c.centre ? centre_text(c.text, c.width, c.fill) : pad_text(c.text, c.width, c.fill);
        EXPECT_EQ(s.str(), c.result) << (c.centre ? "centre " : "pad ") << c.text << " " << c.width;
    }
}

TEST(TextFormat, CentringTheDoorTitle) {
    // 27 characters in a field of 84: 28 blanks before, 29 after.
    const std::string title(27, 'T');
    kvl::String s = centre_text(title, 84, ' ');
    EXPECT_EQ(s.str(), std::string(28, ' ') + title + std::string(29, ' '));
}

// The result holds at most 255 characters, so a wider field is shortened.
TEST(TextFormat, WidthsBeyondAShortStringAreCut) {
    EXPECT_EQ(pad_text("x", 300, '-').size(), 255u);
    EXPECT_EQ(centre_text("x", 300, '-').size(), 255u);
    EXPECT_EQ(number_text(1, 300).size(), 255u);
}

}  // namespace
