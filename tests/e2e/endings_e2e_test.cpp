// How the real door ends: signals from the host, a caller flooding the line,
// and the caller's time running out on a fast clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/raw_line.h"
#include "support/tcp_caller.h"
#include "support/tmux_session.h"

namespace {

using kvl::test::RawLine;
using kvl::test::TcpCaller;
using kvl::test::TmuxSession;
using namespace std::chrono_literals;

using kvl::test::kPrompt;
// The prompt's words as they go out between colour codes.
constexpr const char* kMenuText = "Enter command you want more help with";

class Endings : public kvl::test::DoorFixture {
  protected:
    Endings() : DoorFixture("en") {}
    std::string door_file() const { return bbs_.door_file(); }

    // Starts the door in tmux; the shell leaves the door's pid in a file.
    void start(const std::string& clock, const std::string& com1 = "") {
        std::vector<std::string> more;
        if (!com1.empty()) more.push_back("KVL_COM1=" + com1);
        door_ =
            std::make_unique<TmuxSession>(door_leaving_pid("-N1"), bbs_.environment(clock, more));
        pid_ = door_pid();
        ASSERT_GT(pid_, 0) << "no pid from the door's shell";
    }
    // A remote caller on COM1, the door started and the caller at the menu.
    void start_remote(TcpCaller& caller, const std::string& fields = "") {
        nodefile("write door " + door_file() + " --local=0 --port=1 --ansi=1 --time=30" + fields);
        port_ = kvl::test::free_tcp_port();
        start("12:00", "listen:127.0.0.1:" + std::to_string(port_));
        ASSERT_TRUE(caller.connect_to(port_, 10s, [&] { return door_->running(); }))
            << door_->capture();
        ASSERT_TRUE(caller.wait_for(kPrompt, 15s)) << caller.screen();
    }
    std::string show_record() const { return bbs_.shown_door_record(); }
    std::string record_field(const std::string& label) const {
        return bbs_.door_record_field(label);
    }
    bool wait_bar_text(int row, const std::string& text, std::chrono::milliseconds timeout) const {
        return kvl::test::wait_until(
            [&] { return door_->row(row).find(text) != std::string::npos; }, timeout);
    }

    int port_ = 0;
    pid_t pid_ = 0;
};

struct SignalCase {
    int signal;
    int exit_code;
};
// In test messages: which case, not its bytes.
void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << "signal " << c.signal;
}

class EndingsBySignal : public Endings, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(EndingsBySignal, EndsWithItsCodeAndWritesTheRecordBack) {
    TcpCaller caller;
    start_remote(caller);
    ASSERT_TRUE(door_->wait_for(kPrompt, 15s)) << door_->capture();
    door_->send_keys("F2");
    ASSERT_TRUE(wait_bar_text(1, "Acx [ 10]", 10s)) << door_->capture();
    door_->send_keys("S-PPage");
    ASSERT_TRUE(wait_bar_text(1, "Acx [ 15]", 10s)) << door_->capture();

    ASSERT_EQ(::kill(pid_, GetParam().signal), 0);
    EXPECT_EQ(door_->wait_exit(15s), GetParam().exit_code) << door_->capture();
    EXPECT_TRUE(caller.wait_closed(5s)) << "the line is still up";
    EXPECT_EQ(record_field("Access level"), "15") << show_record();
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingsBySignal,
                         ::testing::Values(SignalCase{SIGTERM, 128 + SIGTERM},
                                           SignalCase{SIGINT, 128 + SIGINT},
                                           // With a caller on the line: carrier loss.
                                           SignalCase{SIGHUP, 99}),
                         [](const auto& info) {
                             switch (info.param.signal) {
                                 case SIGTERM:
                                     return std::string("Term");
                                 case SIGINT:
                                     return std::string("Int");
                                 default:
                                     return std::string("Hup");
                             }
                         });

TEST_F(Endings, FloodWithoutReadingLeavesTheDoorWorking) {
    nodefile("write door " + door_file() + " --local=0 --port=1 --ansi=1 --time=30");
    port_ = kvl::test::free_tcp_port();
    start("12:00", "listen:127.0.0.1:" + std::to_string(port_));
    RawLine line;
    ASSERT_TRUE(line.connect_to(port_, 10s, [&] { return door_->running(); })) << door_->capture();
    ASSERT_TRUE(line.read_until(kMenuText, 15s)) << line.received();

    // No CR in the flood: the line input keeps four characters and drops the rest.
    constexpr std::size_t kFlood = 10 * 1024 * 1024;
    const std::size_t sent = line.flood('Q', kFlood, std::chrono::steady_clock::now() + 15s);
    ASSERT_TRUE(door_->running()) << door_->capture();
    ASSERT_EQ(sent, kFlood) << "the door took the caller's bytes too slowly";

    // "QQQQ" is no command: the menu comes back; then a page, and out.
    line.send("\r");
    ASSERT_TRUE(line.read_until(kMenuText, 10s)) << "no menu after the flood";
    line.send("D\r");
    ASSERT_TRUE(line.read_until("Download file(s)", 10s)) << line.received().substr(0, 2000);
    ASSERT_TRUE(line.read_until("continue abusing", 10s));
    line.send("\r");
    ASSERT_TRUE(line.read_until(kMenuText, 10s));
    line.send("\r");
    EXPECT_EQ(door_->wait_exit(10s), 0) << door_->capture();
}

TEST_F(Endings, MinutesBoxCountsDownOverMidnight) {
    nodefile("write door " + door_file() + " --local=1 --time=20");
    // One real second is one minute: 00:05 is 15 s away.
    start("23:50x60");
    ASSERT_TRUE(door_->wait_for(kPrompt, 10s)) << door_->capture();
    door_->send_keys("F2");
    ASSERT_TRUE(wait_bar_text(2, "Min [", 10s)) << door_->capture();
    // Hot keys keep the idle watch from ending the call; Shift-Home only rings.
    const auto end = std::chrono::steady_clock::now() + 25s;
    bool five = false;
    while (!five && std::chrono::steady_clock::now() < end && door_->running()) {
        door_->send_keys("S-Home");
        five = wait_bar_text(2, "Min [  5]", 1s);
    }
    ASSERT_TRUE(five) << door_->capture();
    door_->send_keys("Enter");
    ASSERT_EQ(door_->wait_exit(10s), 0) << door_->capture();
    const std::string left = record_field("Time limit / time left (minutes)");
    EXPECT_TRUE(left == "5" || left == "4") << show_record();
}

TEST_F(Endings, OneMinuteLimitRunsOutWhileWaiting) {
    nodefile("write door " + door_file() + " --local=1 --time=1");
    start("12:00x60");
    ASSERT_TRUE(door_->wait_for(kPrompt, 10s)) << door_->capture();
    // The limit is checked as a wait begins: a key after 12:01 starts one.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(door_->running()) << door_->capture();
    door_->send_text("x");
    EXPECT_EQ(door_->wait_exit(15s), 97) << door_->capture();
    const std::string screen = door_->capture();
    EXPECT_NE(screen.find("Times up 4 today... Hanging upp phone!"), std::string::npos) << screen;
}

}  // namespace
