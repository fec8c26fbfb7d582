// The sysop's console on the real binary in a terminal, local mode: the
// status bar, the hot keys, typing a file, and the two ways of ending a call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/door_fixture.h"
#include "support/door_texts.h"

namespace {

using kvl::test::TmuxSession;
using namespace std::chrono_literals;

using kvl::test::kPrompt;

// Each test works on its own TmuxSession: start() runs the door, the test waits for the menu
// prompt so that no key is sent too early, then sends keys and ends with wait_exit(), whose code
// tells how the call ended: 0 for RETURN at the menu, 1 for Alt-Q, 96 for Alt-H and 97 for time
// run out.
class ConsoleLocal : public kvl::test::DoorFixture {
  protected:
    // Short: the BBS directory and the names typed at the prompt have 79 characters at most.
    ConsoleLocal() : DoorFixture("c", false) {}
    // Only the records are written here and no door is started, so a test can still add files or
    // change a field before it calls start().
    void prepare() override {
        nodefile("write config " + bbs_.config_file() +
                 " --sysop-name='Sysop Sam' --display-path=" + bbs_.dir().string() + "/");
        // The tests count on these numbers: access 20 and time 30 are where the sysop's keys start
        // from, and a screen of 3 lines makes a four-line file stop for More.
        nodefile("write door " + door_file() +
                 " --user-name='Dora Caller' --comment='testing the bar' --access-level=20"
                 " --screen-lines=3 --time=30 --local=1");
    }

    std::string door_file() const { return bbs_.door_file(); }
    std::string shown_record() const { return bbs_.shown_door_record(); }
    TmuxSession start(const std::string& switches = "-N1") const {
        return TmuxSession(door(switches), bbs_.environment());
    }

    // The BIOS buffer holds 15 keys: type as a person would, a few at a time.
    static void type_slowly(TmuxSession& s, const std::string& text) {
        // Eight keys at a time stay below the 15 the buffer holds, and the pause lets the door
        // take them before the next group. A text of 20 characters goes out as 8, 8 and 4; an
        // empty one sends nothing.
        for (std::size_t i = 0; i < text.size(); i += 8) {
            s.send_text(text.substr(i, 8));
            std::this_thread::sleep_for(50ms);
        }
    }
};

TEST_F(ConsoleLocal, BarPagesAndTheSysopsChangesAreWrittenBack) {
    TmuxSession s = start();
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    // rfind with position 0 matches at the start of the row only, so this asks whether the row
    // begins with the text.
    EXPECT_EQ(s.row(1).rfind(" User [Dora Caller", 0), 0u) << s.capture();
    EXPECT_NE(s.row(2).find("[testing the bar"), std::string::npos) << s.capture();

    s.send_keys("F2");
    ASSERT_TRUE(s.wait_for("Acx [ 20]")) << s.capture();
    // Each Shift-PageUp adds 5, so two take the access level from 20 to 30; the Shift-PageDown
    // below takes it back to 25, the value expected in the record.
    s.send_keys("S-PPage");
    s.send_keys("S-PPage");
    ASSERT_TRUE(s.wait_for("Acx [ 30]")) << s.capture();
    s.send_keys("S-NPage");
    ASSERT_TRUE(s.wait_for("Acx [ 25]")) << s.capture();
    s.send_keys("S-Up");
    ASSERT_TRUE(s.wait_for("Min [ 31]")) << s.capture();

    s.send_keys("F1");
    ASSERT_TRUE(s.wait_for(" User [Dora Caller")) << s.capture();
    // Shift-Insert is pressed after F1 because the Vip box is on page 1, not on page 2.
    s.send_keys("S-IC");
    ASSERT_TRUE(s.wait_for("Vip [\u2666]")) << s.capture();

    // Without the bar the caller's screen starts on row 1.
    s.send_keys("F10");
    s.send_text("d");
    s.send_keys("Enter");
    ASSERT_TRUE(s.wait_for("Hit <-' to continue")) << s.capture();
    EXPECT_EQ(s.row(1).find("User ["), std::string::npos) << s.capture();
    s.send_keys("Enter");
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    s.send_keys("F9");
    ASSERT_TRUE(s.wait_for("KvlKit v2.22 ** DoorKit for Kv-Lantern")) << s.capture();
    s.send_keys("Enter");
    EXPECT_EQ(s.wait_exit(), 0) << s.capture();

    // The record is read only after the door has ended, so it holds what the door wrote back and
    // not what prepare() put there.
    const std::string record = shown_record();
    EXPECT_NE(record.find("Access level                      25\n"), std::string::npos) << record;
    EXPECT_NE(record.find("VIP user                          yes\n"), std::string::npos) << record;
    // The clock starts at 12:00 and the call is short: the minute added is what is left.
    EXPECT_NE(record.find("Time limit / time left (minutes)  31\n"), std::string::npos) << record;
}

TEST_F(ConsoleLocal, AltTTypesAFileWithPaging) {
    std::ofstream(bbs_.dir() / "NEWS.TXT", std::ios::binary)
        << "news line 1\r\nnews line 2\r\nnews line 3\r\nnews line 4\r\n";
    TmuxSession s = start();
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    s.send_keys("M-t");
    ASSERT_TRUE(s.wait_for("Enter path & name on file to type or ESC to quit")) << s.capture();
    // The whole path is typed, since the file lies in the scratch directory.
    type_slowly(s, (bbs_.dir() / "NEWS.TXT").string());
    s.send_keys("Enter");
    ASSERT_TRUE(s.wait_for("More [Y/n] >")) << s.capture();
    EXPECT_NE(s.capture().find("news line 2"), std::string::npos);
    EXPECT_EQ(s.capture().find("news line 3"), std::string::npos);
    EXPECT_EQ(s.row(1).rfind(" User [Dora Caller", 0), 0u) << s.capture();
    s.send_text("y");
    ASSERT_TRUE(s.wait_for("news line 4")) << s.capture();
    s.send_text("n");
    // The pause gives the door time to take the n before Enter, which at the menu ends the session
    // with 0.
    std::this_thread::sleep_for(300ms);
    s.send_keys("Enter");
    EXPECT_EQ(s.wait_exit(), 0) << s.capture();
}

TEST_F(ConsoleLocal, AltQThrowsTheCallerOut) {
    TmuxSession s = start();
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    s.send_keys("M-q");
    ASSERT_TRUE(s.wait_for("Sysop Sam is throwing you out the door!", 3s)) << s.capture();
    EXPECT_EQ(s.wait_exit(), 1) << s.capture();
}

TEST_F(ConsoleLocal, AltHHangsUpWith96) {
    TmuxSession s = start();
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    s.send_keys("M-h");
    EXPECT_EQ(s.wait_exit(), 96) << s.capture();
}

TEST_F(ConsoleLocal, TimeTakenAwayEndsTheCallWith97) {
    // This changes the time in the record from prepare() and has to come before start().
    nodefile("set " + door_file() + " --time=3");
    TmuxSession s = start();
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    // Five presses take away one minute each, more than the three the call has.
    for (int i = 0; i < 5; ++i) s.send_keys("S-Down");
    std::this_thread::sleep_for(300ms);
    s.send_text("x");
    EXPECT_EQ(s.wait_exit(), 97) << s.capture();
}

}  // namespace
