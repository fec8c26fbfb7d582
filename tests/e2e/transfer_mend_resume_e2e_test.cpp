// rz resuming (crash recovery) a file of which it holds more than the door
// has. It asks for the file from its start, and the door sends it all, with
// its own length at the end; what rz keeps of its longer copy is rz's.
#include <gtest/gtest.h>

#include "support/transfer_door.h"

namespace {

using namespace std::chrono_literals;
using kvl::test::read_bytes;
using kvl::test::TransferDoor;
using kvl::test::write_bytes;

TEST(TransferMendResume, AReceiverWithALongerCopyGetsTheWholeFileFromItsStart) {
    if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    kvl::test::TransferDoorOptions options;
    options.program = KVL_HELPDOOR;
    TransferDoor door(options);
    std::string why;
    ASSERT_TRUE(door.start(&why)) << why;
    const std::string bytes = kvl::test::random_bytes(40000, 51);
    write_bytes(door.files() / "long.bin", bytes);
    write_bytes(door.received() / "long.bin", kvl::test::random_bytes(65000, 52));

    kvl::test::ZmodemCaller& caller = door.caller();
    caller.start_rz(door.received().path().string(), {"--resume"});
    door.send_file("F:\\LONG.BIN");
    ASSERT_NE(caller.wait_rz(60s), -1) << caller.rz_log();
    EXPECT_GE(caller.bytes_to_rz(), bytes.size());
    EXPECT_TRUE(read_bytes(door.received() / "long.bin").substr(0, bytes.size()) == bytes);

    // The door is back at its menu for the caller.
    caller.pump(500ms);
    caller.clear_received();
    caller.type("D\r");
    EXPECT_TRUE(caller.wait_for("continue abusing")) << caller.received();
}

}  // namespace
