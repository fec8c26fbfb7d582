#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/vterm_compare.h"
#include "help/help_door.h"
#include "help/help_pages.h"
#include "runtime/door_state.h"
#include "term/colour_output.h"

namespace {

using kvl::test::compare_with_vterm;
using kvl::test::describe;

std::string filled_screen() {
    std::string s;
    for (int y = 0; y < 24; ++y) s += std::string(79, static_cast<char>('a' + y)) + "\r\n";
    return s;
}

// What the door sends the caller for a drawing, with ANSI and the default colours.
template <typename Draw>
std::string caller_bytes(Draw draw) {
    kvl::test::boot_machine();
    kvl::reset_door_state();
    kvl::init_terminal_io();
    kvl::set_default_colours();
    kvl::door().ansi_enabled = true;
    kvl::CallerCapture capture(true);
    draw();
    return capture.bytes();
}

// Both with the whole screen as the window and under the status bar, as the
// sysop sees a call.
TEST(RendererVterm, DoorMenuMatches) {
    const std::string bytes = caller_bytes([] { kvl::show_menu(); });
    for (int bar : {0, 2}) {
        auto c = compare_with_vterm(bytes, {.bar_rows = bar});
        EXPECT_TRUE(c.cells.empty()) << "bar rows " << bar << ": " << describe(c);
        EXPECT_TRUE(c.cursor_agrees()) << describe(c);
        EXPECT_TRUE(c.bar_rows_untouched);
    }
}

TEST(RendererVterm, EveryHelpPageMatches) {
    for (const kvl::HelpPage& page : kvl::help_pages()) {
        SCOPED_TRACE(std::string(page.key));
        const std::string bytes = caller_bytes([&] { kvl::draw_help_page(page); });
        ASSERT_FALSE(bytes.empty());
        for (int bar : {0, 2}) {
            // Pages with 80-column lines take two rows each on the PC screen,
            // which wraps as soon as the last column is written.
            auto c = compare_with_vterm(bytes, {.wrap_at_once = true, .bar_rows = bar});
            EXPECT_TRUE(c.cells.empty()) << "bar rows " << bar << ": " << describe(c);
            EXPECT_TRUE(c.cursor_agrees()) << describe(c);
            EXPECT_TRUE(c.bar_rows_untouched);
        }
    }
}

struct Stream {
    const char* name;
    std::string bytes;
    bool cursor;  // the cursor is compared too
};
// In test messages: which case, not its bytes.
void PrintTo(const Stream& c, std::ostream* os) {
    *os << c.name;
}

class RendererVtermAgrees : public ::testing::TestWithParam<Stream> {};

TEST_P(RendererVtermAgrees, CellByCell) {
    for (int bar : {0, 2}) {
        auto c = compare_with_vterm(GetParam().bytes, {.bar_rows = bar});
        EXPECT_TRUE(c.cells.empty()) << "bar rows " << bar << ": " << describe(c);
        if (GetParam().cursor) {
            EXPECT_TRUE(c.cursor_agrees()) << describe(c);
        }
        EXPECT_TRUE(c.bar_rows_untouched);
    }
}

INSTANTIATE_TEST_SUITE_P(
    RendererVterm, RendererVtermAgrees,
    ::testing::Values(
        Stream{"plain_lines", "first line\r\nsecond\r\n\r\n  indented", true},
        Stream{"backspace_and_return", "abcdef\b\bXY\rZ", true},
        Stream{"cursor_positions", "\x1b[10;20HA\x1b[HB\x1b[5;5fC\x1b[23;79HD\x1b[1;79HE", true},
        Stream{"relative_moves", "\x1b[10;10H\x1b[3AA\x1b[2BB\x1b[4CC\x1b[6DD\x1b[AE\x1b[0BF",
               true},
        Stream{"moves_clamped_at_row_and_column_1", "\x1b[3;3H\x1b[9A\x1b[9DX", true},
        Stream{"erase_to_end_of_screen", filled_screen() + "\x1b[12;40H\x1b[0J", true},
        Stream{"erase_to_cursor", filled_screen() + "\x1b[12;40H\x1b[1J", true},
        Stream{"clear_screen", filled_screen() + "\x1b[12;40H\x1b[2J\x1b[H", true},
        Stream{"erase_in_line",
               filled_screen() + "\x1b[3;40H\x1b[0K\x1b[5;40H\x1b[1K\x1b[7;4H\x1b[2K", true},
        Stream{"erase_in_colour", filled_screen() + "\x1b[44m\x1b[3;9H\x1b[2K\x1b[9;9H\x1b[0J",
               true},
        Stream{"scrolling", filled_screen() + "one\r\ntwo\r\nthree\r\n", true},
        Stream{"foregrounds",
               "\x1b[30;47mk\x1b[31mr\x1b[32mg\x1b[33my\x1b[34mb\x1b[35mm\x1b[36mc\x1b[37mw"
               "\x1b[0;1;30mK\x1b[31mR\x1b[32mG\x1b[33mY\x1b[34mB\x1b[35mM\x1b[36mC\x1b[37mW",
               true},
        Stream{"backgrounds",
               "\x1b[40m0\x1b[41m1\x1b[42m2\x1b[43m3\x1b[44m4\x1b[45m5\x1b[46m6\x1b[47;30m7\x1b[0m",
               true},
        Stream{"configured_colours",
               "\x1b[0;37mgrey \x1b[0;1;34mblue \x1b[0;1;37mwhite \x1b[0;34mdark blue", true},
        Stream{"blink_bold_colours", "\x1b[1;5;31;44mhot\x1b[0m cold \x1b[5;33mslow", true},
        Stream{"reverse", "\x1b[37;44mn\x1b[7mr\x1b[27mn\x1b[7;31mrr\x1b[0mn", true},
        Stream{"pc_glyphs", "\xb0\xb1\xb2\xdb \xc9\xcd\xbb \xfe \x80\x9f", true},
        Stream{"mode_sequences_ignored", "ab\x1b[?7hcd\x1b[?25lef\x1b[4lgh", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Not compared: ESC[s and ESC[u, which a VT100 lacks (libvterm takes ESC[s for
// its margin setting); the renderer's own tests cover them.

// Where our screen differs from a VT100-style terminal on purpose. Each case
// shows the difference in the cells where it must appear.

TEST(RendererVterm, MissingEraseParameterMeansTwo) {
    auto line = compare_with_vterm("abcdefgh\x1b[1;4H\x1b[K");
    ASSERT_EQ(line.cells.size(), 3u) << describe(line);  // "abc" stays in a VT100
    EXPECT_EQ(line.cells[0].vterm_char, 'a');
    EXPECT_EQ(line.cells[0].ours_char, ' ');

    auto display = compare_with_vterm("above\r\n\r\nabcdefgh\x1b[3;4H\x1b[J");
    EXPECT_EQ(display.cells.size(), 5u + 3u) << describe(display);  // "above" and "abc"
    EXPECT_EQ(display.ours_x, 1);
    EXPECT_EQ(display.ours_y, 1);
}

TEST(RendererVterm, MissingAttributeParameterMeansBold) {
    auto c = compare_with_vterm("\x1b[31m\x1b[mX");
    ASSERT_EQ(c.cells.size(), 1u) << describe(c);
    EXPECT_EQ(c.cells[0].ours_attribute, 0x0C);   // bold red stays
    EXPECT_EQ(c.cells[0].vterm_attribute, 0x07);  // reset in a VT100
}

TEST(RendererVterm, ClearScreenHomesTheCursor) {
    // It also clears only the text window: the bar rows of the streams above stay.
    auto c = compare_with_vterm("abc\x1b[2J");
    EXPECT_TRUE(c.cells.empty()) << describe(c);
    EXPECT_EQ(c.ours_x, 1);
    EXPECT_EQ(c.vterm_x, 4);
}

TEST(RendererVterm, ScrolledInRowIsBlackBehind) {
    auto c = compare_with_vterm(filled_screen() + "\x1b[44m\n");
    ASSERT_EQ(c.cells.size(), 80u) << describe(c);
    for (const auto& m : c.cells) {
        EXPECT_EQ(m.row, 25);
        EXPECT_EQ(m.ours_attribute & 0x70, 0);
        EXPECT_EQ(m.vterm_attribute & 0x70, 0x10);
    }
}

TEST(RendererVterm, LastColumnWrapsAtOnce) {
    const std::string line = std::string(80, '=') + "\r\nnext";
    auto c = compare_with_vterm(line);
    EXPECT_EQ(c.ours_y, 3);  // the CR LF after a full row makes an empty row
    EXPECT_EQ(c.vterm_y, 2);
    EXPECT_FALSE(c.cells.empty());
    EXPECT_TRUE(compare_with_vterm(line, {.wrap_at_once = true}).cells.empty());
}

TEST(RendererVterm, MovesOutsideTheWindowAreIgnored) {
    auto c = compare_with_vterm("\x1b[5;5H\x1b[30;90HX\x1b[7;7H\x1b[99BY");
    ASSERT_EQ(c.cells.size(), 4u) << describe(c);  // a VT100 stops at the edge instead
    EXPECT_EQ(c.cells[0].ours_char, 'X');
    EXPECT_EQ(c.cells[0].column, 5);
    EXPECT_EQ(c.cells[1].ours_char, 'Y');
}

TEST(RendererVterm, UnknownSequencesShowAsText) {
    auto c = compare_with_vterm("\x1b[5n\x1bx");
    ASSERT_EQ(c.cells.size(), 4u) << describe(c);
    EXPECT_EQ(c.cells[0].ours_char, '[');
    EXPECT_EQ(c.cells[3].ours_char, 'x');
}

}  // namespace
