// A transfer ended early: by the sysop's ESC, or by the caller hanging up.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/child_process.h"
#include "support/transfer_door.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kvl::test::TransferDoor;

const std::string kCancelSequence = std::string(8, '\x18') + std::string(10, '\b');

class TransferCancel : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    }
    // A paced line, so that the transfer takes long enough to step in: a
    // megabyte at 115,200 bit/s takes a minute and a half.
    void start(kvl::test::LineKind line) {
        kvl::test::TransferDoorOptions options;
        options.program = KVL_HELPDOOR;
        options.line = line;
        options.paced = true;
        options.baud = 115200;
        door_ = std::make_unique<TransferDoor>(options);
        std::string why;
        ASSERT_TRUE(door_->start(&why)) << why;
        kvl::test::write_bytes(door_->files() / "big.bin", kvl::test::random_bytes(1 << 20));
    }
    std::string cursor() { return door_->console().cursor(); }
    // Alt-Z for the big file; true once rz is getting its data.
    bool transfer_under_way(std::size_t bytes = 20000) {
        door_->caller().clear_received();
        door_->caller().start_rz(door_->received().path().string());
        door_->send_file("F:\\BIG.BIN");
        return door_->caller().wait_rz_bytes(bytes);
    }
    std::unique_ptr<TransferDoor> door_;
};

TEST_F(TransferCancel, EscapeCancelsTheTransferAndPutsTheScreenBack) {
    ASSERT_NO_FATAL_FAILURE(start(kvl::test::LineKind::tty));
    const std::string screen = door_->console().capture();
    const std::string cursor_before = cursor();
    ASSERT_TRUE(transfer_under_way()) << door_->caller().rz_log() << door_->console().capture();
    ASSERT_NE(door_->console().capture(), screen);  // the window is up
    door_->console().send_keys("Escape");
    kvl::test::ZmodemCaller& caller = door_->caller();
    const int rz = caller.wait_rz(30s);
    EXPECT_NE(rz, 0);
    EXPECT_NE(rz, -1) << "rz did not end";
    // rz's own cancel, CANs rubbed out with backspaces, reaches the menu and
    // is echoed there; wait until the line is quiet.
    for (std::size_t seen = SIZE_MAX; seen != caller.received().size();) {
        seen = caller.received().size();
        caller.pump(500ms);
    }
    EXPECT_NE((caller.door_tail() + caller.received()).find(kCancelSequence), std::string::npos)
        << "rz ended with " << rz << ": " << caller.rz_log();
    EXPECT_LT(kvl::test::file_size_or_zero(door_->received() / "big.bin"), 1u << 20);

    // The sysop's screen follows the door's video memory a frame later.
    const auto end = Clock::now() + 5s;
    while (Clock::now() < end &&
           (door_->console().capture() != screen || cursor() != cursor_before))
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(door_->console().capture(), screen);
    EXPECT_EQ(cursor(), cursor_before);

    // The caller's next command is served as before.
    caller.clear_received();
    caller.type("D\r");
    EXPECT_TRUE(caller.wait_for("continue abusing")) << caller.received();
}

TEST_F(TransferCancel, ACallerHangingUpEndsTheCallAtOnceWithTheRecordWrittenBack) {
    // A paced line at its power-up 9,600 bit/s.
    ASSERT_NO_FATAL_FAILURE(start(kvl::test::LineKind::tcp));
    door_->console().send_keys("S-Up");  // a minute more, to be seen in the record
    ASSERT_TRUE(transfer_under_way(3000)) << door_->caller().rz_log() << door_->console().capture();
    const auto hung_up = Clock::now();
    door_->caller().hang_up();
    EXPECT_EQ(door_->wait_exit(10s), 99) << door_->console().capture();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hung_up);
    // The door's own figure is well under a second; this bound leaves room
    // for a busy machine, and is still far from the minute-long time-outs.
    EXPECT_LT(took, 3s);
    std::printf("call ended %lld ms after the hang-up\n", static_cast<long long>(took.count()));
    EXPECT_NE(door_->console().capture().find("No carrier or carrier lost..."), std::string::npos);
    EXPECT_EQ(door_->bbs().door_record_field("Time limit / time left (minutes)"), "31")
        << door_->bbs().shown_door_record();
}

}  // namespace
