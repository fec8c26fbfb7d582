/*
 * Drives the Zmodem send path on a simulated console, by calling send_file_to_caller directly and
 * by typing Alt-Z with a file name, as the sysop does. Each test reads back what the attempt left
 * behind: the bytes that reached the caller, the screen cells, the window title or the
 * door_transfer pointer. The title stays set after a transfer, so it shows whether the driver ran
 * at all. door_transfer has to be null again once a transfer is over, also when the program ends
 * in the middle of one.
 */
#include "transfer/send_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/video.h"
#include "runtime/console_fixture.h"
#include "runtime/door_state.h"
#include "runtime/hot_keys.h"
#include "runtime/status_bar.h"
#include "term/input.h"
#include "transfer/status_window.h"

namespace {

using kvl::door;
using kvl::test::local_extended;
using kvl::test::local_types;

constexpr std::uint8_t kScanAltZ = 44;

// Returns a copy of the 4000 bytes of an 80 by 25 text page, character and attribute for each
// cell, so a later comparison notices colour changes as well.
std::vector<std::uint8_t> screen_memory() {
    const std::uint8_t* m = pc::video::text_memory();
    return {m, m + 25 * 80 * 2};
}

class SendFile : public kvl::test::ConsoleTest {
  protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        kvl::init_send_file();
        kvl::show_bar_page(1);
        file_ = write_file("README.TXT", "hello");
    }
    std::string file_;
};

TEST_F(SendFile, LocalModeSendsNothingAndDrawsNothing) {
    const auto before = screen_memory();
    EXPECT_FALSE(kvl::send_file_to_caller(file_));
    EXPECT_EQ(screen_memory(), before);
    EXPECT_EQ(kvl::door_transfer, nullptr);
    EXPECT_TRUE(kvl::transfer_window_title.empty());
}

TEST_F(SendFile, ATransmitBufferTooSmallForASubpacketFailsBeforeAnyWindow) {
    connect_caller();
    caller_.record.block_buffered = true;
    // One byte below 2078, the smallest transmit buffer that zmodem_create_default accepts.
    caller_.record.out_size = 2077;
    const auto before = screen_memory();
    EXPECT_FALSE(kvl::send_file_to_caller(file_));
    EXPECT_EQ(kvl::comm_status, kvl::kTxBufferTooSmall);
    EXPECT_EQ(screen_memory(), before);
    EXPECT_EQ(caller_.sent, "");
    EXPECT_EQ(kvl::door_transfer, nullptr);
}

TEST_F(SendFile, ASecondTransferWhileOneRunsIsRefused) {
    connect_caller();
    kvl::ZmodemRecord running;
    kvl::door_transfer = &running;
    EXPECT_FALSE(kvl::send_file_to_caller(file_));
    EXPECT_EQ(kvl::door_transfer, &running);
    EXPECT_EQ(caller_.sent, "");
    // The pointer is global and the record lies on this stack frame, so it must be cleared before
    // the test returns.
    kvl::door_transfer = nullptr;
}

TEST_F(SendFile, TheDriverSetsTheTitleAndLeavesTheAbortCheckOnThePort) {
    connect_caller();
    kvl::send_file_to_caller(file_);
    EXPECT_EQ(kvl::transfer_window_title.str(), "\x13 Zmodem");
    EXPECT_EQ(caller_.record.abort_function, &kvl::local_escape_pressed);
    EXPECT_EQ(kvl::door_transfer, nullptr);
}

TEST_F(SendFile, AltZWithANameThatMatchesNothingStartsNoTransfer) {
    connect_caller();
    local_extended(kScanAltZ);
    // The answer to the file name prompt is queued before the hot key is handled, since both come
    // from the local keyboard.
    local_types(scratch_path("NOSUCH*.TXT") + "\r");
    std::uint8_t key = kvl::read_local_key();
    kvl::sysop_hot_key(key);
    EXPECT_EQ(key, 0);
    EXPECT_TRUE(kvl::transfer_window_title.empty());
    EXPECT_EQ(caller_.sent, "");
}

TEST_F(SendFile, AltZWithAnExistingFileRunsTheDriver) {
    connect_caller();
    local_extended(kScanAltZ);
    local_types(file_ + "\r");
    std::uint8_t key = kvl::read_local_key();
    kvl::sysop_hot_key(key);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(kvl::transfer_window_title.str(), "\x13 Zmodem");
}

}  // namespace

namespace {

// Carrier for the first n looks at the modem lines, then none.
int carrier_looks_left = 0;

TEST_F(SendFile, ACallerLostDuringTheTransferEndsTheCallAsAnyCarrierLoss) {
    connect_caller();
    carrier_looks_left = 3;
    kvl::port_procedures.modem_status = [](kvl::PortHandle) -> std::uint8_t {
        // 0xB0 and 0x30 differ only in bit 0x80, carrier detect in the modem status register. The
        // other lines stay up, so from the fourth look on the port reports a loss of carrier
        // alone.
        return carrier_looks_left-- > 0 ? 0xB0 : 0x30;
    };
    local_extended(kScanAltZ);
    local_types(file_ + "\r");
    const std::int64_t start = pc::clock::now_us();
    const int code = kvl::test::run_program([] { kvl::get_key(); });
    EXPECT_EQ(code, kvl::kExitCarrierLost);
    // Not after the engine's minute-long waits: at the next step.
    EXPECT_LT(pc::clock::now_us() - start, 1'000'000);
    EXPECT_EQ(caller_.sent.substr(0, 3), "rz\r");  // the batch had begun
    EXPECT_EQ(kvl::door_transfer, nullptr);
}

}  // namespace

namespace {

TEST_F(SendFile, AFatalEndDuringTheSysopsKeyCheckLeavesNoTransferBehind) {
    connect_caller();
    door().time_accounting = true;
    door().time_limit = 0;  // the next key wait ends the call: time is up
    local_types("x");       // a key for the abort check to read
    const std::string file = file_;
    EXPECT_EQ(kvl::test::run_program([&] { kvl::send_file_to_caller(file); }), kvl::kExitTimeUp);
    EXPECT_NE(caller_.sent.find("Times up"), std::string::npos) << caller_.sent;
    EXPECT_EQ(kvl::door_transfer, nullptr);  // and nothing for the leak check to find
}

}  // namespace
