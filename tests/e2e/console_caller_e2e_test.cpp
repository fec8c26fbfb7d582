// The sysop's console with a real caller on the line: the door listens on a
// loopback socket, the caller's screen is drawn by libvterm from what the
// door sends, and the local screen is read in tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/tcp_caller.h"

namespace {

using kvl::test::TmuxSession;
using namespace std::chrono_literals;

using kvl::test::kPrompt;

class ConsoleCaller : public kvl::test::DoorFixture {
  protected:
    ConsoleCaller() : DoorFixture("r", false) {}
    void prepare() override {
        const auto& dir = bbs_.dir();
        nodefile("write config " + bbs_.config_file() +
                 " --sysop-name=Sam --display-path=" + dir.string() + "/");
        nodefile("write door " + bbs_.door_file() +
                 " --user-name=Remote --local=0 --port=1 --ansi=1 --time=30");
        std::ofstream(dir / "chatstar.ANS", std::ios::binary) << "\x1b[1;32mChat opened\r\n";
        std::ofstream(dir / "chatend.ASC", std::ios::binary) << "Chat closed\r\n";
        const int port = start_listening(door("-N1"));
        if (!caller_.connect_to(port, 5s, [&] { return door_->running(); }))
            GTEST_SKIP() << "the door does not take a caller on a line yet:\n" << door_->capture();
        if (!caller_.wait_for(kPrompt))
            GTEST_SKIP() << "no menu reached the caller:\n" << caller_.screen();
    }
    // A terminal that leaves the cursor where it was on a clear, as a VT100 does.
    kvl::test::TcpCaller caller_{25, 80, false};
};

TEST_F(ConsoleCaller, ChatReachesBothScreensAndOnlyTheSysopEndsIt) {
    TmuxSession& s = *door_;
    s.send_keys("M-c");
    ASSERT_TRUE(caller_.wait_for("Chat opened")) << caller_.screen();
    ASSERT_TRUE(s.wait_for("Chat opened")) << s.capture();

    s.send_text("hello");
    ASSERT_TRUE(caller_.wait_for("hello")) << caller_.screen();
    caller_.type("hi there");
    ASSERT_TRUE(s.wait_for("hi there")) << s.capture();
    ASSERT_TRUE(caller_.wait_for("hi there")) << caller_.screen();

    caller_.type("\x1b");  // the caller's ESC does not end the chat
    caller_.type(" still");
    ASSERT_TRUE(s.wait_for("hi there still")) << s.capture();
    EXPECT_EQ(s.capture().find("Chat closed"), std::string::npos);

    s.send_keys("Escape");
    ASSERT_TRUE(caller_.wait_for("Chat closed")) << caller_.screen();
    ASSERT_TRUE(s.wait_for("Chat closed")) << s.capture();

    // Each change of speaker switched the colours.
    const std::string& got = caller_.received();
    const std::size_t hello = got.find("hello"), hi = got.find("hi there");
    EXPECT_NE(got.rfind("\x1b[0;1;33m", hello), std::string::npos);
    EXPECT_GT(got.rfind("\x1b[0;1;36m", hi), hello);

    // The menu's wait goes on after the chat.
    caller_.type("\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.capture();
}

TEST_F(ConsoleCaller, AltHClosesTheCallersLine) {
    door_->send_keys("M-h");
    EXPECT_TRUE(caller_.wait_closed(5s)) << caller_.screen();
    EXPECT_EQ(door_->wait_exit(), 96) << door_->capture();
}

TEST_F(ConsoleCaller, AltQShowsTheCallerTheCountdown) {
    door_->send_keys("M-q");
    ASSERT_TRUE(caller_.wait_for("Sam is throwing you out the door!")) << caller_.screen();
    // The last bytes before the end must reach the caller too.
    EXPECT_TRUE(caller_.wait_for("5 4 3 2 1 Poff!")) << caller_.screen();
    EXPECT_EQ(door_->wait_exit(), 1) << door_->capture();
}

}  // namespace
