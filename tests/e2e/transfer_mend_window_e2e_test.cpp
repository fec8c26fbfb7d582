// The sysop's keys that clear the local screen, pressed during a transfer on
// a paced line: the transfer window stays whole on top while the key waits
// and while the file goes on, and once the transfer is over the screen is
// the cleared one the key asked for, with no trace of the window.
#include <gtest/gtest.h>

#include "support/transfer_door.h"

namespace {

using namespace std::chrono_literals;
using kvl::test::TransferDoor;

constexpr std::size_t kFileSize = 90000;  // about eight seconds at the line rate

struct ClearingKey {
    const char* name;
    const char* keys;  // tmux's name for it
};

class TransferMendWindow : public ::testing::TestWithParam<ClearingKey> {};

// What is wrong with the window's frame and labels on the screen, or "".
std::string frame_fault(const std::vector<std::string>& rows) {
    if (rows.size() < 11) return "too few rows";
    const struct {
        std::size_t row;
        const char* text;
    } parts[] = {
        {2, "[\u203C Zmodem]-"},
        {3, " FileName-:WINDOW.BIN"},
        {4, " \u2500\u2500\u2500\u2500"},
        {5, " Estimated-Time\u2500:"},
        {5, "FileSize\u2500\u2500--:"},
        {6, "Transferred-:"},
        {7, "Total-Errors-:"},
        {8, " \u250C\u2500\u2500"},
        {9, " \u2502 "},
        {10, " \u2514\u2500\u2500"},
    };
    for (const auto& p : parts)
        if (rows[p.row].find(p.text) == std::string::npos)
            return "row " + std::to_string(p.row + 1) + " lacks \"" + p.text + "\": " + rows[p.row];
    return "";
}

TEST_P(TransferMendWindow, LeavesTheWindowWholeAndTheScreenClearedAtTheEnd) {
    if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    kvl::test::TransferDoorOptions options = kvl::test::paced_tty_options(KVL_HELPDOOR);
    options.console_rows = 50;  // room for the 50-line mode
    TransferDoor door(options);
    std::string why;
    ASSERT_TRUE(door.start(&why)) << why;
    kvl::test::write_bytes(door.files() / "window.bin", kvl::test::random_bytes(kFileSize, 61));
    kvl::test::TmuxSession& console = door.console();
    kvl::test::ZmodemCaller& caller = door.caller();

    caller.start_rz(door.received().path().string());
    door.send_file("F:\\WINDOW.BIN");
    ASSERT_TRUE(caller.wait_rz_bytes(5000)) << caller.rz_log() << console.capture();
    ASSERT_TRUE(console.wait_for("Transferred-:")) << console.capture();
    console.send_keys(GetParam().keys);
    // The key's get_key waits for the next key before the transfer goes on;
    // meanwhile the screen under the window has gone.
    ASSERT_TRUE(kvl::test::wait_until([&] {
        return console.capture().find(kvl::test::kMenuPrompt) == std::string::npos;
    })) << console.capture();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(frame_fault(console.capture_rows()), "") << console.capture();
    console.send_keys("x");
    ASSERT_TRUE(caller.wait_rz_bytes(kFileSize / 2)) << caller.rz_log() << console.capture();
    EXPECT_EQ(frame_fault(console.capture_rows()), "") << console.capture();
    ASSERT_EQ(caller.wait_rz(60s), 0) << caller.rz_log() << console.capture();
    EXPECT_TRUE(kvl::test::read_bytes(door.received() / "window.bin") ==
                kvl::test::read_bytes(door.files() / "window.bin"));

    // The bar, and below it only the cleared screen, the cursor at its top.
    auto cleared = [&] {
        const std::vector<std::string> rows = console.capture_rows();
        for (std::size_t row = 2; row < rows.size(); ++row)
            if (rows[row].find_first_not_of(' ') != std::string::npos) return false;
        return rows.size() > 2 && rows[0].rfind(" User [", 0) == 0;
    };
    EXPECT_TRUE(kvl::test::wait_until(cleared, 5s)) << console.capture();
    EXPECT_EQ(console.cursor(), "0,2");

    // The door goes on serving its caller.
    caller.pump(300ms);
    caller.clear_received();
    caller.type("D\r");
    EXPECT_TRUE(caller.wait_for("continue abusing")) << caller.received();
}

INSTANTIATE_TEST_SUITE_P(Keys, TransferMendWindow,
                         ::testing::Values(ClearingKey{"AltS", "M-s"},
                                           ClearingKey{"ShiftEnd", "S-End"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
