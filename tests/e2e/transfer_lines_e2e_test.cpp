// Alt-Z on each kind of line: the file reaches the caller's rz whole, with
// its time, and the door goes on as if nothing had happened.
#include <gtest/gtest.h>

#include "support/transfer_door.h"

namespace {

using namespace std::chrono_literals;
using kvl::test::LineKind;
using kvl::test::TransferDoor;

constexpr std::time_t kStamp = 788918400;  // 1 January 1995, 00:00

struct Line {
    const char* name;
    LineKind kind;
    bool utf8;
};

void PrintTo(const Line& line, std::ostream* out) {
    *out << line.name;
}

class TransferLines : public ::testing::TestWithParam<Line> {
  protected:
    void SetUp() override {
        if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
        kvl::test::TransferDoorOptions options;
        options.program = KVL_HELPDOOR;
        options.line = GetParam().kind;
        options.utf8 = GetParam().utf8;
        door_ = std::make_unique<TransferDoor>(options);
        std::string why;
        ASSERT_TRUE(door_->start(&why)) << why;
    }
    std::unique_ptr<TransferDoor> door_;
};

TEST_P(TransferLines, AltZSendsTheFileWholeAndTheDoorGoesOn) {
    // Every byte value, and the 0x40 CR pairs that need escaping, inside a larger file.
    std::string bytes = kvl::test::random_bytes(200000);
    for (int b = 0; b < 256; ++b) bytes[1000 + b] = static_cast<char>(b);
    for (int i = 0; i < 64; ++i) bytes.replace(5000 + 2 * i, 2, "\x40\x0D");
    kvl::test::write_bytes(door_->files() / "mixed.bin", bytes);
    kvl::test::set_mtime(door_->files() / "mixed.bin", kStamp);

    const std::string screen_before = door_->console().capture();
    kvl::test::ZmodemCaller& caller = door_->caller();
    caller.clear_received();
    caller.start_rz(door_->received().path().string());
    door_->send_file("F:\\MIXED.BIN");
    ASSERT_EQ(caller.wait_rz(60s), 0) << caller.rz_log() << door_->console().capture();

    EXPECT_EQ(caller.before_transfer(), "rz\r");
    EXPECT_TRUE(kvl::test::read_bytes(door_->received() / "mixed.bin") == bytes);
    EXPECT_EQ(kvl::test::mtime(door_->received() / "mixed.bin"), kStamp);

    // Nothing follows the transfer, and the screen is the one before it.
    caller.pump(300ms);
    EXPECT_EQ(caller.received(), "");
    EXPECT_EQ(door_->console().capture(), screen_before);

    caller.type("D\r");
    EXPECT_TRUE(caller.wait_for("continue abusing")) << caller.received();
    caller.type("\r");
    ASSERT_TRUE(caller.wait_for(kvl::test::kMenuPrompt));
    caller.type("\r");
    EXPECT_EQ(door_->wait_exit(), 0) << door_->console().capture();
}

// utf8: a line that otherwise turns CP437 into UTF-8 carries the batch unchanged.
INSTANTIATE_TEST_SUITE_P(
    EveryLine, TransferLines,
    ::testing::Values(Line{"tcp", LineKind::tcp, false}, Line{"telnet", LineKind::telnet, false},
                      Line{"pty", LineKind::pty, false}, Line{"stdio", LineKind::stdio, false},
                      Line{"tty", LineKind::tty, false}, Line{"tcp_utf8", LineKind::tcp, true},
                      Line{"telnet_utf8", LineKind::telnet, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
