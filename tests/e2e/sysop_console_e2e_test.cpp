// The sysop's console going away under a remote door: the door goes on
// serving its caller headless, and gives up what waited for the sysop's own
// keys, since nobody is left to type them.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/tcp_caller.h"

namespace {

using namespace std::chrono_literals;
using kvl::test::kPrompt;
using kvl::test::TcpCaller;

constexpr const char* kTypePrompt = "Enter path & name on file to type or ESC to quit";

struct SysopWait {
    const char* name;
    bool chat;    // Alt-C, and the caller says something
    bool prompt;  // Alt-T: the file-name prompt
};
// In test messages: which case, not its bytes.
void PrintTo(const SysopWait& c, std::ostream* os) {
    *os << c.name;
}

class PaneClosesDuring : public kvl::test::DoorFixture,
                         public ::testing::WithParamInterface<SysopWait> {
  protected:
    PaneClosesDuring() : DoorFixture("sc") {}

    // The console gone, the door serves its caller to the end, headless.
    void expect_the_caller_served(TcpCaller& caller) {
        caller.type("D\r");
        EXPECT_TRUE(caller.wait_for("to continue abusing the system")) << caller.screen();
        caller.type("\r");
        ASSERT_TRUE(caller.wait_for(kPrompt)) << caller.screen();
        caller.type("\r");
        EXPECT_TRUE(caller.wait_closed(10s));
        EXPECT_EQ(status_after_pane(), 0);
    }
};

TEST_P(PaneClosesDuring, ARemoteDoorGivesUpTheWaitAndServesItsCaller) {
    const SysopWait& c = GetParam();
    nodefile("write door " + bbs_.door_file() + " --local=0 --port=1");
    const int port = start_listening(door_surviving_its_pane("-N1"));
    TcpCaller caller;
    ASSERT_TRUE(caller.connect_to(port, 10s, [&] { return door_->running(); }));
    ASSERT_TRUE(caller.wait_for(kPrompt)) << caller.screen();
    ASSERT_TRUE(door_->wait_for(kPrompt)) << door_->capture();
    if (c.chat) {
        door_->send_keys("M-c");
        caller.type("hello");
        ASSERT_TRUE(door_->wait_for("hello")) << door_->capture();
        ASSERT_TRUE(caller.wait_received("hello")) << caller.screen();
        caller.clear_received();
    }
    if (c.prompt) {
        door_->send_keys("M-t");
        ASSERT_TRUE(door_->wait_for(kTypePrompt)) << door_->capture();
    }
    EXPECT_TRUE(door_->close());
    std::this_thread::sleep_for(500ms);
    // A key typed while the chat still runs would be said in it, however
    // busy the machine: its end is the first line the caller gets after it.
    if (c.chat) {
        ASSERT_TRUE(caller.wait_received("\r\n")) << caller.screen();
    }

    expect_the_caller_served(caller);
}

// A terminal window that closes signals its processes first and hangs up
// after: the hang-up signal is still the console's, and the caller stays.
// The prompt that waited for the sysop gets one ESC, not one for the signal
// and one for the hang-up, which would have been the caller's next key.
TEST_F(PaneClosesDuring, TheHangUpSignalBeforeTheTerminalGoesIsTheConsoles) {
    nodefile("write door " + bbs_.door_file() + " --local=0 --port=1");
    const int port = start_listening(door_surviving_its_pane_in_a_group("-N1"));
    TcpCaller caller;
    ASSERT_TRUE(caller.connect_to(port, 10s, [&] { return door_->running(); }));
    ASSERT_TRUE(caller.wait_for(kPrompt)) << caller.screen();
    ASSERT_TRUE(door_->wait_for(kPrompt)) << door_->capture();
    door_->send_keys("M-t");
    ASSERT_TRUE(door_->wait_for(kTypePrompt)) << door_->capture();
    const pid_t shell = door_pid();
    ASSERT_GT(shell, 0);
    ASSERT_EQ(::kill(-::getpgid(shell), SIGHUP), 0);
    // The signal ends the pane's shell, so the window may be gone already.
    std::this_thread::sleep_for(100ms);
    door_->close();
    std::this_thread::sleep_for(500ms);

    expect_the_caller_served(caller);
}

INSTANTIATE_TEST_SUITE_P(SysopWaits, PaneClosesDuring,
                         ::testing::Values(SysopWait{"NothingOfTheSysops", false, false},
                                           SysopWait{"FileNamePrompt", false, true},
                                           SysopWait{"Chat", true, false},
                                           SysopWait{"PromptInAChat", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
