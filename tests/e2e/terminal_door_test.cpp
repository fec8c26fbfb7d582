// The real binary on the sysop's terminal in tmux: the screen follows the
// terminal's size as the sysop changes it, and stays on the terminal after
// the door has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/door_fixture.h"
#include "support/door_texts.h"

namespace {

using kvl::test::TmuxSession;
using namespace std::chrono_literals;

using kvl::test::kPrompt;

class TerminalDoor : public kvl::test::DoorFixture {
  protected:
    TerminalDoor() : DoorFixture("t", false) {}
    void prepare() override {
        nodefile("write config " + bbs_.config_file() + " --sysop-name='Sysop Sam'");
        nodefile("write door " + bbs_.door_file() +
                 " --user-name='Dora Caller' --time=30 --local=1");
    }
    static void resize(const TmuxSession& s, int columns, int rows) {
        ASSERT_TRUE(s.resize(columns, rows));
    }
};

TEST_F(TerminalDoor, TheScreenFollowsResizesAndStaysAfterTheDoorEnds) {
    TmuxSession s(door("-N1"), {"KVLANTERN=" + bbs_.dir().string()});
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();

    // Smaller than the PC screen: the part that holds the cursor, at the
    // prompt, and a note of the size needed on the last row.
    resize(s, 40, 12);
    bool fits = false;
    for (int i = 0; i < 100 && !fits; ++i) {
        std::this_thread::sleep_for(30ms);
        std::vector<std::string> rows = s.capture_rows();
        fits = rows.size() == 12 && rows[11].rfind("helpdoor needs 80x25", 0) == 0 &&
               rows[10].find("RETURN=Exit") != std::string::npos;
        for (const std::string& r : rows) fits = fits && r.size() <= 40;
    }
    EXPECT_TRUE(fits) << s.capture();

    // Back to full size: the whole screen again, prompt included.
    resize(s, 80, 25);
    EXPECT_TRUE(s.wait_for(kPrompt, 3s)) << s.capture();

    // RETURN leaves the door; its last screen is still there afterwards.
    s.send_keys("Enter");
    EXPECT_EQ(s.wait_exit(), 0);
    std::string last = s.capture();
    EXPECT_NE(last.find(" User [Dora Caller"), std::string::npos) << last;
    EXPECT_NE(last.find(kPrompt), std::string::npos) << last;
}

}  // namespace
