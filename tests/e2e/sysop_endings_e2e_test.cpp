// Ways out on the sysop's side: a hang-up signal to a door in local mode,
// which has no caller's line for it to drop, ends the door in order as
// SIGTERM does; a write-back that fails is told to the sysop whatever the
// screen's mode.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/headless_door.h"
#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using kvl::test::kPrompt;
using kvl::test::TmuxSession;

constexpr int kExitHangUpSignal = 128 + SIGHUP;

class LocalDoorEnds : public kvl::test::DoorFixture {
  protected:
    LocalDoorEnds() : DoorFixture("sh") {}
    void prepare() override { nodefile("write door " + bbs_.door_file() + " --local=1 --time=30"); }
    // -T15 makes the record's time field show that it was written back.
    std::string written_back_time() const {
        return bbs_.door_record_field("Time limit / time left (minutes)");
    }
};

TEST_F(LocalDoorEnds, OnAHangUpSignalOnTheConsole) {
    door_ = std::make_unique<TmuxSession>(door_leaving_pid("-N1 -T15"), bbs_.environment());
    ASSERT_TRUE(door_->wait_for(kPrompt)) << door_->capture();
    ASSERT_EQ(::kill(door_pid(), SIGHUP), 0);
    EXPECT_EQ(door_->wait_exit(), kExitHangUpSignal) << door_->capture();
    EXPECT_EQ(written_back_time(), "15") << bbs_.shown_door_record();
}

// Headless, with a line the record leaves unused: its notice in the log
// says the door is through its start-up.
TEST_F(LocalDoorEnds, OnAHangUpSignalHeadless) {
    kvl::test::HeadlessDoor door(bbs_, {"-N1", "-T15"});
    EXPECT_NE(door.log_until("\n").find("not used"), std::string::npos);
    ASSERT_EQ(::kill(door.process().pid(), SIGHUP), 0);
    EXPECT_EQ(door.process().wait_exit(), kExitHangUpSignal);
    EXPECT_EQ(written_back_time(), "15") << bbs_.shown_door_record();
}

// Leaving 50-line mode clears the screen at the end, so the failure is told
// again below the console's last screen, where it stays.
TEST_F(LocalDoorEnds, AFailedWriteBackIsToldAfterFiftyLineMode) {
    door_ = std::make_unique<TmuxSession>(door("-N1"), bbs_.environment(), 80, 50);
    ASSERT_TRUE(door_->wait_for(kPrompt)) << door_->capture();
    door_->send_keys("S-End");
    // The mode switch clears the screen: the menu goes.
    ASSERT_TRUE(kvl::test::wait_until([&] {
        return door_->capture().find(kPrompt) == std::string::npos;
    })) << door_->capture();
    fs::permissions(bbs_.door_file(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    door_->send_keys("Enter");
    EXPECT_EQ(door_->wait_exit(), 0) << door_->capture();
    EXPECT_NE(door_->capture().find("Door data record not written: access denied."),
              std::string::npos)
        << door_->capture();
}

}  // namespace
