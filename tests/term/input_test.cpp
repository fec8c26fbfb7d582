/*
 * Tests key reading from the local keyboard and the caller's line, line editing, and the watch
 * that get_key keeps while it waits. Keys and received bytes are queued beforehand or delivered by
 * a KeyAt at a set moment of the emulated clock. A wait that ends the call runs inside
 * run_program, which returns the exit code. Booting resets the door state, so door settings are
 * made after it and before the wait.
 */
#include "term/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "term/term_fixture.h"

namespace kvl::test {
namespace {

// ESC[s saves the cursor, ESC[1A goes up a row and ESC[80D to its left edge; after the text and
// the bell, ESC[u puts the cursor back. The warning therefore covers the line above the prompt,
// not the prompt.
const std::string kWarning = "\x1b[s\x1b[1A\x1b[80DHit me! (Within 2 min. pleas...)\a\x1b[u";
const std::string kInactiveEnd = "\r\nUser got lame (fingers)... Hanging upp phone!\a\r\n";

struct ScanCase {
    std::uint8_t scan;
    std::uint8_t key;
};

TEST(ExtendedScanTest, MapsScanCodesIntoKeyValues) {
    // Two offsets are at work: 35 + 128 gives 163, while 128, 137 and 140 gain only 6, so 137
    // becomes 143. Codes outside the mapped ranges, such as 14, 141 or 0, come back unchanged.
    const ScanCase cases[] = {
        {35, 163}, {59, 187},  {68, 196},  {72, 200},  {77, 205},  {79, 207}, {127, 255}, {15, 143},
        {16, 144}, {25, 153},  {30, 158},  {38, 166},  {44, 172},  {50, 178}, {71, 199},  {73, 201},
        {75, 203}, {128, 134}, {137, 143}, {140, 146}, {148, 148}, {20, 148}, {1, 1},     {14, 14},
        {26, 26},  {29, 29},   {39, 39},   {43, 43},   {51, 51},   {58, 58},  {69, 69},   {70, 70},
        {74, 74},  {76, 76},   {78, 78},   {141, 141}, {255, 255}, {0, 0},
    };
    for (const ScanCase& c : cases) EXPECT_EQ(map_extended_scan(c.scan), c.key) << int(c.scan);
}

class InputTest : public TermTest {
  protected:
    static std::int64_t seconds_since(std::int64_t start_us) {
        return (pc::clock::now_us() - start_us) / kSecond;
    }
};

TEST_F(InputTest, ReadLocalKeySetsTheExtendedKeyFlag) {
    type_text("a");
    press_extended(35);   // Alt-H
    press_key(0xE0, 72);  // the grey Up key
    // Character 3 comes with a nonzero scan code yet is read as a plain key: the character
    // decides, not the scan code. The grey key's 0xE0 counts as extended, giving 72 + 128 = 200.
    press_key(3, 0x46);   // Ctrl-Break
    EXPECT_EQ(read_local_key(), 'a');
    EXPECT_FALSE(extended_key_flag);
    EXPECT_EQ(read_local_key(), 163);
    EXPECT_TRUE(extended_key_flag);
    EXPECT_EQ(read_local_key(), 200);
    EXPECT_TRUE(extended_key_flag);
    EXPECT_EQ(read_local_key(), 3);
    EXPECT_FALSE(extended_key_flag);
}

struct LineCase {
    std::string keys;
    std::uint8_t max;
    std::string text;
    bool escaped;
    std::string echo;
};

TEST_F(InputTest, ReadLineEditsTheText) {
    // A full line refuses further characters without echo. With a maximum of 4, the e of abcde is
    // lost, two backspaces take d and c, and xy makes abxy. Backspace on an empty line echoes
    // nothing, and Escape empties the text but still ends the line.
    const LineCase cases[] = {
        {"abcd\r", 4, "abcd", false, "abcd\r\n"},
        {"abcde\r", 4, "abcd", false, "abcd\r\n"},
        {"ab\bc\r", 4, "ac", false, "ab\b \bc\r\n"},
        {"\b\b\r", 4, "", false, "\r\n"},
        {"abcde\b\bxy\r", 4, "abxy", false, "abcd\b \b\b \bxy\r\n"},
        {"ab\x1b", 4, "", true, "ab\r\n"},
        {"\x1b", 4, "", true, "\r\n"},
        {"\x01\x7f\xe9\r", 4, "\x01\x7f\xe9", false, "\x01\x7f\xe9\r\n"},
        {"a\r", 0, "", false, "\r\n"},
        {"|07\r", 4, "|07", false, "|07\r\n"},
    };
    for (const LineCase& c : cases) {
        String text = "old";
        type_text(c.keys);
        CallerCapture capture(true);
        read_line(text, c.max, true);
        EXPECT_EQ(text.view(), c.text) << c.keys;
        EXPECT_EQ(line_escaped_flag, c.escaped) << c.keys;
        EXPECT_EQ(capture.bytes(), c.echo) << c.keys;
    }
}

TEST_F(InputTest, ReadLineShowsAndCutsTheTextToEdit) {
    // With false as the third argument the old text is kept but first cut to the maximum: hello
    // becomes hel, the backspace leaves he, and the typed character is then added.
    String text = "hello";
    type_text("\b!\r");
    CallerCapture capture(true);
    read_line(text, 3, false);
    EXPECT_EQ(text.view(), "he!");
    EXPECT_EQ(capture.bytes(), "hel\b \b!\r\n");
}

TEST_F(InputTest, ReadLineStoresUnusedExtendedKeys) {
    ShortString<4> text;
    press_extended(72);  // Up
    type_text("\r");
    read_line(text, 4, true);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0], 200);
}

TEST_F(InputTest, KeySourceFlagTellsTheCallerFromTheSysop) {
    go_remote();
    fake_line().incoming = {0, 'c'};  // a zero byte from the caller is dropped
    EXPECT_EQ(get_key(), 'c');
    EXPECT_TRUE(key_source_flag);
    type_text("s");
    EXPECT_EQ(get_key(), 's');
    EXPECT_FALSE(key_source_flag);
    press_extended(30);  // Alt-A, left alone by the hot keys
    EXPECT_EQ(get_key(), 158);
    EXPECT_FALSE(key_source_flag);
    EXPECT_TRUE(extended_key_flag);
}

TEST_F(InputTest, LocalModeNeverPollsThePort) {
    install_fake_port();
    door().local_mode = true;
    // A lost carrier under watch would end a remote wait, and x would be a key; local mode must
    // look at neither.
    door().carrier_watch = true;
    fake_line().carrier = false;
    fake_line().incoming = {'x'};
    type_text("k");
    EXPECT_EQ(get_key(), 'k');
    EXPECT_EQ(fake_line().rx_polls, 0);
    EXPECT_EQ(fake_line().incoming.size(), 1u);
}

TEST_F(InputTest, IdleCallerIsWarnedAfter180SecondsAndDroppedAfter300) {
    CallerCapture capture(false);
    const std::int64_t start = pc::clock::now_us();
    const int code = run_program([] { get_key(); });
    EXPECT_EQ(code, kExitInactive);
    EXPECT_EQ(seconds_since(start), 300);
    EXPECT_EQ(capture.bytes(), kWarning + kInactiveEnd);
    EXPECT_NE(screen_text().find("User got lame (fingers)... Hanging upp phone!"),
              std::string::npos);
    EXPECT_NE(screen_text().find("Exit code: 98"), std::string::npos);
}

TEST_F(InputTest, WarningOverwritesTheLineAboveAndKeepsTheCursor) {
    write_line("first line of text");
    write_text("prompt> ");
    // At 200 s the warning is already out. The prompt is 8 characters long, so a restored cursor
    // stands in column 9 of row 2.
    KeyAt key(pc::clock::now_us() + 200 * kSecond, 'k');
    EXPECT_EQ(get_key(), 'k');
    EXPECT_EQ(screen_row(1).substr(0, 32), "Hit me! (Within 2 min. pleas...)");
    EXPECT_EQ(screen_row(2).substr(0, 8), "prompt> ");
    EXPECT_EQ(pc::crt::where_x(), 9);
    EXPECT_EQ(pc::crt::where_y(), 2);
}

struct KeyTimeCase {
    int at_seconds;
    bool from_caller;
    bool warned;
};

TEST_F(InputTest, AKeyBeforeTheHangUpIsReturnedAndTheNextWaitStartsAfresh) {
    const KeyTimeCase cases[] = {
        {10, false, false}, {179, false, false}, {181, false, true},
        {299, false, true}, {250, true, true},
    };
    for (const KeyTimeCase& c : cases) {
        boot();
        if (c.from_caller) go_remote();
        CallerCapture capture(true);
        const std::int64_t start = pc::clock::now_us();
        std::int64_t returned_at = 0;
        const int code = run_program([&] {
            KeyAt key(start + c.at_seconds * kSecond, 'k', c.from_caller);
            EXPECT_EQ(get_key(), 'k');
            returned_at = pc::clock::now_us();
            get_key();
        });
        EXPECT_EQ(code, kExitInactive) << c.at_seconds;
        EXPECT_EQ((returned_at - start) / kSecond, c.at_seconds);
        // The second wait runs its full 300 s from the key: a key at 181 s ends the call at 481 s,
        // with one warning from each wait.
        EXPECT_EQ(seconds_since(start), c.at_seconds + 300) << c.at_seconds;
        const std::string expected = (c.warned ? kWarning : "") + kWarning + kInactiveEnd;
        EXPECT_EQ(capture.bytes(), expected) << c.at_seconds;
        if (c.from_caller) {
            EXPECT_EQ(fake_line().sent, expected);
        }
    }
}

TEST_F(InputTest, AHotKeyRestartsTheInactivityTimer) {
    for (int at : {170, 200}) {
        boot();
        CallerCapture capture(true);
        const std::int64_t start = pc::clock::now_us();
        const int code = run_program([&] {
            // F1 is handled inside the wait, so get_key does not return for it but counts from
            // zero again. At 170 s no warning has gone out yet and one follows; at 200 s there are
            // two in all, and the end comes at 500 s.
            KeyAt f1(start + at * kSecond, 0, false, 59);
            get_key();
        });
        EXPECT_EQ(code, kExitInactive);
        EXPECT_EQ(seconds_since(start), at + 300) << at;
        EXPECT_EQ(capture.bytes(), (at > 180 ? kWarning : "") + kWarning + kInactiveEnd) << at;
    }
}

TEST_F(InputTest, NoTimeLeftEndsTheNextWaitAtOnce) {
    door().time_accounting = true;
    door().time_limit = 0;
    door().start_hour = 8;
    door().start_minute = 0;
    // The key is queued before the wait and still there after it: the time limit is checked before
    // a key is taken.
    type_text("k");
    CallerCapture capture(true);
    const int code = run_program([] { get_key(); });
    EXPECT_EQ(code, kExitTimeUp);
    EXPECT_EQ(capture.bytes(), "\r\nTimes up 4 today... Hanging upp phone!\a\r\n");
    EXPECT_TRUE(pc::keyboard::pending());
    EXPECT_NE(screen_text().find("Exit code: 97"), std::string::npos);
}

TEST_F(InputTest, TimeRunningOutDuringAWaitDoesNotEndIt) {
    door().time_accounting = true;
    door().time_limit = 1;
    door().start_hour = 8;
    door().start_minute = 0;
    // The one-minute limit passes long before the key at 150 s, yet that wait goes on. The limit
    // is tested as a wait begins, so the next call ends although j is ready.
    KeyAt key(pc::clock::now_us() + 150 * kSecond, 'k');
    EXPECT_EQ(get_key(), 'k');
    EXPECT_LE(time_left(), 0);
    type_text("j");
    EXPECT_EQ(run_program([] { get_key(); }), kExitTimeUp);
}

TEST_F(InputTest, LostCarrierEndsTheWaitWithoutTellingTheCaller) {
    go_remote();
    door().carrier_watch = true;
    fake_line().carrier = false;
    const int code = run_program([] { get_key(); });
    EXPECT_EQ(code, kExitCarrierLost);
    EXPECT_EQ(fake_line().sent, "");
    EXPECT_NE(screen_text().find("No carrier or carrier lost..."), std::string::npos);
    EXPECT_NE(screen_text().find("Error code: 99"), std::string::npos);
}

TEST_F(InputTest, CarrierPresentKeepsWaiting) {
    go_remote();
    door().carrier_watch = true;
    fake_line().incoming = {'x'};
    EXPECT_EQ(get_key(), 'x');
}

TEST_F(InputTest, ReceiveByteDiscardsTheRestAfterALineError) {
    go_remote();
    fake_line().incoming = {'a', 'b', 'c'};
    std::uint8_t key = 0;
    receive_byte(key);
    EXPECT_EQ(key, 'a');
    EXPECT_EQ(fake_line().flushes, 0);
    // get_char copies this into comm_status. The byte read with the error is still handed over,
    // but the flush then drops c.
    fake_line().status_after_get = kOverrun;
    receive_byte(key);
    EXPECT_EQ(key, 'b');
    EXPECT_EQ(fake_line().flushes, 1);
    EXPECT_TRUE(fake_line().incoming.empty());
}

TEST_F(InputTest, FlushInputDropsLocalKeysAndReceivedBytes) {
    go_remote();
    type_text("abc");
    press_extended(35);
    fake_line().incoming = {'x', 'y'};
    flush_input();
    EXPECT_FALSE(pc::keyboard::pending());
    EXPECT_TRUE(fake_line().incoming.empty());
}

TEST_F(InputTest, MinutesLeftFollowOnTheStatusBar) {
    door().time_accounting = true;
    door().time_limit = 10;
    door().start_hour = 8;
    door().start_minute = 0;
    door().bar_shown = true;
    door().bar_page = 2;
    pc::crt::go_to(5, 10);
    // After 61 s of ten minutes the field shows 9. Redrawing the bar must leave the cursor at
    // column 5, row 10.
    KeyAt key(pc::clock::now_us() + 61 * kSecond, 'k');
    EXPECT_EQ(get_key(), 'k');
    EXPECT_EQ(screen_row(2).substr(22, 3), "  9");
    EXPECT_EQ(pc::crt::where_x(), 5);
    EXPECT_EQ(pc::crt::where_y(), 10);
}

}  // namespace
}  // namespace kvl::test
