// Callers who misbehave on the real door: one who sends a screenful of
// commands and never reads what comes back, one who reads slowly but
// steadily, and one whose telnet subnegotiation never ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/door_fixture.h"
#include "support/pty_pair.h"
#include "support/raw_line.h"
#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using kvl::test::RawLine;
using kvl::test::TmuxSession;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kMenuText = "Enter command you want more help with";
constexpr const char* kPageTitle = "Download file(s)";
constexpr int kTinyReceiveBuffer = 4096;

class HostileCaller : public kvl::test::DoorFixture {
  protected:
    HostileCaller() : DoorFixture("hc") {}
    // A remote door listening for its caller, who connects with the given
    // receive buffer and reads up to the menu.
    void start_with_caller(RawLine& line, const std::string& clock, bool telnet = false) {
        nodefile("write door " + bbs_.door_file() + " --local=0 --port=1 --ansi=1 --time=30");
        const int port = start_listening(door("-N1"), clock, telnet ? ",telnet" : "");
        ASSERT_TRUE(line.connect_to(port, 10s, [&] { return door_->running(); }))
            << door_->capture();
        ASSERT_TRUE(line.read_until(kMenuText, 15s)) << line.received();
    }
    // Commands enough that their pages are more than every buffer on the
    // way holds (the door's socket may buffer as much as the system allows),
    // each a page and the RETURN its pause prompt waits for.
    static std::string commands_to_stall(RawLine& line) {
        line.send("D\r");
        const std::size_t before = line.received().size();
        EXPECT_TRUE(line.read_until("continue abusing", 10s));
        const std::size_t page = std::max<std::size_t>(line.received().size() - before, 1);
        line.send("\r");
        EXPECT_TRUE(line.read_until(kMenuText, 10s));
        std::size_t most = 4 << 20;
        std::ifstream("/proc/sys/net/ipv4/tcp_wmem") >> most >> most >> most;
        std::string commands;
        for (std::size_t n = 0; n < 2 * (most + (1 << 20)) / page; ++n) commands += "D\r\r";
        return commands;
    }
    static std::size_t count(const std::string& in, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1))
            ++n;
        return n;
    }
    std::string record_field(const std::string& label) const {
        return bbs_.door_record_field(label);
    }
};

TEST_F(HostileCaller, SysopHangsUpOnACallerWhoNeverReads) {
    RawLine line(kTinyReceiveBuffer);
    start_with_caller(line, "12:00");
    const std::string commands = commands_to_stall(line);
    line.send(commands);
    // Long enough for every buffer on the way to fill.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(door_->running()) << door_->capture();

    // The bar's keys work while the door is held: page 2, then the access
    // level up, which the write-back keeps.
    door_->send_keys("F2");
    ASSERT_TRUE(door_->wait_for("Acx [ 10]", 5s)) << door_->capture();
    door_->send_keys("S-PPage");
    ASSERT_TRUE(door_->wait_for("Acx [ 15]", 5s)) << door_->capture();

    const auto pressed = Clock::now();
    door_->send_keys("M-h");
    EXPECT_EQ(door_->wait_exit(5s), 96) << door_->capture();
    EXPECT_LT(Clock::now() - pressed, 1s);
    EXPECT_TRUE(line.read_to_close(10s));
    // The door was held part way: most pages were never sent.
    EXPECT_LT(count(line.received(), "continue abusing"), commands.size() / 3);
    EXPECT_EQ(record_field("Access level"), "15");
}

TEST_F(HostileCaller, ACallerWhoNeverReadsIsDroppedForInactivity) {
    RawLine line(kTinyReceiveBuffer);
    // One real second is a minute: the five minutes pass in five seconds.
    start_with_caller(line, "12:00x60");
    line.send(commands_to_stall(line));
    EXPECT_EQ(door_->wait_exit(30s), 98) << door_->capture();
    const std::string left = record_field("Time limit / time left (minutes)");
    EXPECT_TRUE(left == "25" || left == "24" || left == "23") << left;
}

TEST_F(HostileCaller, TelnetSubnegotiationWithoutItsEndNeverReachesTheKeys) {
    RawLine line;
    start_with_caller(line, "12:00", true);
    // IAC SB TTYPE and 30 KB without IAC SE; then its end and a command.
    line.send(std::string("\xFF\xFA\x18", 3) + std::string(30 * 1024, 'A'));
    std::this_thread::sleep_for(500ms);
    line.send(std::string("\xFF\xF0", 2) + "D\r");
    ASSERT_TRUE(line.read_until(kPageTitle, 10s)) << line.received().substr(0, 2000);
    EXPECT_EQ(line.received().find("AAAA"), std::string::npos);
    line.send("\r");
    ASSERT_TRUE(line.read_until(kMenuText, 10s));
    line.send("\r");
    EXPECT_EQ(door_->wait_exit(10s), 0) << door_->capture();
}

// A 2400-baud modem: the UART on a paced line sends 240 bytes a second of
// the emulated clock, so a chat banner of 100 KB takes seven minutes to go
// out, longer than the inactivity limit, and the caller reads all along.
TEST_F(HostileCaller, SlowSteadyReaderGetsTheWholeBanner) {
    kvl::test::PtyPair modem;
    ASSERT_TRUE(modem.ok());
    kvl::test::make_raw(modem.slave(), B2400);
    const std::string slave = modem.slave_name();
    modem.close_slave();
    std::string banner;
    for (int i = 0; banner.size() < 100 * 1024; ++i)
        banner += "line " + std::to_string(i) + " of the banner, read at modem speed\r\n";
    banner += "END OF BANNER\r\n";
    const fs::path art = bbs_.dir() / "art";
    fs::create_directories(art);
    std::ofstream(art / "chatstar.asc", std::ios::binary) << banner;
    nodefile("write config " + bbs_.config_file() + " --display-path=" + art.string() + "/");
    nodefile("write door " + bbs_.door_file() + " --local=0 --port=1 --ansi=0 --time=60");
    // Twenty times faster: the banner takes about 21 s of real time.
    door_ = std::make_unique<TmuxSession>(
        door("-N1 -C"), bbs_.environment("12:00x20", {"KVL_COM1=tty:" + slave + ",paced"}));
    ASSERT_TRUE(door_->wait_for(kMenuText, 15s)) << door_->capture();

    door_->send_keys("M-c");
    // Until the banner's end, or the door ends and closes the line.
    const std::string got = kvl::test::read_until(modem.master(), "END OF BANNER\r\n", 120s);
    ASSERT_TRUE(door_->running()) << door_->capture();
    const std::size_t at = got.find(banner.substr(0, 40));
    ASSERT_NE(at, std::string::npos) << got.substr(0, 500);
    const std::string shown = got.substr(at, banner.size());
    const auto differ = std::mismatch(shown.begin(), shown.end(), banner.begin());
    EXPECT_EQ(shown.size(), banner.size());
    EXPECT_TRUE(differ.first == shown.end())
        << "differs at " << differ.first - shown.begin() << ": "
        << shown.substr(static_cast<std::size_t>(differ.first - shown.begin()), 80);
    // The sysop ends the chat, and RETURN alone at the menu ends the door.
    door_->send_keys("Escape");
    std::this_thread::sleep_for(500ms);
    door_->send_keys("Enter");
    EXPECT_EQ(door_->wait_exit(15s), 0) << door_->capture();
}

}  // namespace
