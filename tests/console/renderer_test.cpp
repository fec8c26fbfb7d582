/*
 * Feeds byte strings to render_text and reads the result back from the emulated PC: screen cells
 * and their attributes, the cursor, the current attribute and the speaker log. Each test starts
 * with boot_console, because the renderer and the screen keep their state between calls and a
 * half-read sequence or a colour would otherwise carry over. Tables of cases cover erasing,
 * attributes, cursor moves and abandoned sequences, and single tests cover the status bar, 50-line
 * mode, scrolling and BIOS writes. Cursor positions count from 1 inside the current window, while
 * screen_row, char_at and attribute_at count from 1 on the whole screen.
 */
#include "console/renderer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "comm/timers.h"
#include "console/console_boot.h"
#include "console/screen_control.h"
#include "pc/crt.h"
#include "pc/speaker.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "support/test_machine.h"

namespace {

using kvl::render_text;
using kvl::test::attribute_at;
using kvl::test::boot_console;
using kvl::test::char_at;
using kvl::test::screen_row;

// Column first, then row, the reverse of the order in ESC[row;columnH. A sequence of "\x1b[10;20H"
// is thus expected at {20, 10}.
struct Cursor {
    int x, y;
    bool operator==(const Cursor&) const = default;
};
// Lets a failed EXPECT_EQ print the position as "(x,y)".
std::ostream& operator<<(std::ostream& os, const Cursor& c) {
    return os << "(" << c.x << "," << c.y << ")";
}
Cursor cursor() {
    return {pc::crt::where_x(), pc::crt::where_y()};
}

// The status bar's layout: rows 1 and 2 kept out of the window.
void bar_window() {
    // After this, window row 1 is screen row 3, and a 25-line screen leaves 23 rows to write in.
    // Text for the bar rows has to be written before this call.
    pc::crt::window(1, 3, 80, pc::video::rows());
}

// Every row of the window filled with one letter per row, so erased cells show.
void fill_window() {
    // Works for any window height, but assumes the window is 80 columns wide.
    int rows = pc::crt::window_bottom() - pc::crt::window_top() + 1;
    for (int y = 1; y <= rows; ++y) {
        pc::crt::go_to(1, y);
        // The last cell is left out because writing it would wrap the cursor and scroll the
        // window, shifting every row by one letter. Letters repeat after 26 rows, so row 27 is 'a'
        // again and row 30 is 'd'.
        for (int x = 1; x <= 80 && !(y == rows && x == 80); ++x)
            pc::crt::write_char(static_cast<std::uint8_t>('a' + (y - 1) % 26));
    }
}

// Gives only the frequencies, in the order they were logged, so the tests need not know the bell's
// timing.
std::vector<unsigned> tones() {
    std::vector<unsigned> hz;
    for (const auto& e : pc::speaker::log()) hz.push_back(e.hz);
    return hz;
}

// ---- Erasing ---------------------------------------------------------------

struct EraseCase {
    const char* name;
    const char* sequence;
    Cursor at;
    Cursor from, to;  // erased region in reading order; from.y == 0: nothing erased
    // Given apart from the start position because clearing the whole window also homes the cursor,
    // while the other erases leave it where it was.
    Cursor after;
};
// In test messages: which case, not its bytes.
void PrintTo(const EraseCase& c, std::ostream* os) {
    *os << c.name;
}

class RendererErase : public ::testing::TestWithParam<EraseCase> {};

TEST_P(RendererErase, ErasesExactlyItsRegionInTheCurrentAttribute) {
    const EraseCase& c = GetParam();
    boot_console();
    fill_window();
    // Sent after the fill, so the letters keep the old attribute and only erased cells can have
    // the blue background.
    render_text("\x1b[44m");  // erased cells must take the attribute in force
    pc::crt::go_to(c.at.x, c.at.y);
    render_text(c.sequence);
    EXPECT_EQ(cursor(), c.after);
    for (int y = 1; y <= 25; ++y) {
        for (int x = 1; x <= 80; ++x) {
            // Turns a cell into one number in reading order, which works because a column never
            // reaches 100. For a region from {5, 10} to {80, 25}, the limits are 1005 and 2580:
            // cell 4 of row 10 is 1004 and stays, cell 1 of row 11 is 1101 and goes.
            int pos = y * 100 + x;
            bool erased =
                c.from.y != 0 && pos >= c.from.y * 100 + c.from.x && pos <= c.to.y * 100 + c.to.x;
            if (y == 25 && x == 80) continue;  // never filled
            SCOPED_TRACE(testing::Message() << "cell " << x << "," << y);
            if (erased) {
                ASSERT_EQ(char_at(x, y), ' ');
                // Blue background (1) in the high digit, the default grey text (7) in the low one.
                ASSERT_EQ(attribute_at(x, y), 0x17);
            } else {
                ASSERT_EQ(char_at(x, y), 'a' + (y - 1) % 26);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Renderer, RendererErase,
    ::testing::Values(
        // A missing parameter of J and K counts as 2.
        EraseCase{"J_default_clears_window", "\x1b[J", {5, 10}, {1, 1}, {80, 25}, {1, 1}},
        EraseCase{"J2_clears_window", "\x1b[2J", {5, 10}, {1, 1}, {80, 25}, {1, 1}},
        EraseCase{"J0_to_end", "\x1b[0J", {5, 10}, {5, 10}, {80, 25}, {5, 10}},
        EraseCase{"J0_last_row", "\x1b[0J", {7, 25}, {7, 25}, {80, 25}, {7, 25}},
        EraseCase{"J1_to_cursor", "\x1b[1J", {5, 10}, {1, 1}, {5, 10}, {5, 10}},
        EraseCase{"J1_first_row", "\x1b[1J", {80, 1}, {1, 1}, {80, 1}, {80, 1}},
        EraseCase{"J3_nothing", "\x1b[3J", {5, 10}, {0, 0}, {0, 0}, {5, 10}},
        EraseCase{"K_default_whole_line", "\x1b[K", {5, 10}, {1, 10}, {80, 10}, {5, 10}},
        EraseCase{"K0_to_right_edge", "\x1b[0K", {5, 10}, {5, 10}, {80, 10}, {5, 10}},
        EraseCase{"K1_to_cursor", "\x1b[1K", {5, 10}, {1, 10}, {5, 10}, {5, 10}},
        EraseCase{"K2_whole_line", "\x1b[2K", {5, 10}, {1, 10}, {80, 10}, {5, 10}},
        EraseCase{"K9_nothing", "\x1b[9K", {5, 10}, {0, 0}, {0, 0}, {5, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Renderer, ClearScreenLeavesTheBarRows) {
    boot_console();
    // Written while the window is still the whole screen, since rows 1 and 2 cannot be reached
    // once the bar window is set.
    pc::crt::write("bar row one");
    bar_window();
    fill_window();
    render_text("\x1b[2J");
    EXPECT_EQ(screen_row(1).substr(0, 11), "bar row one");
    for (int y = 3; y <= 25; ++y) EXPECT_EQ(screen_row(y), std::string(80, ' ')) << y;
    EXPECT_EQ(cursor(), (Cursor{1, 1}));
    EXPECT_EQ(pc::video::cursor_row(), 2);  // screen row 3
}

TEST(Renderer, EraseToEndStopsAtRow25InFiftyLineMode) {
    boot_console();
    pc::video::load_8x8_font();
    // The font change alters the number of rows behind the text layer's back. This call has to
    // follow it so that the window grows to 50 rows before the fill.
    pc::crt::screen_changed();
    ASSERT_EQ(pc::video::rows(), 50);
    fill_window();
    pc::crt::go_to(1, 10);
    render_text("\x1b[0J");
    // The last row above the erased part: row 9 has the ninth letter. Row 26, the first row below
    // it, still has the 26th.
    EXPECT_EQ(screen_row(9), std::string(80, 'i'));
    EXPECT_EQ(screen_row(10), std::string(80, ' '));
    EXPECT_EQ(screen_row(25), std::string(80, ' '));
    EXPECT_EQ(screen_row(26), std::string(80, 'z'));
    // Below row 25 only the rest of the cursor's row goes; row 25 above it stays.
    pc::crt::go_to(1, 25);
    // Row 25 was blanked by the first erase, so it is filled again to show that the second one
    // does not touch it.
    pc::crt::write(std::string(80, 'y'));
    pc::crt::go_to(3, 30);
    render_text("\x1b[0J");
    // Row 30 was filled with the fourth letter, as (30 - 1) % 26 is 3. Columns 1 and 2 lie left of
    // the cursor and stay.
    EXPECT_EQ(screen_row(30), "dd" + std::string(78, ' '));
    EXPECT_EQ(screen_row(31), std::string(80, 'e'));
    EXPECT_EQ(screen_row(25), std::string(80, 'y'));
    EXPECT_EQ(cursor(), (Cursor{3, 30}));
}

TEST(Renderer, EraseWithTheBarShownStaysInsideTheWindow) {
    boot_console();
    pc::crt::write("bar");
    bar_window();
    fill_window();
    // Window row 20 is screen row 22, so screen rows 22 to 25 have to go and screen row 21 has to
    // stay.
    pc::crt::go_to(1, 20);
    render_text("\x1b[0J");
    EXPECT_EQ(screen_row(1).substr(0, 3), "bar");
    EXPECT_EQ(screen_row(21), std::string(80, 's'));  // window row 19
    for (int y = 22; y <= 25; ++y) EXPECT_EQ(screen_row(y), std::string(80, ' ')) << y;
    EXPECT_EQ(cursor(), (Cursor{1, 20}));
}

// ---- Display attributes -------------------------------------------------------

struct AttributeCase {
    const char* name;
    const char* sequence;
    // The PC text attribute: bit 7 is blink, bits 4 to 6 the background, bit 3 bright and bits 0
    // to 2 the foreground. ANSI and the PC number red and blue the other way round, so "1;5;31;44"
    // becomes 0x80 + 0x10 + 0x08 + 0x04 = 0x9C.
    std::uint8_t attribute;
};
// In test messages: which case, not its bytes.
void PrintTo(const AttributeCase& c, std::ostream* os) {
    *os << c.name;
}

class RendererAttribute : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(RendererAttribute, SetsTheTextAttribute) {
    boot_console();
    render_text(GetParam().sequence);
    // Sent in a separate call, so the attribute has to outlast the call that set it.
    render_text("X");
    EXPECT_EQ(pc::crt::attribute(), GetParam().attribute);
    EXPECT_EQ(attribute_at(1, 1), GetParam().attribute);
    EXPECT_EQ(char_at(1, 1), 'X');
    EXPECT_EQ(char_at(2, 1), ' ');  // the sequence itself shows nothing
}

// Reverse is kept as a state beside the chosen colours and not just swapped once: "7" then "31"
// sets the foreground to red and shows it as the background, 0x40. In the last case only five
// digits count, so "000001" reads as 0 and resets the blue background instead of setting bold.
INSTANTIATE_TEST_SUITE_P(
    Renderer, RendererAttribute,
    ::testing::Values(
        AttributeCase{"missing_parameter_is_bold", "\x1b[m", 0x0F},
        AttributeCase{"reset", "\x1b[1;5;7;31;44m\x1b[0m", 0x07},
        AttributeCase{"reset_clears_bold_blink_reverse", "\x1b[1;5;7m\x1b[0m\x1b[34m", 0x01},
        AttributeCase{"blinking_bright_red_on_blue", "\x1b[1;5;31;44m", 0x9C},
        AttributeCase{"reverse_of_grey_on_blue", "\x1b[0;37;44m\x1b[7m", 0x71},
        AttributeCase{"reverse_then_off", "\x1b[0;37;44m\x1b[7m\x1b[27m", 0x17},
        AttributeCase{"colour_under_reverse", "\x1b[7m\x1b[31m", 0x40},
        AttributeCase{"bold_survives_colour", "\x1b[1m\x1b[32m", 0x0A},
        AttributeCase{"blink_survives_background", "\x1b[5m\x1b[41m", 0xC7},
        AttributeCase{"underline_is_bold", "\x1b[4m", 0x0F},
        AttributeCase{"rapid_blink_is_blink", "\x1b[6m", 0x87},
        AttributeCase{"hidden_is_black_on_black", "\x1b[8m", 0x00},
        AttributeCase{"ansi_yellow_is_pc_brown", "\x1b[33m", 0x06},
        AttributeCase{"ansi_cyan_is_pc_cyan", "\x1b[36m", 0x03},
        AttributeCase{"ansi_green_background", "\x1b[42m", 0x27},
        AttributeCase{"unknown_value_changes_nothing", "\x1b[31m\x1b[22;39;90m", 0x04},
        AttributeCase{"sixth_digit_dropped", "\x1b[1;44m\x1b[000001m", 0x07}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller's bytes arrive in pieces of any size, so the parser has to keep its place between
// calls. The cuts fall after the ESC, inside the parameters and inside the number 44. Red on blue
// gives 0x14.
TEST(Renderer, SequenceSplitOverCallsStillApplies) {
    boot_console();
    render_text("\x1b");
    render_text("[3");
    render_text("1;4");
    render_text("4mA");
    EXPECT_EQ(attribute_at(1, 1), 0x14);
    EXPECT_EQ(screen_row(1).substr(0, 2), "A ");
}

TEST(Renderer, BoldBlinkAndSavedCursorSurviveAReset) {
    boot_console();
    render_text("\x1b[1;5m\x1b[3;7H\x1b[s");
    kvl::reset_renderer();
    // Only blue and a move are sent after the reset, so the blink (0x80) and bright (0x08) bits in
    // 0x89 and the position restored by ESC[u must come from before it.
    render_text("\x1b[34m\x1b[10;10H\x1b[u");
    EXPECT_EQ(pc::crt::attribute(), 0x89);
    EXPECT_EQ(cursor(), (Cursor{7, 3}));
}

// ---- Cursor movement ------------------------------------------------------------

struct MoveCase {
    const char* name;
    Cursor at;
    const char* sequence;
    Cursor after;
};
// In test messages: which case, not its bytes.
void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class RendererMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(RendererMove, MovesWithinTheWindow) {
    const MoveCase& c = GetParam();
    // The same expected positions hold in both passes, because sequences address the window and
    // not the screen.
    for (bool bar : {false, true}) {
        SCOPED_TRACE(bar ? "bar shown" : "whole screen");
        boot_console();
        if (bar) bar_window();
        pc::crt::go_to(c.at.x, c.at.y);
        render_text(c.sequence);
        EXPECT_EQ(cursor(), c.after);
        // cursor_row counts from 0 on the whole screen, so it needs 1 added, and the bar moves it
        // down by two more rows. This catches a hardware cursor that was not moved along with the
        // text position.
        EXPECT_EQ(pc::video::cursor_row() + 1, c.after.y + (bar ? 2 : 0));
        EXPECT_EQ(screen_row(bar ? 3 : 1), std::string(80, ' '));
    }
}

// Moves up and left stop at the edge, but moves down and right that would leave the window are
// dropped whole. From column 4, "77C" would reach column 81, so the cursor stays at 4 and does not
// go to 80.
INSTANTIATE_TEST_SUITE_P(
    Renderer, RendererMove,
    ::testing::Values(MoveCase{"go_to", {1, 1}, "\x1b[10;20H", {20, 10}},
                      MoveCase{"go_to_f", {1, 1}, "\x1b[7;3f", {3, 7}},
                      MoveCase{"home", {30, 12}, "\x1b[H", {1, 1}},
                      MoveCase{"zero_is_one", {30, 12}, "\x1b[0;0H", {1, 1}},
                      MoveCase{"row_only", {30, 12}, "\x1b[5H", {1, 5}},
                      MoveCase{"column_only", {30, 12}, "\x1b[;5H", {5, 1}},
                      MoveCase{"outside_ignored", {30, 12}, "\x1b[24;81H", {30, 12}},
                      MoveCase{"up_clamps_to_row_1", {4, 3}, "\x1b[5A", {4, 1}},
                      MoveCase{"up_default_one", {4, 3}, "\x1b[A", {4, 2}},
                      MoveCase{"up_zero_is_one", {4, 3}, "\x1b[0A", {4, 2}},
                      MoveCase{"down_past_window_ignored", {4, 3}, "\x1b[99B", {4, 3}},
                      MoveCase{"down", {4, 3}, "\x1b[2B", {4, 5}},
                      MoveCase{"right", {4, 3}, "\x1b[10C", {14, 3}},
                      MoveCase{"right_past_edge_ignored", {4, 3}, "\x1b[77C", {4, 3}},
                      MoveCase{"left_clamps_to_column_1", {4, 3}, "\x1b[9D", {1, 3}},
                      MoveCase{"save_restore", {6, 7}, "\x1b[s\x1b[20;40H\x1b[u", {6, 7}},
                      MoveCase{"modes_ignored", {6, 7}, "\x1b[?7h\x1b[=3h\x1b[?25l", {6, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Renderer, SavedCursorReturnsAfterOutput) {
    boot_console();
    // The save happens at column 3, after "ab". The restore comes back from row 2 to that column,
    // so the X replaces the 'c' and nothing else.
    render_text("ab\x1b[scdef\r\nghi\x1b[uX");
    EXPECT_EQ(screen_row(1).substr(0, 6), "abXdef");
    EXPECT_EQ(screen_row(2).substr(0, 3), "ghi");
}

// ---- Abandoned sequences show as text -----------------------------------------

struct TextCase {
    const char* name;
    std::string sequence;
    std::string shown;  // row 1 from column 1
};
// In test messages: which case, not its bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class RendererAbandoned : public ::testing::TestWithParam<TextCase> {};

TEST_P(RendererAbandoned, ShowsTheHeldBytesWithoutTheEsc) {
    boot_console();
    render_text(GetParam().sequence);
    const std::string& shown = GetParam().shown;
    EXPECT_EQ(screen_row(1), shown + std::string(80 - shown.size(), ' '));
    // The cursor has moved by exactly the bytes shown, so the abandoned sequence went through as
    // ordinary text.
    EXPECT_EQ(cursor(), (Cursor{static_cast<int>(shown.size()) + 1, 1}));
    // None of the parameters may take effect, not even valid ones read before the sequence was
    // given up.
    EXPECT_EQ(pc::crt::attribute(), 0x07);
}

// The byte that breaks a sequence is shown with the held ones if there is room for it, and what
// follows is plain text. In "sixth_parameter" the ten bytes "[1;2;3;4;5" are held, the next ";" is
// lost and "6m" follows as text. An ESC that breaks a sequence is drawn as a character and does
// not start a new one, so the "[2J" after it does not clear the screen.
INSTANTIATE_TEST_SUITE_P(
    Renderer, RendererAbandoned,
    ::testing::Values(TextCase{"empty_parameter_between_separators", "\x1b[1;;2H", "[1;;2H"},
                      TextCase{"escape_then_letter", "\x1bx", "x"},
                      TextCase{"unknown_final_byte", "\x1b[5n", "[5n"},
                      TextCase{"final_byte_after_private_marker", "\x1b[?1q", "[?1q"},
                      TextCase{"modes_show_nothing", "\x1b[?7h\x1b[=3h", ""},
                      // The fifth ";" would be the 11th held byte: it is neither held nor shown.
                      TextCase{"sixth_parameter", "\x1b[1;2;3;4;5;6m", "[1;2;3;4;56m"},
                      TextCase{"sixth_parameter_then_text", "\x1b[1;1;1;1;1;31mA",
                               "[1;1;1;1;131mA"},
                      TextCase{"held_bytes_capped_at_10", "\x1b[123456789012x", "[123456789"},
                      TextCase{"escape_inside_sequence", "\x1b[1\x1b[2J", "[1\x1b[2J"},
                      TextCase{"escape_escape", "\x1b\x1b", "\x1b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Renderer, ControlBytesInsideAnAbandonedSequence) {
    boot_console();
    render_text("xyz\x1b[2\x07");  // BEL as final byte: "[2" shown, then the local bell
    EXPECT_EQ(screen_row(1).substr(0, 6), "xyz[2 ");
    // The bell plays 400 Hz, then 300 Hz, and ends with a 0 entry. BEL still acts as a control
    // byte here although it ended a sequence.
    EXPECT_EQ(tones(), (std::vector<unsigned>{400, 300, 0}));
    render_text("\x1b[\x0c");  // FF as final byte clears the window
    EXPECT_EQ(screen_row(1), std::string(80, ' '));
    EXPECT_EQ(cursor(), (Cursor{1, 1}));
}

// ---- Plain text --------------------------------------------------------------

TEST(Renderer, LineFeedAtTheBottomScrollsInABlackRow) {
    boot_console();
    bar_window();
    // Row 23 is the last row of the window under the bar, which is screen row 25. Bold, blinking
    // white on blue gives 0x80 + 0x10 + 0x0F = 0x9F.
    render_text("\x1b[1;5;37;44m\x1b[23;1Hlast");
    EXPECT_EQ(attribute_at(1, 25), 0x9F);
    render_text("\n");
    EXPECT_EQ(screen_row(24).substr(0, 4), "last");
    EXPECT_EQ(screen_row(25), std::string(80, ' '));
    // The mask takes the background and blink bits only, since the text colour of an empty cell
    // does not matter.
    for (int x = 1; x <= 80; ++x) ASSERT_EQ(attribute_at(x, 25) & 0xF0, 0) << x;
    EXPECT_EQ(pc::crt::attribute(), 0x9F);  // only that one write was black behind
    // A line feed alone moves down without a return, so the cursor keeps column 5, just after
    // "last".
    EXPECT_EQ(cursor(), (Cursor{5, 23}));
    EXPECT_EQ(screen_row(1), std::string(80, ' '));  // bar rows do not scroll
}

TEST(Renderer, FormFeedBellAndMovesInText) {
    boot_console();
    // The backspace steps back onto the 'c' without erasing it and X replaces it. The return then
    // puts Y over the 'a', leaving "YbX".
    render_text("abc\bX\rY\x07");
    EXPECT_EQ(screen_row(1).substr(0, 4), "YbX ");
    EXPECT_EQ(tones(), (std::vector<unsigned>{400, 300, 0}));
    render_text("\x0c");
    EXPECT_EQ(screen_row(1), std::string(80, ' '));
    EXPECT_EQ(cursor(), (Cursor{1, 1}));
    // The length is given because the text ends in a zero byte, which would otherwise be taken as
    // the end of the literal and never be sent.
    render_text(std::string("\x04\x01\xfe\x00", 4));  // PC glyphs, not controls
    EXPECT_EQ(screen_row(1).substr(0, 4), std::string("\x04\x01\xfe\x00", 4));
}

TEST(Renderer, BiosWritesDrawTheSameScreen) {
    // Mixes colour, erasing, reverse, save and restore with a line that wraps: 22 characters from
    // column 70 put 11 on row 20 and the rest on row 21. The final '+' lands at the saved
    // position, column 1 of row 3.
    const std::string stream =
        "\x1b[2J\x1b[1;33;41mHello\r\n\x1b[0;36mworld\x1b[5;10H\x1b[7mrev\x1b[K\x1b[3;1H\x1b[1K"
        "\x1b[s\x1b[20;70Hwrapping past the edge\x1b[u+";
    std::string screens[2];
    for (bool direct : {true, false}) {
        // Booted again for each pass, so the second starts from the same empty screen, and the
        // write mode is chosen after the boot.
        boot_console();
        bar_window();
        pc::crt::set_direct_writes(direct);
        // More lines than the window's 23 rows, so both ways of writing also have to scroll before
        // the stream begins.
        for (int i = 0; i < 40; ++i) render_text("line of text\r\n");
        render_text(stream);
        // The bool is the index: BIOS writes go to screens[0], direct writes to screens[1].
        std::string& s = screens[direct];
        const std::uint8_t* mem = pc::video::text_memory();
        // Each cell is two bytes, character and attribute, so the comparison covers colours as
        // well as text, the bar rows included.
        s.assign(reinterpret_cast<const char*>(mem), 80 * 25 * 2);
    }
    EXPECT_EQ(screens[0], screens[1]);
}

}  // namespace
