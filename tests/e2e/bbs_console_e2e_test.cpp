// The sysop's console as a BBS's sysop meets it: the real binary in a tmux
// pane of the common sizes, a terminal type it cannot drive, a line that
// waits for its caller, and the pane closing under the door.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/tcp_caller.h"
#include "support/tmux_session.h"

namespace {

using namespace std::chrono_literals;
using kvl::test::TcpCaller;
using kvl::test::TmuxSession;

using kvl::test::kPrompt;

class BbsConsole : public kvl::test::DoorFixture {
  protected:
    BbsConsole() : DoorFixture("bc") {}
    std::vector<std::string> env(const std::string& com1 = "") const {
        std::vector<std::string> more;
        if (!com1.empty()) more.push_back("KVL_COM1=" + com1);
        return bbs_.environment("12:00", more);
    }
    void write_door(const std::string& fields) const {
        nodefile("write door " + bbs_.door_file() + " " + fields);
    }
};

// 80x24: the menu's prompt row stays in view, with the note below it.
TEST_F(BbsConsole, AnEightyByTwentyFourPaneKeepsThePromptInView) {
    write_door("--local=1 --user-name='Pat Sysop'");
    TmuxSession s(door("-N1"), env(), 80, 24);
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    std::vector<std::string> rows = s.capture_rows();
    ASSERT_EQ(rows.size(), 24u) << s.capture();
    EXPECT_NE(rows[22].find(kPrompt), std::string::npos) << s.capture();
    EXPECT_EQ(rows[23].rfind("helpdoor needs 80x25; this terminal is 80x24", 0), 0u) << s.capture();
    s.send_keys("Enter");
    EXPECT_EQ(s.wait_exit(), 0) << s.capture();
    EXPECT_EQ(s.capture().find("helpdoor needs"), std::string::npos) << "the note stayed";
}

TEST_F(BbsConsole, ATerminalTypeThatCannotBeDrivenEndsAtOnceWith78) {
    write_door("--local=1");
    for (const std::string prefix : {"env TERM=dumb ", "env TERM=vt999x ", "env -u TERM "}) {
        SCOPED_TRACE(prefix);
        TmuxSession s(prefix + door("-N1"), env());
        EXPECT_EQ(s.wait_exit(), 78) << s.capture();
        std::string screen = s.capture();
        EXPECT_EQ(screen.rfind("helpdoor: cannot draw the console on TERM='", 0), 0u) << screen;
        EXPECT_NE(screen.find("'; set TERM or KVL_CONSOLE=none\n"), std::string::npos) << screen;
    }
}

// The sysop sees what the door waits for; the note goes when the caller comes.
TEST_F(BbsConsole, AListeningLineSaysOnTheConsoleThatItWaits) {
    write_door("--local=0 --port=1");
    const int port = start_listening(door("-N1"));
    const std::string address = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(door_->wait_for("helpdoor: KVL_COM1: waiting for a caller on " + address +
                                " (Ctrl-C ends)"))
        << door_->capture();
    TcpCaller caller;
    ASSERT_TRUE(caller.connect_to(port, 10s, [&] { return door_->running(); }));
    ASSERT_TRUE(caller.wait_for(kPrompt)) << caller.screen();
    ASSERT_TRUE(door_->wait_for(kPrompt)) << door_->capture();
    EXPECT_EQ(door_->capture().find("waiting for a caller"), std::string::npos) << door_->capture();
    caller.type("\r");
    EXPECT_EQ(door_->wait_exit(), 0) << door_->capture();
}

TEST_F(BbsConsole, CtrlCEndsTheWaitForACaller) {
    write_door("--local=0 --port=1");
    start_listening(door("-N1"));
    ASSERT_TRUE(door_->wait_for("waiting for a caller")) << door_->capture();
    door_->send_keys("C-c");
    EXPECT_EQ(door_->wait_exit(), 128 + 2) << door_->capture();
    EXPECT_NE(door_->capture().find("waiting for a caller"), std::string::npos)
        << "the notice stays in the terminal once the console is gone";
}

// A local door has nobody left once its terminal is gone: it ends, and the
// sysop's changes are in the record.
TEST_F(BbsConsole, ALocalDoorWhosePaneClosesEndsWithItsRecordWritten) {
    write_door("--local=1 --access-level=10");
    TmuxSession s(door_surviving_its_pane("-N1"), env());
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    s.send_keys("F2");
    ASSERT_TRUE(s.wait_for("Acx [ 10]")) << s.capture();
    s.send_keys("S-PPage");  // access level up by 5
    ASSERT_TRUE(s.wait_for("Acx [ 15]")) << s.capture();
    EXPECT_TRUE(s.close());
    EXPECT_EQ(status_after_pane(), 128 + 1);
    EXPECT_EQ(bbs_.door_record_field("Access level"), "15") << bbs_.shown_door_record();
}

}  // namespace
