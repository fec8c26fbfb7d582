// The real binary on the sysop's terminal in tmux: the screen follows the
// terminal's size as the sysop changes it, and stays on the terminal after
// the door has ended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using kvl::test::TmuxSession;
using namespace std::chrono_literals;

constexpr const char* kPrompt = "Enter command you want more help with (RETURN=Exit):";

class TerminalDoor : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
        dir_ = fs::temp_directory_path() / ("kvlt-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        nodefile("write config " + (dir_ / "LANTERN.CF1").string() + " --sysop-name='Sysop Sam'");
        nodefile("write door " + (dir_ / "KVLDOOR.DA1").string() +
                 " --user-name='Dora Caller' --time=30 --local=1");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static void nodefile(const std::string& args) {
        ASSERT_EQ(std::system((std::string(KVL_NODEFILE) + " " + args + " >/dev/null").c_str()), 0)
            << args;
    }
    static void resize(const TmuxSession& s, int columns, int rows) {
        std::string cmd = "tmux -L " + s.name() + " resize-window -t " + s.name() + " -x " +
                          std::to_string(columns) + " -y " + std::to_string(rows);
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    fs::path dir_;
};

TEST_F(TerminalDoor, TheScreenFollowsResizesAndStaysAfterTheDoorEnds) {
    TmuxSession s(std::string(KVL_HELPDOOR) + " -N1", {"KVLANTERN=" + dir_.string()});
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
