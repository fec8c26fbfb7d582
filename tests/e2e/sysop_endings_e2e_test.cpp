// A hang-up signal to a door in local mode: with no caller's line for it to
// drop, it ends the door in order, as SIGTERM does, on the console or headless.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/headless_door.h"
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
    kvl::test::HeadlessDoor door(bbs_, {"-N1", "-T15"});
    EXPECT_NE(door.log_until("\n").find("not used"), std::string::npos);
    ASSERT_EQ(::kill(door.process().pid(), SIGHUP), 0);
    EXPECT_EQ(door.process().wait_exit(), kExitHangUpSignal);
    EXPECT_EQ(written_back_time(), "15") << bbs_.shown_door_record();
}

}  // namespace
