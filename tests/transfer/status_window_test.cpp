/*
 * Checks the window that shows a file transfer's progress on the local screen. One callback,
 * transfer_status_proc, does the work: a call with the first flag set draws the frame over the
 * caller's screen, calls with both flags clear write the current values, and a call with the
 * second flag set puts the screen back. The tests fill a protocol record by hand in place of a
 * running transfer, then compare text memory, colours and cursor. Others cover
 * local_escape_pressed, which handles the sysop's keys while a transfer runs.
 */
#include "transfer/status_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/screen_control.h"
#include "pc/crt.h"
#include "pc/video.h"
#include "runtime/console_fixture.h"
#include "runtime/door_state.h"
#include "runtime/status_bar.h"
#include "term/colour_output.h"
#include "term/input.h"

namespace {

using kvl::door;
using kvl::test::attribute_at;
using kvl::test::local_extended;
using kvl::test::local_types;
using kvl::test::screen_row;

constexpr std::uint8_t kNormal = 0x17;     // light grey on blue
constexpr std::uint8_t kHighlight = 0x1F;  // white on blue
constexpr int kTop = 3;                    // the window's row 1, below the bar

std::string padded(std::string s) {
    s.resize(80, ' ');
    return s;
}
std::string repeat(char c, int n) {
    return std::string(static_cast<std::size_t>(n), c);
}

class StatusWindow : public kvl::test::ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        connect_caller();
        kvl::init_status_window();
        kvl::transfer_window_title = "\x13 Zmodem";
        kvl::show_bar_page(1);
        caller_.record.baud = 115200;
        zmodem_.protocol = &protocol_;
        protocol_.port = &caller_.record;
        protocol_.block_size = 1024;
        protocol_.block_overhead = 20;
        // 115200 baud at ten bits a character gives 11520 characters a second, the rate that
        // efficiency is measured against.
        protocol_.line_rate = 11520;
        protocol_.file_name = "C:\\FILES\\README.TXT";
        kvl::port_procedures.buffer_status = [](kvl::PortHandle, std::uint16_t& in_free,
                                                std::uint16_t& out_free, std::uint16_t& in_used,
                                                std::uint16_t& out_used) {
            in_free = out_free = 4096;
            in_used = out_used = queued_output;
        };
        queued_output = 0;
    }
    // Static, so that the lambda in SetUp can read it without a capture. It outlives a single
    // test, and SetUp therefore sets it to 0 again.
    static inline std::uint16_t queued_output = 0;
    kvl::TransferHandle handle() { return &zmodem_; }
    // The values a transfer has reached.
    void at(std::int32_t size, std::uint32_t transferred, std::int32_t ticks,
            std::uint16_t errors = 0, std::uint32_t start = 0) {
        protocol_.file_size = size;
        protocol_.bytes_transferred = transferred;
        // Clock ticks, about 18.2 to the second: 91 are 5 seconds and 18 are just under one.
        protocol_.elapsed_ticks = ticks;
        protocol_.total_errors = errors;
        protocol_.start_offset = start;
    }
    std::string window_row(int row) { return screen_row(kTop + row - 1); }
    // Skips the blank, the border and the second blank at the left of row 8; the 74 cells that
    // follow are screen columns 4 to 77.
    std::string bar() { return window_row(8).substr(3, 74); }

    kvl::ProtocolRecord protocol_;
    kvl::ZmodemRecord zmodem_;
};

// No row is longer than 79 characters before padding, which leaves column 80 blank. The gaps
// behind the colons are the value fields, 6 characters wide for times and 8 for byte counts.
const std::vector<std::string> kFrame = {
    " " + repeat('\xC4', 67) + "[\x13 Zmodem]-",
    " FileName-:",
    " " + repeat('\xC4', 78),
    " Estimated-Time\xC4:       FileSize\xC4\xC4--:         Bytes   TroughPut\xC4\xC4--:      CPS",
    " Elapsed-Time\xC4--:       Transferred-:         Bytes   Efficiency\xC4--:      %",
    " Remaining-Time-:       Remaining\xC4--:         Bytes   Total-Errors-:      #",
    " \xDA" + repeat('\xC4', 76) + "\xBF",
    " \xB3 " + repeat('\xB1', 74) + " \xB3",
    " \xC0" + repeat('\xC4', 76) + "\xD9",
};

TEST_F(StatusWindow, StartingDrawsTheFrameBelowTheBarWithNoValues) {
    kvl::write_text("caller's screen");
    kvl::transfer_status_proc(handle(), true, false);
    for (int row = 1; row <= 9; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(window_row(row), padded(kFrame[row - 1]));
        // The whole row in the window's background, the frame in the normal colour.
        for (int x = 1; x <= 80; ++x) ASSERT_EQ(attribute_at(x, kTop + row - 1), kNormal) << x;
    }
    EXPECT_EQ(screen_row(1).substr(0, 7), " User [");  // the bar stays
    EXPECT_FALSE(pc::video::cursor_visible());
    EXPECT_EQ(pc::crt::attribute(), kHighlight);
}

TEST_F(StatusWindow, EndingPutsTheScreenCursorAndAttributeBackExactly) {
    for (int i = 0; i < 14; ++i)
        kvl::write_line(kvl::String("\x1b[1;3" + std::to_string(i % 8) + "mline " +
                                    std::to_string(i) + " of the caller's screen"));
    // Leaves the cursor in the middle of a line and the colour at magenta on green, which neither
    // of the window's own two attributes can be mistaken for.
    kvl::write_text("\x1b[0;35;42mhalf");
    const std::vector<std::uint8_t> before(pc::video::text_memory(),
                                           pc::video::text_memory() + 25 * 80 * 2);
    const int x = pc::crt::where_x(), y = pc::crt::where_y();
    const std::uint8_t attribute = pc::crt::attribute();
    const std::uint8_t start = pc::video::cursor_start(), end = pc::video::cursor_end();

    kvl::transfer_status_proc(handle(), true, false);
    at(100000, 40000, 91, 2);
    kvl::transfer_status_proc(handle(), false, false);
    // The window must have changed the screen first; without this the comparison below would also
    // pass for a window that draws nothing.
    ASSERT_NE(std::memcmp(before.data(), pc::video::text_memory(), before.size()), 0);
    kvl::transfer_status_proc(handle(), false, true);

    EXPECT_EQ(std::memcmp(before.data(), pc::video::text_memory(), before.size()), 0);
    EXPECT_EQ(pc::crt::where_x(), x);
    EXPECT_EQ(pc::crt::where_y(), y);
    EXPECT_EQ(pc::crt::attribute(), attribute);
    EXPECT_TRUE(pc::video::cursor_visible());
    EXPECT_EQ(pc::video::cursor_start(), start);
    EXPECT_EQ(pc::video::cursor_end(), end);
}

// The sysop's F-keys work during a transfer; one that shows, removes or
// changes the bar moves the caller's window but not the transfer window,
// and the end gives back the rows below the bar, not the bar as it was.
TEST_F(StatusWindow, TheBarChangedDuringTheTransferStaysAsItIsNowAndTheWindowStaysPut) {
    const struct {
        const char* name;
        int bar_before, bar_during;  // 10: no bar
        int top;                     // the transfer window's screen row
        const char* row_1;           // the screen's first row from the change on
    } cases[] = {{"bar removed", 1, 10, 3, ""},
                 {"bar shown", 10, 1, 1, " User ["},
                 {"page changed", 1, 2, 3, " Cnf ["}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();  // a fresh machine for each case
        kvl::show_bar_page(c.bar_before);
        for (int i = 0; i < 30; ++i) kvl::write_line(kvl::String("line " + std::to_string(i)));
        kvl::write_text("prompt:");
        // A bar that comes or goes moves the top of the caller's window, and where_y counts from
        // that top. The position is therefore turned into a screen row: top 3 and y 23 give row
        // 25.
        const int cursor_row = pc::crt::window_top() + pc::crt::where_y() - 1;
        const int cursor_column = pc::crt::where_x();
        const std::uint8_t* screen = pc::video::text_memory();
        // Rows 3 to 25 only: the first 2 * 80 * 2 = 320 bytes are the rows of the bar, which the
        // end does not give back.
        const std::vector<std::uint8_t> below(screen + 2 * 80 * 2, screen + 25 * 80 * 2);

        kvl::transfer_status_proc(handle(), true, false);
        kvl::show_bar_page(c.bar_during);
        at(100000, 50000, 91);
        kvl::transfer_status_proc(handle(), false, false);
        EXPECT_EQ(screen_row(c.top + 4).substr(0, 45),
                  " Elapsed-Time\xC4--:  0:05 Transferred-:   50000");
        EXPECT_EQ(screen_row(1).substr(0, std::strlen(c.row_1)), c.row_1);

        kvl::transfer_status_proc(handle(), false, true);
        EXPECT_EQ(std::memcmp(below.data(), screen + 2 * 80 * 2, below.size()), 0);
        EXPECT_EQ(screen_row(1).substr(0, std::strlen(c.row_1)), c.row_1);
        // An empty row_1 makes the prefix check above pass for whatever the row holds, so this
        // line carries the case without a bar: row 1 has to be blank there and must not be blank
        // in the other cases.
        EXPECT_EQ(screen_row(1).find_first_not_of(' ') == std::string::npos, *c.row_1 == 0);
        EXPECT_EQ(pc::crt::window_top() + pc::crt::where_y() - 1, cursor_row);
        EXPECT_EQ(pc::crt::where_x(), cursor_column);
    }
}

// The local screen as the sysop sees it, and where the caller's output goes on.
struct LocalScreen {
    std::vector<std::uint8_t> cells;
    int rows, window_top, x, y;
    std::uint8_t attribute;
    bool operator==(const LocalScreen&) const = default;
};
// Copies as many rows as the screen has now, 4000 bytes at 25 rows and 8000 at 50, so that the
// lower half of a 50-row screen is compared too.
LocalScreen local_screen() {
    const int rows = pc::video::rows();
    const std::uint8_t* memory = pc::video::text_memory();
    return {{memory, memory + rows * 80 * 2},
            rows,
            pc::crt::window_top(),
            pc::crt::where_x(),
            pc::crt::where_y(),
            pc::crt::attribute()};
}

// A clear of the local window (Alt-S) or a line-mode switch (Shift-End)
// during a transfer: the window stays whole on top, with its values, and
// the end leaves the screen as the key alone would have left it.
TEST_F(StatusWindow, AKeyThatClearsTheScreenClearsItUnderTheWindowAndLeavesTheWindowWhole) {
    const struct {
        const char* name;
        std::uint8_t scan, shift;
        int rows;  // of the screen after the key
    } cases[] = {{"Alt-S", 0x1F, 0, 25}, {"Shift-End", 0x4F, 0x02, 50}};
    auto callers_screen = [] {
        for (int i = 0; i < 30; ++i)
            kvl::write_line(
                kvl::String("\x1b[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i)));
        kvl::write_text("\x1b[0;35;42mprompt:");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first run has no transfer and records what the key does by itself. get_key handles
        // the hot key and goes on to return the x typed behind it.
        SetUp();  // a fresh machine: the key alone
        callers_screen();
        local_extended(c.scan, c.shift);
        local_types("x");
        ASSERT_EQ(kvl::get_key(), 'x');
        ASSERT_EQ(pc::video::rows(), c.rows);
        const LocalScreen expected = local_screen();

        SetUp();  // the key during a transfer
        callers_screen();
        kvl::transfer_status_proc(handle(), true, false);
        at(100000, 50000, 91);
        kvl::transfer_status_proc(handle(), false, false);
        local_extended(c.scan, c.shift);
        local_types("x");
        // The abort check takes the place of get_key here. It handles the hot key, then reads the
        // x, which is not Escape and so does not cancel.
        EXPECT_FALSE(kvl::local_escape_pressed());
        ASSERT_EQ(pc::video::rows(), c.rows);
        for (int row : {1, 3, 7, 9}) EXPECT_EQ(window_row(row), padded(kFrame[row - 1])) << row;
        EXPECT_EQ(window_row(2), padded(" FileName-:README.TXT"));
        EXPECT_EQ(window_row(5), padded(" Elapsed-Time\xC4--:  0:05 Transferred-:   50000 Bytes   "
                                        "Efficiency\xC4--:   87 %"));
        // 50000 of 100000 bytes fill 37 of the 74 cells. Those 50000 bytes in 5 seconds are 10000
        // a second, and 10000 / 11520 gives the 87 % above.
        EXPECT_EQ(bar(), repeat('\xDB', 37) + repeat('\xB1', 37));
        EXPECT_FALSE(pc::video::cursor_visible());
        EXPECT_EQ(screen_row(1).substr(0, 7), " User [");

        at(100000, 60000, 109);
        kvl::transfer_status_proc(handle(), false, false);
        kvl::transfer_status_proc(handle(), false, true);
        EXPECT_TRUE(local_screen() == expected);
        EXPECT_TRUE(pc::video::cursor_visible());
    }
}

TEST_F(StatusWindow, RefreshWritesEveryValueInItsField) {
    struct Case {
        const char* name;
        std::int32_t size;
        std::uint32_t transferred;
        std::int32_t ticks;
        std::uint16_t errors;
        std::uint32_t start;
        // Half way, 56445 bytes in 5 seconds are 11289 a second, 98 % of 11520. For the resumed
        // file only 56445 - 50000 = 6445 bytes count towards the speed, which makes 1289 a second
        // or 11 %. In the done case 18 ticks are 0.989 seconds, so 1000 bytes make 1011 a second,
        // and 8.8 % is rounded to 9.
        std::string row4, row5, row6, bar;
    };
    // 11,520 cps at 115,200 baud, 98% efficient: 11,289 bytes a second; 91
    // ticks are 5 seconds.
    const Case cases[] = {
        {"half way", 112890, 56445, 91, 3, 0,
         " Estimated-Time\xC4:  0:10 FileSize\xC4\xC4--:  112890 Bytes   TroughPut\xC4\xC4--:11289 "
         "CPS",
         " Elapsed-Time\xC4--:  0:05 Transferred-:   56445 Bytes   Efficiency\xC4--:   98 %",
         " Remaining-Time-:  0:05 Remaining\xC4--:   56445 Bytes   Total-Errors-:    3 #",
         repeat('\xDB', 37) + repeat('\xB1', 37)},
        // A resumed file counts only what this call sent.
        {"resumed at 50000", 112890, 56445, 91, 0, 50000,
         " Estimated-Time\xC4:  0:10 FileSize\xC4\xC4--:  112890 Bytes   TroughPut\xC4\xC4--: 1289 "
         "CPS",
         " Elapsed-Time\xC4--:  0:05 Transferred-:   56445 Bytes   Efficiency\xC4--:   11 %",
         " Remaining-Time-:  0:05 Remaining\xC4--:   56445 Bytes   Total-Errors-:    0 #",
         repeat('\xDB', 37) + repeat('\xB1', 37)},
        {"empty file", 0, 0, 0, 0, 0,
         " Estimated-Time\xC4:  0:00 FileSize\xC4\xC4--:       0 Bytes   TroughPut\xC4\xC4--:    0 "
         "CPS",
         " Elapsed-Time\xC4--:  0:00 Transferred-:       0 Bytes   Efficiency\xC4--:    0 %",
         " Remaining-Time-:  0:00 Remaining\xC4--:       0 Bytes   Total-Errors-:    0 #",
         repeat('\xB1', 74)},
        {"done", 1000, 1000, 18, 0, 0,
         " Estimated-Time\xC4:  0:00 FileSize\xC4\xC4--:    1000 Bytes   TroughPut\xC4\xC4--: 1011 "
         "CPS",
         " Elapsed-Time\xC4--:  0:01 Transferred-:    1000 Bytes   Efficiency\xC4--:    9 %",
         " Remaining-Time-:  0:00 Remaining\xC4--:       0 Bytes   Total-Errors-:    0 #",
         repeat('\xDB', 74)},
        // Wider than the fields: written in full over the labels to the right.
        {"huge", 2000000000, 0, 0, 0, 0,
         " Estimated-Time\xC4:2952:43FileSize\xC4\xC4--:2000000000ytes   TroughPut\xC4\xC4--:    0 "
         "CPS",
         " Elapsed-Time\xC4--:  0:00 Transferred-:       0 Bytes   Efficiency\xC4--:    0 %",
         " Remaining-Time-:2952:43Remaining\xC4--:2000000000ytes   Total-Errors-:    0 #",
         repeat('\xB1', 74)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvl::init_status_window();
        kvl::transfer_window_title = "\x13 Zmodem";
        kvl::transfer_status_proc(handle(), true, false);
        at(c.size, c.transferred, c.ticks, c.errors, c.start);
        kvl::transfer_status_proc(handle(), false, false);
        EXPECT_EQ(window_row(2), padded(" FileName-:README.TXT"));
        // In the huge case 2000000000 / 11289 is 177163 whole seconds, 2952:43. That is seven
        // characters in a field of six, so the blank behind it goes. The size has ten digits in a
        // field of eight and covers a blank and the B of Bytes.
        EXPECT_EQ(window_row(4), padded(c.row4));
        EXPECT_EQ(window_row(5), padded(c.row5));
        EXPECT_EQ(window_row(6), padded(c.row6));
        EXPECT_EQ(bar(), c.bar);
        kvl::transfer_status_proc(handle(), false, true);
    }
}

TEST_F(StatusWindow, AValueBackWithinItsFieldGivesTheLabelItCoveredBack) {
    protocol_.line_rate = 100;  // times of thousands of minutes
    kvl::transfer_status_proc(handle(), true, false);
    // 98 % of 100 is 98 bytes a second, and 150000000 / 98 is 1530612 seconds, 25510:12. These
    // eight characters run over the blank and the R of Remaining, and the nine digits of the count
    // run over the blank before Bytes.
    at(150'000'000, 0, 18);
    kvl::transfer_status_proc(handle(), false, false);
    EXPECT_EQ(window_row(6).substr(16, 35), ":25510:12emaining\xC4--:150000000Bytes");
    // The 10000 bytes left take 102 seconds, 1:42, which fits the field again. Writing the value
    // alone would leave old digits to its right, so the covered part of the label has to be drawn
    // anew.
    at(150'000'000, 149'990'000, 18);
    kvl::transfer_status_proc(handle(), false, false);
    EXPECT_EQ(window_row(6).substr(16, 35), ":  1:42 Remaining\xC4--:   10000 Bytes");
    // Columns 24 and 46 are the blanks behind the two fields. They held highlighted digits before
    // and must be back in the frame's colour.
    EXPECT_EQ(attribute_at(24, kTop + 5), kNormal);
    EXPECT_EQ(attribute_at(46, kTop + 5), kNormal);
}

TEST_F(StatusWindow, ValuesAreHighlightedAndTheEmptyBarIsNot) {
    kvl::transfer_status_proc(handle(), true, false);
    at(2000, 1000, 18);
    kvl::transfer_status_proc(handle(), false, false);
    EXPECT_EQ(attribute_at(12, kTop + 1), kHighlight);  // file name
    EXPECT_EQ(attribute_at(11, kTop + 1), kNormal);     // its label
    // Column 38 is the first of the size field. The number 2000 has four blanks in front of it,
    // and these are highlighted too.
    EXPECT_EQ(attribute_at(38, kTop + 3), kHighlight);  // file size
    EXPECT_EQ(attribute_at(4, kTop + 7), kHighlight);   // filled bar
    EXPECT_EQ(attribute_at(77, kTop + 7), kNormal);     // empty bar
}

TEST_F(StatusWindow, ANameShorterThanThePreviousOneClearsIt) {
    kvl::transfer_status_proc(handle(), true, false);
    protocol_.file_name = "C:\\A_LONGER_NAME.ZIP";
    kvl::transfer_status_proc(handle(), false, false);
    protocol_.file_name = "C:\\B.TXT";
    kvl::transfer_status_proc(handle(), false, false);
    EXPECT_EQ(window_row(2), padded(" FileName-:B.TXT"));
}

TEST_F(StatusWindow, TheBarGrowsAndIsRedrawnShorterAfterAnEarlierPosition) {
    kvl::transfer_status_proc(handle(), true, false);
    // Filled cells are 74 * transferred / 100000, rounded down: 25000 gives 18.5 and so 18, 75000
    // gives 55.5 and so 55. The step from 75000 back to 50000 makes the bar lose cells, which
    // adding to the old bar could not do.
    const struct {
        std::uint32_t transferred;
        int filled;
    } steps[] = {{0, 0}, {25000, 18}, {75000, 55}, {50000, 37}, {100000, 74}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.transferred);
        at(100000, s.transferred, 91);
        kvl::transfer_status_proc(handle(), false, false);
        EXPECT_EQ(bar(), repeat('\xDB', s.filled) + repeat('\xB1', 74 - s.filled));
        EXPECT_EQ(kvl::last_shown_transfer_count, static_cast<std::int32_t>(s.transferred));
    }
}

TEST_F(StatusWindow, DiscountsDataStillInTheTransmitBuffer) {
    // 2088 / 1024 gives 2 whole blocks, so 2 * 20 protocol bytes are taken off and 2048 bytes of
    // data count as not yet sent: 5000 - 2048 = 2952.
    queued_output = 2088;  // two blocks with their protocol bytes, and 48 bytes more
    kvl::transfer_status_proc(handle(), true, false);
    at(10000, 5000, 18);
    kvl::transfer_status_proc(handle(), false, false);
    EXPECT_EQ(window_row(5).substr(37, 8), "    2952");
}

TEST(MinutesSeconds, FormatsMinutesAndTwoDigitSeconds) {
    // The text is right-aligned in six characters while the minutes have at most three digits;
    // 60000 seconds is the first value that needs seven.
    const struct {
        std::int32_t seconds;
        const char* text;
    } cases[] = {{0, "  0:00"},    {5, "  0:05"},     {125, "  2:05"},
                 {3599, " 59:59"}, {59999, "999:59"}, {60000, "1000:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(kvl::format_minutes_seconds(c.seconds).str(), c.text) << c.seconds;
}

class EscapeCheck : public StatusWindow {};

TEST_F(EscapeCheck, OnlyALocalEscapeCancels) {
    EXPECT_FALSE(kvl::local_escape_pressed());  // nothing typed
    caller_types("\x1b");
    EXPECT_FALSE(kvl::local_escape_pressed());  // the caller's ESC is the transfer's
    // The check looks at the local keyboard only and must leave the caller's byte unread for the
    // transfer.
    EXPECT_EQ(caller_.typed.size(), 1u);
    local_types("x");
    EXPECT_FALSE(kvl::local_escape_pressed());
    local_types("\x1b");
    EXPECT_TRUE(kvl::local_escape_pressed());
}

TEST_F(EscapeCheck, HotKeysStillWorkAndTheNextKeyDecides) {
    caller_.typed.clear();
    // Function key scan codes start at 59 for F1, so this is F2, which selects bar page 2. The
    // check uses it up as a hot key and goes on to the Escape within the same call.
    local_extended(59 + 1);  // F2
    local_types("\x1b");
    EXPECT_TRUE(kvl::local_escape_pressed());
    EXPECT_EQ(door().bar_page, 2);
}

}  // namespace

namespace {

TEST_F(StatusWindow, AMonochromeScreenIsSavedAndRestoredToo) {
    kvl::test::MachineOptions mono;
    mono.adapter = pc::video::Adapter::mono;
    // This boots another machine, so the caller and the bar from SetUp have to be set up once
    // more.
    boot(mono);
    connect_caller();
    kvl::show_bar_page(1);
    ASSERT_EQ(pc::video::segment(), pc::video::kMonoSegment);
    kvl::write_line("on a monochrome screen");
    const std::vector<std::uint8_t> before(pc::video::text_memory(),
                                           pc::video::text_memory() + 25 * 80 * 2);
    kvl::transfer_status_proc(handle(), true, false);
    // Shows that the window really reached the monochrome screen, so that the comparison after the
    // end proves a restore.
    EXPECT_EQ(window_row(2), padded(" FileName-:"));
    kvl::transfer_status_proc(handle(), false, true);
    EXPECT_EQ(std::memcmp(before.data(), pc::video::text_memory(), before.size()), 0);
}

}  // namespace
