// The sysop's F-keys during a transfer on a paced line: the bar page changes
// under the transfer window, and once the transfer is over the bar shows the
// page asked for and the screen below it is as before.
#include <gtest/gtest.h>

#include <thread>

#include "support/transfer_door.h"

namespace {

using namespace std::chrono_literals;
using kvl::test::TransferDoor;

std::vector<std::string> below_the_bar(const std::vector<std::string>& rows) {
    return {rows.begin() + 2, rows.end()};
}

TEST(TransferReviewWindow, ABarPageChosenDuringTheTransferStaysAndTheScreenBelowComesBack) {
    if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    kvl::test::TransferDoorOptions options = kvl::test::paced_tty_options(KVL_HELPDOOR);
    TransferDoor door(options);
    std::string why;
    ASSERT_TRUE(door.start(&why)) << why;
    kvl::test::write_bytes(door.files() / "page.bin", kvl::test::random_bytes(60000));
    kvl::test::TmuxSession& console = door.console();
    const std::vector<std::string> before = console.capture_rows();
    const std::string cursor_before = console.cursor();

    kvl::test::ZmodemCaller& caller = door.caller();
    caller.start_rz(door.received().path().string());
    door.send_file("F:\\PAGE.BIN");
    ASSERT_TRUE(caller.wait_rz_bytes(5000)) << caller.rz_log() << console.capture();
    console.send_keys("F2");
    // The hot key's get_key waits for the next key before the transfer goes on.
    ASSERT_TRUE(console.wait_for(" Cnf [")) << console.capture();
    console.send_keys("x");
    ASSERT_EQ(caller.wait_rz(60s), 0) << caller.rz_log() << console.capture();
    EXPECT_TRUE(kvl::test::read_bytes(door.received() / "page.bin") ==
                kvl::test::read_bytes(door.files() / "page.bin"));

    // The console follows the door's video memory a frame later.
    kvl::test::wait_until(
        [&] { return below_the_bar(console.capture_rows()) == below_the_bar(before); }, 5s);
    const std::vector<std::string> after = console.capture_rows();
    EXPECT_EQ(below_the_bar(after), below_the_bar(before)) << console.capture();
    EXPECT_EQ(after[0].substr(0, 6), " Cnf [") << console.capture();
    EXPECT_EQ(console.cursor(), cursor_before);
}

}  // namespace
