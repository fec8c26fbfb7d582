// The local console on a real tmux pane: the keys the sysop presses, as tmux
// sends them, reach the BIOS keyboard; the pane shows video memory, and keeps
// showing it after the console closes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/terminal.h"
#include "pc/video.h"
#include "support/test_machine.h"
#include "support/tmux_session.h"

namespace {

using kvl::test::TmuxSession;
using namespace std::chrono_literals;

constexpr std::uint8_t kShift = pc::keyboard::kLeftShift;
constexpr std::uint8_t kAlt = pc::keyboard::kAlt;

// Runs the machine until a key is in the buffer, as the door's key wait would.
bool wait_for_key(std::chrono::milliseconds timeout = 3s) {
    // The deadline is on the steady clock, so setting the system time cannot cut the wait short or
    // stretch it.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // The machine runs in bursts of 64 service calls with a 2 ms sleep between them, which
        // leaves processor time to tmux in its own process.
        for (int i = 0; i < 64; ++i) pc::service(false);
        if (pc::keyboard::pending()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // A time-out comes back as false for the caller to assert on, so that no test goes on to read
    // from an empty buffer.
    return false;
}

class TerminalOnTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
        kvl::test::boot_machine();
        // The pane's own program is a sleep, which reads nothing, so the keys tmux sends are left
        // for the console opened on the same terminal.
        session_ = std::make_unique<TmuxSession>("sleep 600", std::vector<std::string>{});
        tty_ = session_->pane_tty();
        ASSERT_FALSE(tty_.empty());
        ASSERT_TRUE(pc::terminal::open(tty_, "tmux-256color")) << tty_;
    }
    void TearDown() override {
        // The console lets go of the pane's terminal before the session that owns it ends. This
        // also runs after a skipped set-up, with no session, and after a test that has closed the
        // console itself.
        pc::terminal::close();
        session_.reset();
    }
    std::unique_ptr<TmuxSession> session_;
    std::string tty_;
};

TEST_F(TerminalOnTmux, TheSysopsKeysArriveAsBiosKeys) {
    struct Case {
        const char* key;  // tmux key name
        // Scan code in the high byte, character in the low one: Enter is 0x1C0D, scan code 0x1C
        // with carriage return 0x0D, while F1 has no character and is 0x3B00.
        std::uint16_t word;
        // Up and S-Up give the same word, 0x4800, so only these flags tell them apart.
        std::uint8_t shift;
    };
    const Case cases[] = {
        {"F1", 0x3B00, 0},           {"F5", 0x3F00, 0},
        {"F10", 0x4400, 0},          {"F11", 0x8500, 0},
        {"F12", 0x8600, 0},          {"S-F1", 0x5400, kShift},
        {"S-Up", 0x4800, kShift},    {"S-Down", 0x5000, kShift},
        {"S-Left", 0x4B00, kShift},  {"S-Right", 0x4D00, kShift},
        {"S-PPage", 0x4900, kShift}, {"S-NPage", 0x5100, kShift},
        {"S-IC", 0x5200, kShift},    {"S-DC", 0x5300, kShift},
        {"S-Home", 0x4700, kShift},  {"S-End", 0x4F00, kShift},
        {"Up", 0x4800, 0},           {"Home", 0x4700, 0},
        {"End", 0x4F00, 0},          {"BTab", 0x0F00, kShift},
        {"M-c", 0x2E00, kAlt},       {"M-g", 0x2200, kAlt},
        {"M-h", 0x2300, kAlt},       {"M-q", 0x1000, kAlt},
        {"M-s", 0x1F00, kAlt},       {"M-t", 0x1400, kAlt},
        {"M-z", 0x2C00, kAlt},       {"M-9", 0x8000, kAlt},
        {"Escape", 0x011B, 0},       {"BSpace", 0x0E08, 0},
        {"Enter", 0x1C0D, 0},        {"C-a", 0x1E01, pc::keyboard::kCtrl},
    };
    for (const Case& c : cases) {
        session_->send_keys(c.key);
        ASSERT_TRUE(wait_for_key()) << c.key;
        EXPECT_EQ(pc::keyboard::read(), c.word) << c.key;
        // The flags must match exactly, so a Shift left over from S-End would fail the plain Up
        // that follows it.
        EXPECT_EQ(pc::keyboard::shift_flags(), c.shift) << c.key;
        std::this_thread::sleep_for(60ms);  // nothing more came for the key
        for (int i = 0; i < 64; ++i) pc::service(false);
        // A failure here does not stop the loop; the buffer is then emptied, so a surplus key is
        // not taken for the next case's.
        EXPECT_FALSE(pc::keyboard::pending()) << c.key << " gave more than one key";
        while (pc::keyboard::pending()) pc::keyboard::read();
    }
    // The two UTF-8 bytes must arrive as one key, with scan code 0.
    session_->send_text("\xc3\xa9");
    ASSERT_TRUE(wait_for_key());
    EXPECT_EQ(pc::keyboard::read(), 0x0082) << "e acute is 130 in the PC set";
}

TEST_F(TerminalOnTmux, ThePaneShowsTheScreenAndKeepsItAfterClosing) {
    const std::string title = "\xC9\xCD Help \xCD\xBB caf\x82";
    // Attribute 0x1F is background 1, blue, under foreground 15, bright white.
    for (std::size_t i = 0; i < title.size(); ++i)
        pc::video::write_cell(static_cast<int>(i), 0, static_cast<std::uint8_t>(title[i]), 0x1F);
    const std::string line = "Goodbye from the door";
    for (std::size_t i = 0; i < line.size(); ++i)
        pc::video::write_cell(static_cast<int>(i), 10, static_cast<std::uint8_t>(line[i]), 0x0E);
    pc::video::set_cursor(0, 11);
    // A frame's time passes first because the test calls idle just once; the wait below only looks
    // at the pane.
    std::this_thread::sleep_for(std::chrono::microseconds(pc::terminal::kFrameUs));
    pc::idle();  // the door waits: the frame goes out
    ASSERT_TRUE(session_->wait_for(
        "\xE2\x95\x94\xE2\x95\x90 Help \xE2\x95\x90\xE2\x95\x97 caf\xC3\xA9", 3s))
        << session_->capture();
    EXPECT_NE(session_->capture_escaped().find("\x1b[97m\x1b[44m"), std::string::npos)
        << "bright white on blue";
    pc::terminal::close();
    std::this_thread::sleep_for(200ms);
    std::vector<std::string> rows = session_->capture_rows();
    // Row 10 is read next, so at least 11 rows must have come back.
    ASSERT_GT(rows.size(), 10u);
    EXPECT_EQ(rows[10].substr(0, line.size()), line) << session_->capture();
    EXPECT_NE(rows[0].find("Help"), std::string::npos) << session_->capture();
}

}  // namespace
