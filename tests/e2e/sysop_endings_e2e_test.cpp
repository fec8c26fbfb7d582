// A hang-up signal to a door in local mode: with no caller's line for it to
// drop, it ends the door in order, as SIGTERM does, on the console or headless.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/tmux_session.h"

namespace {

using kvl::test::kPrompt;
using kvl::test::TmuxSession;

constexpr int kExitHangUpSignal = 128 + SIGHUP;

class LocalDoorHangUp : public kvl::test::DoorFixture {
  protected:
    LocalDoorHangUp() : DoorFixture("sh") {}
    void prepare() override { nodefile("write door " + bbs_.door_file() + " --local=1 --time=30"); }
    // -T15 makes the record's time field show that it was written back.
    std::string written_back_time() const {
        return bbs_.door_record_field("Time limit / time left (minutes)");
    }
};

TEST_F(LocalDoorHangUp, OnTheConsole) {
    door_ = std::make_unique<TmuxSession>(door_leaving_pid("-N1 -T15"), bbs_.environment());
    ASSERT_TRUE(door_->wait_for(kPrompt)) << door_->capture();
    ASSERT_EQ(::kill(door_pid(), SIGHUP), 0);
    EXPECT_EQ(door_->wait_exit(), kExitHangUpSignal) << door_->capture();
    EXPECT_EQ(written_back_time(), "15") << bbs_.shown_door_record();
}

// Headless, with a line the record leaves unused: its notice in the log
// says the door is through its start-up.
TEST_F(LocalDoorHangUp, Headless) {
    int log[2], line[2];
    ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    kvl::test::ChildProcess door;
    door.start({KVL_HELPDOOR, "-N1", "-T15"}, bbs_.line_environment("fd:3"),
               {{2, log[1]}, {3, line[1]}});
    ::close(log[1]);
    ::close(line[1]);
    EXPECT_NE(kvl::test::read_until(log[0], "\n").find("not used"), std::string::npos);
    ASSERT_EQ(::kill(door.pid(), SIGHUP), 0);
    EXPECT_EQ(door.wait_exit(), kExitHangUpSignal);
    EXPECT_EQ(written_back_time(), "15") << bbs_.shown_door_record();
    ::close(log[0]);
    ::close(line[0]);
}

}  // namespace
