/*
 * Checks a two-row status bar by drawing it on an emulated screen and reading back characters,
 * attributes and window limits. Each test starts from a fresh machine and the same node record,
 * then calls show_bar_page: pages 1 to 9 draw, 10 removes the bar and other numbers are ignored.
 * Page drawing, markers and live boxes share the state behind door() and door_data_record(), so a
 * test changes those first and draws afterwards. Expected rows are written out in full, which pins
 * the column of each box.
 */
#include "runtime/status_bar.h"

#include <gtest/gtest.h>

#include <string>

#include "console/renderer.h"
#include "pc/crt.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"
#include "support/test_machine.h"

namespace {

using kvl::door;
using kvl::door_data_record;
using kvl::DoorDataRecord;
using kvl::test::attribute_at;
using kvl::test::char_at;
using kvl::test::screen_row;

constexpr std::uint8_t kNormal = 0x17;     // light grey on blue
constexpr std::uint8_t kHighlight = 0x1F;  // white on blue

// Brings an expected text to the full 80 columns that screen_row returns. Longer text would be
// cut, so an expected row must fit in 80 characters.
std::string padded(std::string s) {
    s.resize(80, ' ');
    return s;
}

class StatusBar : public ::testing::Test {
  protected:
    // Runs before each test. The record is filled after the resets, so a test sees the values
    // below unless it sets its own.
    void SetUp() override {
        kvl::test::boot_machine();
        kvl::reset_door_state();
        kvl::reset_node_records();
        kvl::init_console();
        kvl::init_status_bar();
        fill_record();
    }

    static void fill_record() {
        DoorDataRecord& r = door_data_record();
        r.set_text(DoorDataRecord::kUserName, 30, "Alice Fairweather");
        r.set_text(DoorDataRecord::kSecondUserName, 62, "Ali");
        r.set_text(DoorDataRecord::kComment, 45, "likes ANSI art");
        r.set_u16(DoorDataRecord::kAccessLevel, 42);
        r.set_u16(DoorDataRecord::kUploadCount, 17);
        // Page 2 shows this total as 2 and the download total of 999'999 as 0: the megabyte figure
        // drops its fraction instead of rounding.
        r.set_i32(DoorDataRecord::kUploadTotal, 2'500'000);
        // The largest 16-bit value. It fills the five-character box and would show as -1 if it
        // were read as signed.
        r.set_u16(DoorDataRecord::kPostedCount, 65535);
        r.set_u16(DoorDataRecord::kNumberOfCalls, 123);
        r.set_u16(DoorDataRecord::kDownloadCount, 9);
        r.set_i32(DoorDataRecord::kDownloadTotal, 999'999);
        r.set_u16(DoorDataRecord::kReceivedCount, 4);
        r.set_i32(DoorDataRecord::kUploadWeek, 1234567);
        // The largest signed 32-bit value, ten digits in a box of eleven characters.
        r.set_i32(DoorDataRecord::kUploadMonth, 2147483647);
        // Credits can be negative, so this value and the file credit check that the sign is
        // printed and right-aligned with the digits.
        r.set_i32(DoorDataRecord::kByteCredit, -20);
        r.set_i32(DoorDataRecord::kDownloadWeek, 0);
        r.set_i32(DoorDataRecord::kDownloadMonth, 77);
        r.set_i16(DoorDataRecord::kFileCredit, -5);
        r.set_i32(DoorDataRecord::kBaudRate, 38400);
        r.set_i32(DoorDataRecord::kLockRate, 115200);
        r.set_u16(DoorDataRecord::kTopUploadCps, 3300);
        r.set_u16(DoorDataRecord::kTopDownloadCps, 12345);
        r.set_text(DoorDataRecord::kLastDate, 8, "12-24-95");
        r.set_text(DoorDataRecord::kFirstDate, 8, "01-02-94");
        r.set_text(DoorDataRecord::kLastTime, 8, "23:59");
        r.set_text(DoorDataRecord::kBirthDate, 8, "07-07-70");
    }

    // Columns of a row in one attribute, as a string of 'n' (normal), 'h'
    // (highlight) and '?' (other).
    static std::string attribute_map(int row) {
        std::string s;
        // Screen columns count from 1 and the string from 0, so column x is found at index x - 1.
        for (int x = 1; x <= 80; ++x) {
            std::uint8_t a = attribute_at(x, row);
            s += a == kNormal ? 'n' : a == kHighlight ? 'h' : '?';
        }
        return s;
    }
};

// Row 1 adds up as 7 label columns, 30 for the name, 2 for the brackets between the boxes, 30 for
// the second name and 11 for the rest, 80 in all. The window then starts at row 3, which keeps the
// caller's output off the bar.
TEST_F(StatusBar, PageOneShowsTheCallerAndMovesTheWindowBelowTheBar) {
    kvl::show_bar_page(1);
    EXPECT_EQ(
        screen_row(1),
        padded(" User [Alice Fairweather             ][Ali                           ]  Vip [ ]"));
    EXPECT_EQ(
        screen_row(2),
        padded(" Comment [likes ANSI art                               ]  Help F5-F8   Chat [ ]"));
    // Labels normal, values highlighted, the rest of the row in the bar background.
    EXPECT_EQ(attribute_map(1), std::string(7, 'n') + std::string(30, 'h') + "nn" +
                                    std::string(30, 'h') + std::string(11, 'n'));
    // The slice starts at the opening bracket, index 9, and ends at the closing one, index 55,
    // with the 45 columns of the comment box between them.
    EXPECT_EQ(attribute_map(2).substr(9, 47), std::string(1, 'n') + std::string(45, 'h') + "n");
    EXPECT_TRUE(door().bar_shown);
    EXPECT_EQ(door().bar_page, 1);
    EXPECT_EQ(pc::crt::window_top(), 3);
    EXPECT_EQ(pc::crt::window_bottom(), 25);
}

// The second name has 39 characters for a box of 30, so the bracket must follow the thirtieth x.
// The comment has exactly 45 and fills its box without losing one.
TEST_F(StatusBar, LongNamesAreCutAndShortOnesPadded) {
    DoorDataRecord& r = door_data_record();
    r.set_text(DoorDataRecord::kSecondUserName, 62, std::string(35, 'x') + "TAIL");
    r.set_text(DoorDataRecord::kComment, 45, std::string(45, 'c'));
    kvl::show_bar_page(1);
    EXPECT_EQ(screen_row(1).substr(39, 31), std::string(30, 'x') + "]");
    EXPECT_EQ(screen_row(2).substr(10, 46), std::string(45, 'c') + "]");
}

TEST_F(StatusBar, EveryPageDrawsItsRowsByteForByte) {
    // The carets switch the highlight and take no column, so page 9 is expected to show "HELP v1.1
    // title".
    door().door_title = "HELP ^v1.1^ title";
    struct Case {
        int page;
        std::string row1, row2;
    };
    // The rows use the screen's own character codes: on page 6, 0x18 to 0x1B are the up, down,
    // right and left arrows of code page 437.
    const Case cases[] = {
        {2, " Cnf [123456789] Acx [ 42] UL(#/Mb) [   17/    2] Posted  [65535] Calls [  123]",
         " Acx [-REMOVED-] Min [   ] DL(#/Mb) [    9/    0] Recived [    4] Kill User [ ]"},
        {3, " UL Week [    1234567]      UL Month [ 2147483647]      Byte Cred [        -20]",
         " DL Week [          0]      DL Month [         77]      File Cred [         -5]"},
        {4, " Baud Rate [38400] Top UL CPS [3300] Last Date [12-24-95] First Date [01-02-94]",
         " Lock Rate [115200] Top DL CPS [12345] Last Time [23:59] Birth Date [07-07-70]"},
        {5, " Alt: [C]hat    Send [G]arbage    [H]ang Up    [Q]uit Door    Clean [S]creen",
         "      [F1]..[F10] Toggle Conference Flags      [T]ype File    [Z]end File"},
        {6, " Shift: [\x18] Inc Time 1 Min    [\x1A] Inc Time 5 Min    To Inc Acx 5 [Page Up]",
         "        [\x19] Dec Time 1 Min    [\x1B] Dec Time 5 Min    To Dec Acx 5 [Page Down]"},
        {7, " Shift: [Insert] Toggle vip  user    [Home] Will send bell to wake user up ;)",
         "        [Delete] Toggle kill user    [End]  Toggle 25/43/50 screen lines mode"},
        {8, " [F1]..[F4] Information  [F5] Help: Alt Keys  [F6] Help: Arrow/PgUp/PgDn Keys",
         " [F7] Help: Ins/Home/Del/End Keys  [F9] About Door  [F10] Removes The Bar"},
        {9, "HELP v1.1 title",
         "KvlKit v2.22 ** DoorKit for Kv-Lantern v1.05 - v1.17 / Build 95.12 (c)1995 Tarvo"},
    };
    for (const Case& c : cases) {
        // Names the page in a failure message, as all pages share the same checks.
        SCOPED_TRACE(c.page);
        kvl::show_bar_page(c.page);
        EXPECT_EQ(door().bar_page, c.page);
        EXPECT_EQ(screen_row(1), padded(c.row1));
        EXPECT_EQ(screen_row(2), padded(c.row2));
        // The highlight state outlives a draw, so a page that left it on would swap the colours of
        // the next one.
        EXPECT_FALSE(door().bar_highlight_state);
    }
    // Page 5's letters between carets are highlighted.
    kvl::show_bar_page(5);
    EXPECT_EQ(attribute_map(1).substr(6, 5), "nhnnn");  // "[C]ha"
    kvl::show_bar_page(9);
    EXPECT_EQ(attribute_map(1).substr(0, 12), "nnnnnhhhhnnn");  // "HELP v1.1 ti"
}

// A caret toggles one shared state that is not reset between the rows or between two calls. In the
// first call the caret before A turns the highlight on, B on row 2 still has it, and the caret
// before C turns it off.
TEST_F(StatusBar, CaretStateCarriesOverFromOneTextToTheNext) {
    kvl::draw_bar("^A", "B^C");
    EXPECT_EQ(attribute_at(1, 1), kHighlight);
    EXPECT_EQ(attribute_at(2, 1), kHighlight);  // the clear runs in the colours in effect
    EXPECT_EQ(attribute_at(1, 2), kHighlight);
    EXPECT_EQ(attribute_at(2, 2), kNormal);
    EXPECT_FALSE(door().bar_highlight_state);
    // A single caret leaves the highlight on after the call, which sets up the next draw.
    kvl::draw_bar("^x", "y");
    EXPECT_TRUE(door().bar_highlight_state);
    kvl::draw_bar("^z", "");
    EXPECT_EQ(attribute_at(1, 1), kNormal);  // the first caret switched back to normal
}

// The second row of page 9 is exactly 80 characters long. Its last one must land in column 80
// without wrapping or scrolling, so text placed on row 3 beforehand has to stay where it was.
TEST_F(StatusBar, EmptyTitleShowsAnEmptyRowAndAFullRowDoesNotSpill) {
    pc::crt::go_to(1, 3);
    pc::crt::write("caller text on row three");
    kvl::show_bar_page(9);
    EXPECT_EQ(screen_row(1), std::string(80, ' '));
    EXPECT_EQ(attribute_map(1), std::string(80, 'n'));
    EXPECT_EQ(char_at(80, 2), 'o');
    EXPECT_EQ(screen_row(3).substr(0, 24), "caller text on row three");
}

TEST_F(StatusBar, MarkersFollowTheFlagsOfTheRecord) {
    DoorDataRecord& r = door_data_record();
    // The value 2 checks that the marker does not depend on the flag being exactly 1.
    r.set_byte(DoorDataRecord::kVipUser, 2);
    r.set_byte(DoorDataRecord::kChatFlag, 1);
    r.set_byte(DoorDataRecord::kKillUser, 1);
    kvl::show_bar_page(1);
    EXPECT_EQ(char_at(78, 1), 0x04);
    // 0x9A is the blink bit 0x80, plus background 1 in the high half, plus colour 10 in the low
    // half.
    EXPECT_EQ(attribute_at(78, 1), 0x9A);  // blinking light green on blue
    EXPECT_EQ(char_at(78, 2), 0x04);
    EXPECT_EQ(attribute_at(78, 2), 0x9C);  // blinking light red on blue
    kvl::show_bar_page(2);
    // Column 78 belongs to different things on different pages: here it is the last digit of the
    // call count 123, which a VIP marker would overwrite.
    EXPECT_EQ(char_at(78, 1), '3');  // no VIP marker on page 2
    // The same cell is the chat box on page 1 and the kill box on page 2.
    EXPECT_EQ(char_at(78, 2), 0x04);
    EXPECT_EQ(attribute_at(78, 2), 0x9C);
    kvl::show_bar_page(3);
    EXPECT_NE(char_at(78, 2), 0x04);
}

// Colours collapse to two shades: bit 3 of the given colour picks white over grey and 128 adds
// blinking. For example 134 is 128 + 6 and shows as 0x87, while 136 is 128 + 8 and shows as 0x8F.
TEST_F(StatusBar, MonochromeShowsGreyAndWhiteOnBlack) {
    door().monochrome_display = true;
    door().bar_background = 0;
    door().bar_normal_colour = 7;
    door().bar_highlight_colour = 15;
    door_data_record().set_flag(DoorDataRecord::kVipUser, true);
    door_data_record().set_flag(DoorDataRecord::kChatFlag, true);
    kvl::show_bar_page(1);
    EXPECT_EQ(attribute_at(1, 1), 0x07);
    EXPECT_EQ(attribute_at(8, 1), 0x0F);
    EXPECT_EQ(attribute_at(78, 1), 0x8F);
    EXPECT_EQ(attribute_at(78, 2), 0x8F);
    struct Case {
        std::uint8_t given, shown;
    };
    for (Case c :
         {Case{0, 0x07}, Case{6, 0x07}, Case{7, 0x07}, Case{8, 0x0F}, Case{14, 0x0F},
          Case{15, 0x0F}, Case{128, 0x87}, Case{134, 0x87}, Case{136, 0x8F}, Case{142, 0x8F}}) {
        // Background 5 is passed on purpose: the expected attributes all have a black background,
        // so it must be ignored here.
        kvl::write_on_bar(c.given, 5, 10, 2, "m");
        EXPECT_EQ(attribute_at(10, 2), c.shown) << int(c.given);
    }
}

TEST_F(StatusBar, WriteOnBarKeepsToTheBarRowsAndTheCallerCursor) {
    kvl::show_bar_page(5);
    pc::crt::go_to(7, 4);
    pc::crt::set_attribute(0x4E);
    // Each pair lies just outside the bar: columns 0 and 81, rows 0 and 3. Page 5 has no
    // exclamation mark of its own, so one found on the screen could only come from these calls.
    for (auto [column, row] : {std::pair{0, 1}, {81, 1}, {5, 0}, {5, 3}}) {
        kvl::write_on_bar(15, 4, column, row, "!");
    }
    for (int y = 1; y <= 25; ++y) EXPECT_EQ(screen_row(y).find('!'), std::string::npos) << y;
    // Only columns 78 to 80 are left, so "de" is dropped and must not wrap to row 3.
    kvl::write_on_bar(14, 4, 78, 2, "abcde");
    EXPECT_EQ(screen_row(2).substr(77), "abc");
    EXPECT_EQ(char_at(1, 3), ' ');
    EXPECT_EQ(attribute_at(78, 2), 0x4E);
    // The position is relative to the window, so row 4 here is screen row 6.
    EXPECT_EQ(pc::crt::where_x(), 7);
    EXPECT_EQ(pc::crt::where_y(), 4);
    EXPECT_EQ(pc::crt::attribute(), 0x4E);
    // Colour 20 is 16 + 4: colour 4 with blinking, on background 2, gives 0x80 + 0x20 + 0x04 =
    // 0xA4.
    kvl::write_on_bar(20, 2, 1, 1, "b");  // 16 and more blink
    EXPECT_EQ(attribute_at(1, 1), 0xA4);
}

TEST_F(StatusBar, TheCursorKeepsItsScreenPlaceWhenTheBarComesAndGoes) {
    pc::crt::go_to(5, 10);
    pc::crt::set_attribute(0x02);
    kvl::show_bar_page(1);
    EXPECT_EQ(pc::crt::where_x(), 5);
    EXPECT_EQ(pc::crt::where_y(), 8);  // screen row 10 in the window below the bar
    EXPECT_EQ(pc::crt::attribute(), 0x02);
    kvl::show_bar_page(10);
    EXPECT_FALSE(door().bar_shown);
    // Removing the bar keeps the number of the last page drawn, so bar_shown must be read to know
    // whether it is visible.
    EXPECT_EQ(door().bar_page, 1);
    EXPECT_EQ(pc::crt::where_y(), 10);
    EXPECT_EQ(pc::crt::window_top(), 1);
    EXPECT_EQ(screen_row(1), std::string(80, ' '));
    EXPECT_EQ(attribute_at(1, 1), 0x02);  // cleared in the attribute in effect

    // A cursor on the bar rows lands at the window's top-left.
    pc::crt::go_to(9, 2);
    kvl::show_bar_page(1);
    EXPECT_EQ(pc::crt::where_x(), 1);
    EXPECT_EQ(pc::crt::where_y(), 1);
}

TEST_F(StatusBar, RemovedBarGivesTheCallerRowsOneAndTwoUntilItComesBack) {
    kvl::show_bar_page(1);
    kvl::show_bar_page(10);
    kvl::show_bar_page(10);  // a second removal does nothing
    EXPECT_EQ(screen_row(1), std::string(80, ' '));
    pc::crt::go_to(1, 1);
    kvl::render_text("caller on top\r\nsecond");
    EXPECT_EQ(screen_row(1).substr(0, 13), "caller on top");
    EXPECT_EQ(screen_row(2).substr(0, 6), "second");
    // Drawing a page again takes rows 1 and 2 back and replaces the caller's text there.
    kvl::show_bar_page(2);
    EXPECT_EQ(screen_row(1).substr(0, 16), " Cnf [123456789]");
    EXPECT_EQ(screen_row(2).substr(0, 16), " Acx [-REMOVED-]");
    // Numbers outside 1 to 10 must leave both the page and its visibility unchanged.
    for (int n : {0, 11, -1}) kvl::show_bar_page(n);
    EXPECT_EQ(door().bar_page, 2);
    EXPECT_TRUE(door().bar_shown);
}

TEST_F(StatusBar, LiveBoxesWriteOnlyOnTheirPage) {
    // With the clock at the starting hour no time has been used, so the minutes left equal the
    // limit of 45.
    door().time_accounting = true;
    door().time_limit = 45;
    door().start_hour = 8;  // the machine's clock starts at 08:00
    door_data_record().set_u16(DoorDataRecord::kAccessLevel, 7);
    door_data_record().set_flag(DoorDataRecord::kVipUser, true);
    door_data_record().set_flag(DoorDataRecord::kKillUser, true);

    kvl::show_bar_page(1);
    // Taken with the kill flag set: its marker shares a cell with page 1's chat box, so a missing
    // page check would change row 2.
    const std::string row1 = screen_row(1), row2 = screen_row(2);
    kvl::show_minutes_left_box();
    kvl::show_access_level_box();
    kvl::show_kill_marker();
    EXPECT_EQ(screen_row(1), row1);  // page 1 has none of these boxes
    EXPECT_EQ(screen_row(2), row2);
    door_data_record().set_flag(DoorDataRecord::kVipUser, false);
    kvl::show_vip_marker();
    EXPECT_EQ(char_at(78, 1), ' ');
    EXPECT_EQ(attribute_at(78, 1), kNormal);

    kvl::show_bar_page(2);
    // Drawing page 2 leaves the minutes box blank until show_minutes_left_box fills it.
    EXPECT_EQ(screen_row(2).substr(17, 9), "Min [   ]");
    kvl::show_minutes_left_box();
    kvl::show_access_level_box();
    EXPECT_EQ(screen_row(2).substr(17, 9), "Min [ 45]");
    EXPECT_EQ(attribute_at(23, 2), kHighlight);
    EXPECT_EQ(screen_row(1).substr(17, 9), "Acx [  7]");
    door_data_record().set_flag(DoorDataRecord::kKillUser, false);
    kvl::show_kill_marker();
    EXPECT_EQ(char_at(78, 2), ' ');

    kvl::show_bar_page(10);
    // bar_page is still 2 after the removal, so the box must also respect bar_shown. The new limit
    // would make a stray write visible as 99.
    door().time_limit = 99;
    kvl::show_minutes_left_box();
    EXPECT_EQ(screen_row(2), std::string(80, ' '));
}

}  // namespace
