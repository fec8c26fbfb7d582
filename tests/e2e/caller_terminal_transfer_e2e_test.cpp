// A file sent on a ,utf8 line: the transfer's bytes pass unchanged, and the
// caller's terminal is served in UTF-8 again after it.
#include <gtest/gtest.h>

#include "support/transfer_door.h"

namespace {

using namespace std::chrono_literals;
using kvl::test::LineKind;

TEST(Utf8Transfer, TheFileArrivesWholeAndDelIsBackspaceAgainAfter) {
    if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    // Every byte value, DEL and ESC sequences among them, which the layer
    // would otherwise turn into other bytes or drop.
    std::string bytes = kvl::test::random_bytes(100000);
    for (int b = 0; b < 256; ++b) bytes[1000 + b] = static_cast<char>(b);
    bytes.replace(3000, 12, "\x1b[A\x7F\xB3\xDB\xC3\x87\x1bOP\x01");

    for (LineKind line : {LineKind::tcp, LineKind::telnet}) {
        SCOPED_TRACE(kvl::test::line_name(line));
        kvl::test::TransferDoorOptions options;
        options.program = KVL_HELPDOOR;
        options.line = line;
        options.utf8 = true;
        kvl::test::TransferDoor door(options);
        std::string why;
        ASSERT_TRUE(door.start(&why)) << why;
        kvl::test::write_bytes(door.files() / "glyphs.bin", bytes);
        kvl::test::ZmodemCaller& caller = door.caller();
        caller.clear_received();
        caller.start_rz(door.received().path().string());
        door.send_file("F:\\GLYPHS.BIN");
        ASSERT_EQ(caller.wait_rz(60s), 0) << caller.rz_log() << door.console().capture();
        EXPECT_EQ(caller.before_transfer(), "rz\r");
        EXPECT_TRUE(kvl::test::read_bytes(door.received() / "glyphs.bin") == bytes);

        caller.clear_received();
        caller.type("WHOX\x7F\r");
        EXPECT_TRUE(caller.wait_for("Who's On-Line")) << caller.received();
        caller.type("\r");
        ASSERT_TRUE(caller.wait_for(kvl::test::kMenuPrompt));
        caller.type("\r");
        EXPECT_EQ(door.wait_exit(), 0) << door.console().capture();
    }
}

}  // namespace
