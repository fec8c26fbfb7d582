// The transfer window on the sysop's screen, in tmux, during a transfer on a
// paced 115,200 bit/s line: its frame, live values and growing bar, and the
// screen as it was once the transfer is over.
#include <gtest/gtest.h>

#include <thread>

#include "support/transfer_door.h"

namespace {

using namespace std::chrono_literals;
using kvl::test::TransferDoor;

constexpr std::size_t kFileSize = 90000;  // about eight seconds at the line rate

std::size_t count(const std::string& s, const std::string& glyph) {
    std::size_t n = 0;
    for (std::size_t at = s.find(glyph); at != std::string::npos; at = s.find(glyph, at + 1)) ++n;
    return n;
}

// A number after a label on the screen, or -1.
long value_after(const std::string& screen, const std::string& label) {
    std::size_t at = screen.find(label);
    if (at == std::string::npos) return -1;
    at = screen.find_first_not_of(' ', at + label.size());
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(screen[at]))) return -1;
    return std::stol(screen.substr(at));
}

TEST(TransferWindow, ShowsTheTransferLiveAndGoesAwayAfterwards) {
    if (!kvl::test::tmux_available()) GTEST_SKIP() << "tmux is not installed";
    kvl::test::TransferDoorOptions options = kvl::test::paced_tty_options(KVL_HELPDOOR);
    TransferDoor door(options);
    std::string why;
    ASSERT_TRUE(door.start(&why)) << why;
    kvl::test::write_bytes(door.files() / "window.bin", kvl::test::random_bytes(kFileSize));

    const std::string before = door.console().capture();
    door.caller().start_rz(door.received().path().string());
    door.send_file("F:\\WINDOW.BIN");
    ASSERT_TRUE(door.console().wait_for("FileName-:WINDOW.BIN", 10s)) << door.console().capture();

    std::vector<std::size_t> bars;
    std::vector<long> sent;
    std::string last;
    for (int i = 0; i < 40 && door.caller().bytes_to_rz() < kFileSize * 9 / 10; ++i) {
        const std::vector<std::string> rows = door.console().capture_rows();
        ASSERT_GE(rows.size(), 11u);
        // Below the two bar rows: the title rule, the name, a rule, three value rows, the bar box.
        EXPECT_NE(rows[2].find("[\u203C Zmodem]-"), std::string::npos) << rows[2];
        EXPECT_EQ(rows[2].rfind(" \u2500\u2500\u2500", 0), 0u) << rows[2];
        EXPECT_NE(rows[4].find(" \u2500\u2500\u2500"), std::string::npos);
        EXPECT_NE(rows[8].find(" \u250C\u2500"), std::string::npos) << rows[8];
        EXPECT_NE(rows[10].find(" \u2514\u2500"), std::string::npos) << rows[10];
        const std::string values = rows[5] + "\n" + rows[6] + "\n" + rows[7];
        EXPECT_EQ(value_after(values, "FileSize\u2500\u2500--:"), long(kFileSize)) << values;
        EXPECT_NE(values.find("Estimated-Time\u2500:  0:07"), std::string::npos) << values;
        EXPECT_NE(values.find("Bytes   TroughPut"), std::string::npos) << values;
        const long transferred = value_after(values, "Transferred-:");
        const long remaining = value_after(values, "Remaining\u2500--:");
        if (transferred > 0) {
            EXPECT_EQ(transferred + remaining, long(kFileSize)) << values;
        }
        // The rate once there is some time to measure it over.
        if (transferred > 20000) {
            const long cps = value_after(values, "TroughPut\u2500\u2500--:");
            const long efficiency = value_after(values, "Efficiency\u2500--:");
            // No faster than the line; how much slower depends on how busy
            // the machine is, so only the efficiency's relation to it is exact.
            EXPECT_GT(cps, 1000) << values;
            EXPECT_LE(cps, 11520) << values;
            EXPECT_NEAR(efficiency, cps / 115.2, 1.0) << values;
            EXPECT_NE(values.find("Total-Errors-:    0 #"), std::string::npos) << values;
        }
        bars.push_back(count(rows[9], "\u2588"));
        EXPECT_EQ(bars.back() + count(rows[9], "\u2592"), 74u) << rows[9];
        sent.push_back(transferred);
        last = door.console().capture();
        std::this_thread::sleep_for(700ms);
    }
    ASSERT_EQ(door.caller().wait_rz(60s), 0) << door.caller().rz_log();
    EXPECT_TRUE(kvl::test::read_bytes(door.received() / "window.bin") ==
                kvl::test::read_bytes(door.files() / "window.bin"));

    // The values and the bar moved on while we looked.
    ASSERT_GE(bars.size(), 4u) << last;
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()));
    EXPECT_GT(bars.back(), bars.front()) << last;
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_GT(sent.back(), sent.front());

    // Gone without a trace.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(door.console().capture(), before);
}

}  // namespace
