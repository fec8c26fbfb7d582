/*
 * Exercises cursor shapes and placement, shift keys, adapter detection, the local beep and
 * line-mode switching on an emulated PC. A test boots a console, makes the kvl calls and reads the
 * outcome back from the emulated video, text-screen and speaker state, or from the door state.
 * That state is reached through free functions and so is shared, which is why boot_console() comes
 * first and a test's own settings go in after it.
 */
#include "console/screen_control.h"

#include <gtest/gtest.h>
#include <ostream>

#include "comm/timers.h"
#include "console/console_boot.h"
#include "console/renderer.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/speaker.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "runtime/status_bar.h"
#include "support/test_machine.h"

namespace {

using kvl::test::boot_console;
using pc::video::Adapter;

struct ShapeCase {
    char letter;
    bool visible;
    std::uint8_t start, end;
};

TEST(ScreenControl, CursorShapesSetTheBiosScanLines) {
    const ShapeCase cases[] = {
        {'B', true, 0, 7}, {'U', true, 6, 7}, {'H', true, 4, 7},     {'b', true, 0, 7},
        {'h', true, 4, 7}, {'u', true, 6, 7}, {'N', false, 0x20, 0}, {'n', false, 0x20, 0},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.letter);
        // Booting for each letter keeps one shape from passing on the last one's scan lines, as
        // 'n' would after 'N' if it were ignored.
        boot_console();
        kvl::set_cursor_shape(c.letter);
        EXPECT_EQ(pc::video::cursor_visible(), c.visible);
        EXPECT_EQ(pc::video::cursor_start(), c.start);
        EXPECT_EQ(pc::video::cursor_end(), c.end);
    }
}

TEST(ScreenControl, HideAndRestoreKeepTheRememberedShape) {
    boot_console();
    EXPECT_EQ(kvl::cursor_shape(), 'U');
    // A lower-case letter is remembered in upper case, so the shape reads back as 'H'.
    kvl::set_cursor_shape('h');
    kvl::hide_cursor();
    EXPECT_FALSE(pc::video::cursor_visible());
    EXPECT_EQ(kvl::cursor_shape(), 'H');  // "N" is never remembered
    kvl::set_cursor_shape('x');           // unknown letters change nothing
    kvl::set_cursor_shape('N');
    kvl::restore_cursor_shape();
    EXPECT_TRUE(pc::video::cursor_visible());
    EXPECT_EQ(pc::video::cursor_start(), 4);
    EXPECT_EQ(pc::video::cursor_end(), 7);
    // Starting the console again forgets 'H' and goes back to 'U', whose start line is 6 rather
    // than 4.
    kvl::init_console();
    kvl::hide_cursor();
    kvl::restore_cursor_shape();
    EXPECT_EQ(pc::video::cursor_start(), 6);
}

TEST(ScreenControl, PlaceCursorIgnoresTheWindow) {
    boot_console();
    pc::crt::window(1, 3, 80, 25);
    // The arguments are 1-based screen coordinates and the BIOS cursor is 0-based, so (10, 2)
    // reads back as column 9, row 1. Taken relative to the window at row 3 it would be row 3
    // instead.
    kvl::place_cursor(10, 2);
    EXPECT_EQ(pc::video::cursor_column(), 9);
    EXPECT_EQ(pc::video::cursor_row(), 1);
    pc::crt::window(1, 1, 80, 25);
    kvl::place_cursor(79, 1);
    pc::crt::write_char('Z');
    EXPECT_EQ(kvl::test::char_at(79, 1), 'Z');
}

// Bits 0 and 1 are the two shift keys. 0xFC sets every other bit and must read as not held, while
// 0x41 has a shift bit beside an unrelated one and must read as held.
TEST(ScreenControl, ShiftHeldReadsBothShiftBits) {
    const struct {
        std::uint8_t flags;
        bool held;
    } cases[] = {{0x00, false}, {0x01, true},  {0x02, true},  {0x03, true},
                 {0x04, false}, {0x08, false}, {0xFC, false}, {0x41, true}};
    boot_console();
    for (const auto& c : cases) {
        pc::poke8(pc::bda::kSegment, pc::bda::kShiftFlags, c.flags);
        EXPECT_EQ(kvl::shift_held(), c.held) << int(c.flags);
    }
}

TEST(ScreenControl, HasEgaOnlyWhenTheAdapterAnswers) {
    const struct {
        Adapter adapter;
        bool ega;
    } cases[] = {
        {Adapter::vga, true}, {Adapter::ega, true}, {Adapter::cga, false}, {Adapter::mono, false}};
    for (const auto& c : cases) {
        // The adapter is chosen at boot, so each case needs a boot of its own.
        boot_console(c.adapter);
        EXPECT_EQ(kvl::has_ega(), c.ega) << int(c.adapter);
    }
}

TEST(ScreenControl, BeepLocalPlaysTwoFallingTonesThenSilence) {
    boot_console();
    kvl::calibrate_delay();  // real delays, on the emulated clock
    // Drops whatever was logged so far, so that entry 0 is the beep's first tone.
    pc::speaker::clear_log();
    kvl::beep_local();
    const auto& log = pc::speaker::log();
    // Has to be an ASSERT, as the lines below index the log. The third entry, at 0 Hz, is the
    // speaker going quiet and marks where the second tone ends.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].hz, 400u);
    EXPECT_EQ(log[1].hz, 300u);
    EXPECT_EQ(log[2].hz, 0u);
    // The delay loop counts in parts of a tick, so allow a little either way.
    EXPECT_NEAR(log[1].at_us - log[0].at_us, 150'000, 15'000);
    EXPECT_NEAR(log[2].at_us - log[1].at_us, 100'000, 15'000);
}

// What one adapter should show after two toggles: the first_ fields hold after the first,
// second_rows after the second. The mode is checked after the first toggle only.
struct LineModeCase {
    const char* name;
    Adapter adapter;
    bool monochrome;
    int first_rows, second_rows;
    bool first_extended;
    int mode;
};
// In test messages: which case, not its bytes.
void PrintTo(const LineModeCase& c, std::ostream* os) {
    *os << c.name;
}

class ScreenControlLineMode : public ::testing::TestWithParam<LineModeCase> {};

TEST_P(ScreenControlLineMode, SwitchesRowsAndKeepsTheAttribute) {
    const LineModeCase& c = GetParam();
    boot_console(c.adapter);
    kvl::door().monochrome_display = c.monochrome;
    // A colour and some text that the switch has to treat differently: the attribute survives, the
    // text is cleared.
    pc::crt::set_attribute(0x1E);
    pc::crt::write("old text");

    // The screen is cleared, the window opened to full height and the cursor sent home even on
    // adapters that stay at 25 rows.
    kvl::toggle_line_mode();
    EXPECT_EQ(pc::video::rows(), c.first_rows);
    EXPECT_EQ(kvl::door().extended_line_mode, c.first_extended);
    EXPECT_EQ(pc::video::mode(), c.mode);
    EXPECT_EQ(pc::crt::attribute(), 0x1E);
    EXPECT_EQ(kvl::test::screen_row(1), std::string(80, ' '));
    EXPECT_EQ(pc::crt::window_top(), 1);
    EXPECT_EQ(pc::crt::window_bottom(), c.first_rows);
    EXPECT_EQ(pc::crt::where_x(), 1);
    EXPECT_EQ(pc::crt::where_y(), 1);

    kvl::toggle_line_mode();
    EXPECT_EQ(pc::video::rows(), c.second_rows);
    EXPECT_FALSE(kvl::door().extended_line_mode);
    EXPECT_EQ(pc::crt::window_bottom(), c.second_rows);
    EXPECT_EQ(pc::crt::attribute(), 0x1E);
}

// With 8-line characters, the VGA's 400 scan lines give 50 rows and the EGA's 350 give 43. Both
// remain in mode 3, so only the row count tells the extended mode apart.
INSTANTIATE_TEST_SUITE_P(
    ScreenControl, ScreenControlLineMode,
    ::testing::Values(LineModeCase{"vga", Adapter::vga, false, 50, 25, true, 3},
                      LineModeCase{"ega", Adapter::ega, false, 43, 25, true, 3},
                      LineModeCase{"cga_stays_at_25", Adapter::cga, false, 25, 25, false, 3},
                      LineModeCase{"mono_stays_at_25", Adapter::mono, true, 25, 25, false, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenControl, LineModeSwitchRedrawsTheBarAboveTheWindow) {
    boot_console();
    kvl::show_bar_page(1);
    ASSERT_TRUE(kvl::door().bar_shown);
    const std::string bar_row = kvl::test::screen_row(1);
    // A blank bar row would let the comparison after the switch pass without any redraw.
    ASSERT_NE(bar_row, std::string(80, ' '));

    kvl::toggle_line_mode();
    EXPECT_EQ(pc::video::rows(), 50);
    // The bar keeps rows 1 and 2, so the window starts at row 3 and gains all the added rows at
    // its bottom.
    EXPECT_EQ(pc::crt::window_top(), 3);
    EXPECT_EQ(pc::crt::window_bottom(), 50);
    EXPECT_EQ(kvl::test::screen_row(1), bar_row);
    EXPECT_EQ(kvl::door().bar_page, 1);
    // The caller's output goes below the bar.
    kvl::render_text("\x1b[2Jcaller");
    EXPECT_EQ(kvl::test::screen_row(3).substr(0, 6), "caller");
    EXPECT_EQ(kvl::test::screen_row(1), bar_row);
}

// Runs with both settings, so a switch that forced either one would fail, and toggles twice to
// cover the way back to 25 rows as well.
TEST(ScreenControl, LineModeSwitchKeepsBiosWritesWhenAskedAtStart) {
    for (bool direct : {true, false}) {
        boot_console();
        kvl::door().direct_screen_writes = direct;
        pc::crt::set_direct_writes(direct);
        kvl::toggle_line_mode();
        EXPECT_EQ(pc::crt::direct_writes(), direct);
        kvl::toggle_line_mode();
        EXPECT_EQ(pc::crt::direct_writes(), direct);
    }
}

}  // namespace
