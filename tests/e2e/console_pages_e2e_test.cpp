// The sysop's status bar pages and flag keys on the local screen, with a
// caller on a TCP line: the bar rows are read in tmux, the caller's side
// through libvterm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/tcp_caller.h"
#include "support/tmux_session.h"

namespace {

using kvl::test::TcpCaller;
using kvl::test::TmuxSession;
using namespace std::chrono_literals;

using kvl::test::kPrompt;
// How tmux shows the PC's diamond and arrows.
constexpr const char* kDiamond = "\u2666";
// These stand for themselves in the F6 help rows and are compared byte for byte with what tmux
// captures.
constexpr const char* kUp = "\u2191";
constexpr const char* kDown = "\u2193";
constexpr const char* kRight = "\u2192";
constexpr const char* kLeft = "\u2190";

// Cuts or pads to exactly width, as a box on the bar does: "Remote Caller" has 13 characters and
// gets 17 spaces in a box of 30. The width counts bytes, so it equals columns only for plain ASCII
// text.
std::string text(const std::string& s, std::size_t width) {
    std::string out = s.substr(0, width);
    out.resize(width, ' ');
    return out;
}
// Right-aligns the value: 55 in width 3 gives one space and 55. The width is a minimum, so a
// longer number is not cut and would push the rest of the expected row to the right.
std::string number(long value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%*ld", width, value);
    return buf;
}
// For a string of spaces only, or an empty one, find_last_not_of gives npos; adding 1 wraps to 0
// and the whole string is erased.
std::string trimmed(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// The caller's record, as the bar should show it.
struct Caller {
    // The same object fills the record and builds the expected rows, so a value is changed in one
    // place. Neighbouring boxes hold different numbers, which makes a swapped pair show up.
    std::string user = "Remote Caller", second = "Second Alias", comment = "Likes ANSI art";
    int access = 55, uploads = 12, posted = 7, calls = 321, downloads = 34, received = 9;
    // The bar shows bytes in whole millions, rounded down: these two appear as 2 and 12.
    long upload_bytes = 2'500'000, download_bytes = 12'345'678;
    long upload_week = 1000, upload_month = 20000, byte_credit = 300000;
    // The negative credit checks that the sign is shown, within the 11 columns of its box.
    long download_week = 4000, download_month = 50000, file_credit = -5;
    long baud = 38400, lock_rate = 57600;
    int top_ul = 1650, top_dl = 3200;
    std::string last_date = "12-20-95", first_date = "01-02-94", last_time = "23:59",
                birth_date = "07-04-70";

    // The result begins with a space because start() appends it to an option list. Texts that
    // contain spaces are quoted; dates and times need no quotes. The chat flag is set here for the
    // diamond expected on page 1.
    std::string fields() const {
        return " --user-name='" + user + "' --second-user-name='" + second + "' --comment='" +
               comment + "' --access-level=" + std::to_string(access) +
               " --uploads=" + std::to_string(uploads) + " --posted=" + std::to_string(posted) +
               " --calls=" + std::to_string(calls) + " --downloads=" + std::to_string(downloads) +
               " --received=" + std::to_string(received) +
               " --upload-bytes=" + std::to_string(upload_bytes) +
               " --download-bytes=" + std::to_string(download_bytes) +
               " --upload-week=" + std::to_string(upload_week) +
               " --upload-month=" + std::to_string(upload_month) +
               " --byte-credit=" + std::to_string(byte_credit) +
               " --download-week=" + std::to_string(download_week) +
               " --download-month=" + std::to_string(download_month) +
               " --file-credit=" + std::to_string(file_credit) + " --baud=" + std::to_string(baud) +
               " --lock-rate=" + std::to_string(lock_rate) +
               " --top-upload-cps=" + std::to_string(top_ul) +
               " --top-download-cps=" + std::to_string(top_dl) + " --last-date=" + last_date +
               " --first-date=" + first_date + " --last-time=" + last_time +
               " --birth-date=" + birth_date + " --chat=1";
    }
};

// A key and the two bar rows it should bring up, kept untrimmed; wait_bar() removes trailing
// spaces when it compares.
struct Page {
    const char* key;
    std::string row1, row2;
};

// The order is that of the keys, and the test below takes element 1 as the F2 page, so a new page
// must not go in front of it. The Min box is blank because no time key has been pressed yet, and
// the Vip and Kill User boxes because the record sets neither flag. F10 is left out, as it shows
// no page.
std::vector<Page> expected_pages(const Caller& c) {
    return {
        {"F1", " User [" + text(c.user, 30) + "][" + text(c.second, 30) + "]  Vip [ ]",
         // The chat flag is set: its marker shows.
         " Comment [" + text(c.comment, 45) + "]  Help F5-F8   Chat [" + kDiamond + "]"},
        {"F2",
         " Cnf [123456789] Acx [" + number(c.access, 3) + "] UL(#/Mb) [" + number(c.uploads, 5) +
             "/" + number(c.upload_bytes / 1'000'000, 5) + "] Posted  [" + number(c.posted, 5) +
             "] Calls [" + number(c.calls, 5) + "]",
         " Acx [-REMOVED-] Min [   ] DL(#/Mb) [" + number(c.downloads, 5) + "/" +
             number(c.download_bytes / 1'000'000, 5) + "] Recived [" + number(c.received, 5) +
             "] Kill User [ ]"},
        {"F3",
         " UL Week [" + number(c.upload_week, 11) + "]      UL Month [" +
             number(c.upload_month, 11) + "]      Byte Cred [" + number(c.byte_credit, 11) + "]",
         " DL Week [" + number(c.download_week, 11) + "]      DL Month [" +
             number(c.download_month, 11) + "]      File Cred [" + number(c.file_credit, 11) + "]"},
        {"F4",
         " Baud Rate [" + number(c.baud, 5) + "] Top UL CPS [" + number(c.top_ul, 4) +
             "] Last Date [" + c.last_date + "] First Date [" + c.first_date + "]",
         " Lock Rate [" + number(c.lock_rate, 5) + "] Top DL CPS [" + number(c.top_dl, 4) +
             "] Last Time [" + c.last_time + "] Birth Date [" + c.birth_date + "]"},
        {"F5", " Alt: [C]hat    Send [G]arbage    [H]ang Up    [Q]uit Door    Clean [S]creen",
         "      [F1]..[F10] Toggle Conference Flags      [T]ype File    [Z]end File"},
        {"F6",
         std::string(" Shift: [") + kUp + "] Inc Time 1 Min    [" + kRight +
             "] Inc Time 5 Min    To Inc Acx 5 [Page Up]",
         std::string("        [") + kDown + "] Dec Time 1 Min    [" + kLeft +
             "] Dec Time 5 Min    To Dec Acx 5 [Page Down]"},
        {"F7", " Shift: [Insert] Toggle vip  user    [Home] Will send bell to wake user up ;)",
         "        [Delete] Toggle kill user    [End]  Toggle 25/43/50 screen lines mode"},
        {"F8", " [F1]..[F4] Information  [F5] Help: Alt Keys  [F6] Help: Arrow/PgUp/PgDn Keys",
         " [F7] Help: Ins/Home/Del/End Keys  [F9] About Door  [F10] Removes The Bar"},
        {"F9",
         // The door's title, centred on the row.
         std::string(29, ' ') + "HELP v1.1 (c)1995 Tarvo",
         "KvlKit v2.22 ** DoorKit for Kv-Lantern v1.05 - v1.17 / Build 95.12 (c)1995 Tarvo"},
    };
}

// A test calls start() once, sends the sysop's keys through door_ and the caller's through
// caller_, and finishes with leave(). Only after that does it read the record, which the door
// updates with the changes made during the call.
class ConsolePages : public kvl::test::DoorFixture {
  protected:
    ConsolePages() : DoorFixture("cp") {}
    std::string door_file() const { return bbs_.door_file(); }

    // Starts the door for a remote caller on COM1 and connects the caller.
    void start(const std::string& fields) {
        // The record must be complete before the door is started on the next line. The extra
        // fields follow the basic ones and may be empty.
        nodefile("write door " + door_file() + " --local=0 --port=1 --ansi=1 --time=30" + fields);
        const int port = start_listening(door("-N1"));
        ASSERT_TRUE(caller_.connect_to(port, 10s, [&] { return door_->running(); }))
            << door_->capture();
        ASSERT_TRUE(caller_.wait_for(kPrompt, 15s)) << caller_.screen();
        // Both ends must show the prompt: the caller's copy proves the line works, the local one
        // that the sysop's screen is ready for keys.
        ASSERT_TRUE(door_->wait_for(kPrompt, 15s)) << door_->capture();
    }
    std::string bar_row(int row) const { return door_->row(row); }
    // Waits until the bar's two rows are the given texts.
    bool wait_bar(const std::string& row1, const std::string& row2,
                  std::chrono::milliseconds timeout = 10s) const {
        // Both rows have to match in the same poll, so a page that is only half drawn keeps the
        // wait going. Only the expected side is trimmed.
        return kvl::test::wait_until(
            [&] { return bar_row(1) == trimmed(row1) && bar_row(2) == trimmed(row2); }, timeout);
    }
    std::string show_record() const { return bbs_.shown_door_record(); }
    std::string record_field(const std::string& label) const {
        return bbs_.door_record_field(label);
    }
    // Leaves through the caller's RETURN at the menu.
    void leave() {
        // The menu prompt must be up and its line empty, otherwise RETURN would answer something
        // else and the door would not end with 0.
        caller_.type("\r");
        ASSERT_EQ(door_->wait_exit(15s), 0) << door_->capture();
    }

    TcpCaller caller_;
};

// One call goes through three stages that build on each other: every page in turn, the boxes of
// page 2 under the change keys, and the screen without the bar. The last stage ends with the
// access level that the second one left.
TEST_F(ConsolePages, FunctionKeysDrawEachPageAndF10GivesTheRowsBack) {
    const Caller c;
    start(c.fields());
    for (const Page& p : expected_pages(c)) {
        door_->send_keys(p.key);
        EXPECT_TRUE(wait_bar(p.row1, p.row2))
            << p.key << ":\n[" << bar_row(1) << "]\n[" << bar_row(2) << "]\nexpected\n["
            << trimmed(p.row1) << "]\n[" << trimmed(p.row2) << "]";
    }

    // Page 2's live boxes follow the time and access keys.
    door_->send_keys("F2");
    // The loop ended on F9, so page 2 is brought back and checked first: access 55 and blank
    // minutes are where the steps below start.
    ASSERT_TRUE(wait_bar(expected_pages(c)[1].row1, expected_pages(c)[1].row2));
    // The steps add up, so their order matters: access goes 55, 60, 55, 50 and the time 30, 31,
    // 36, 31, 30. The minutes stay blank after the first step because it changes the access level
    // only.
    const struct {
        const char* key;
        const char* access_box;
        const char* minutes_box;
    } live[] = {
        {"S-PPage", "Acx [ 60]", "Min [   ]"}, {"S-Up", "Acx [ 60]", "Min [ 31]"},
        {"S-Right", "Acx [ 60]", "Min [ 36]"}, {"S-NPage", "Acx [ 55]", "Min [ 36]"},
        {"S-NPage", "Acx [ 50]", "Min [ 36]"}, {"S-Left", "Acx [ 50]", "Min [ 31]"},
        {"S-Down", "Acx [ 50]", "Min [ 30]"},
    };
    for (const auto& step : live) {
        door_->send_keys(step.key);
        // The result of the wait is not used: the two checks after it look again, and so tell
        // which of the boxes is wrong.
        kvl::test::wait_until([&] {
            return bar_row(1).find(step.access_box) != std::string::npos &&
                   bar_row(2).find(step.minutes_box) != std::string::npos;
        });
        EXPECT_NE(bar_row(1).find(step.access_box), std::string::npos)
            << step.key << ": " << bar_row(1);
        EXPECT_NE(bar_row(2).find(step.minutes_box), std::string::npos)
            << step.key << ": " << bar_row(2);
    }

    // Without the bar the caller's output starts on row 1 of the local screen.
    door_->send_keys("F10");
    // With the bar gone and nothing printed since, both rows are empty. Waiting for that keeps the
    // caller's command from being drawn while the bar is still there.
    ASSERT_TRUE(wait_bar("", "")) << door_->capture();
    caller_.type("D\r");
    ASSERT_TRUE(caller_.wait_for("RETURN", 15s)) << caller_.screen();
    ASSERT_TRUE(door_->wait_for("Download file(s)", 15s)) << door_->capture();
    const std::string screen = caller_.screen();
    // The caller's screen is one string with rows parted by newlines. Row 1 ends at the first
    // newline and row 2 lies between the first and the second; a blank row 1 puts first_end at 0
    // and still works.
    const std::size_t first_end = screen.find('\n');
    const std::string caller_row1 = screen.substr(0, first_end);
    const std::string caller_row2 =
        screen.substr(first_end + 1, screen.find('\n', first_end + 1) - first_end - 1);
    // This guards the comparison below: with the title known to be on the caller's row 2, two
    // blank screens cannot pass as equal.
    ASSERT_NE(caller_row2.find("Download file(s)"), std::string::npos) << screen;
    // Equal rows at equal positions show that the local screen is not shifted down by the two rows
    // of the bar.
    EXPECT_EQ(bar_row(1), caller_row1) << door_->capture();
    EXPECT_EQ(bar_row(2), caller_row2) << door_->capture();
    // This RETURN only leaves the file list; the one in leave() ends the call, so the prompt has
    // to be back first.
    caller_.type("\r");
    ASSERT_TRUE(caller_.wait_for(kPrompt, 15s)) << caller_.screen();
    leave();
    // The access level changed by the keys went back to the BBS.
    EXPECT_EQ(record_field("Access level"), "50") << show_record();
}

TEST_F(ConsolePages, ShiftHomeRingsTheCallersBell) {
    start("");
    // The menu's bytes are dropped first, or they would satisfy the wait for one byte before the
    // bell has come.
    caller_.clear_received();
    door_->send_keys("S-Home");
    ASSERT_TRUE(caller_.wait_bytes(1, 10s));
    // A bell draws nothing on the screen, so it is looked for in the raw bytes.
    EXPECT_NE(caller_.received().find('\x07'), std::string::npos);
    leave();
}

// Each press flips a flag that starts off, so an odd number of presses means set and an even
// number means clear.
struct FlagCase {
    int vip_presses, kill_presses;
    bool vip, kill;
};
// In test messages: which case, not its bytes.
void PrintTo(const FlagCase& c, std::ostream* os) {
    *os << "VIP " << c.vip_presses << ", kill " << c.kill_presses;
}

// ConsolePages already brings in the gtest base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class ConsoleFlags : public ConsolePages, public ::testing::WithParamInterface<FlagCase> {};

// The markers are checked after every press and the record once at the end, so a flag that is
// drawn but not written back fails as well.
TEST_P(ConsoleFlags, ShiftInsAndDelToggleMarkersAndRecord) {
    const FlagCase& f = GetParam();
    start("");
    // Page 1 is up at start: the VIP marker follows each press.
    for (int i = 0; i < f.vip_presses; ++i) {
        // Counting from 0, an even i is a press that sets the flag. Waiting for the marker before
        // the next press makes each of two toggles visible, not only their sum.
        door_->send_keys("S-IC");
        const std::string want = std::string("Vip [") + (i % 2 == 0 ? kDiamond : " ") + "]";
        kvl::test::wait_until([&] { return bar_row(1).ends_with(want); });
        EXPECT_TRUE(bar_row(1).ends_with(want)) << bar_row(1);
    }
    // The kill marker is on page 2, so the page is changed before the first Shift-Delete.
    door_->send_keys("F2");
    ASSERT_TRUE(door_->wait_for("Kill User [", 10s)) << door_->capture();
    for (int i = 0; i < f.kill_presses; ++i) {
        door_->send_keys("S-DC");
        // Each toggle sweeps the speaker for about two seconds.
        const std::string want = std::string("Kill User [") + (i % 2 == 0 ? kDiamond : " ") + "]";
        kvl::test::wait_until([&] { return bar_row(2).ends_with(want); }, 15s);
        EXPECT_TRUE(bar_row(2).ends_with(want)) << bar_row(2);
    }
    leave();
    // Two presses on Shift-Insert must leave "no" here, as if the key had never been used.
    EXPECT_EQ(record_field("VIP user"), f.vip ? "yes" : "no") << show_record();
    EXPECT_EQ(record_field("Kill user"), f.kill ? "yes" : "no") << show_record();
}

// The first two cases set one flag alone and show that the other stays clear; the last two press
// one key twice while the other flag is set once.
INSTANTIATE_TEST_SUITE_P(Presses, ConsoleFlags,
                         ::testing::Values(FlagCase{1, 0, true, false}, FlagCase{0, 1, false, true},
                                           FlagCase{2, 1, false, true},
                                           FlagCase{1, 2, true, false}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ, so both counts go in: two and one give Vip2Kill1.
                             return "Vip" + std::to_string(info.param.vip_presses) + "Kill" +
                                    std::to_string(info.param.kill_presses);
                         });

}  // namespace
