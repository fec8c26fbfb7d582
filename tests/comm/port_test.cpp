/*
 * Drives the port interface first with no driver installed, then through the UART driver on an
 * emulated COM1 whose far end is a memory line. Calls leave their result in the shared
 * comm_status, so it is checked before another port call can replace it. Bytes move between rings
 * and line while settle() runs the machine, and forcing CTS low keeps output in the ring for
 * inspection. Table tests call SetUp and TearDown around each case, which gives every row a fresh
 * machine and newly opened port.
 */
#include "comm/port.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/serial_rig.h"
#include "comm/timers.h"

namespace kvl::test {
namespace {

using PortTest = SerialTest;

// ---- before a driver is installed ------------------------------------------------------

TEST(PortStubs, EveryEntryButReportErrorAnswers8905) {
    // The port interface is initialised but init_uart_driver is not called, so each entry still
    // leads to its stub. The record is a plain local object that no open call has filled in.
    boot_machine();
    init_port_interface();
    PortRecord record;
    PortHandle h = &record;
    std::uint8_t b = 0;
    bool f1 = true, f2 = true;
    std::int32_t baud = 1;
    std::uint16_t a = 0, c = 0, d = 0, e = 0;
    UartState s;
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"open_configured", [&] { port_open_configured(h, 0, 9600, 0, 8, 1, 100, 100, 0); }},
        {"open", [&] { port_open(h, 0, 100, 100); }},
        {"close", [&] { port_close(h); }},
        {"set_line", [&] { port_set_line(h, 9600, 0, 8, 1); }},
        {"get_line", [&] { port_get_line(h, baud, b, b, b, true); }},
        {"set_modem_control", [&] { port_set_modem_control(h, true, true); }},
        {"get_modem_control", [&] { port_get_modem_control(h, f1, f2); }},
        {"get_char", [&] { port_get_char(h, b); }},
        {"peek_char", [&] { port_peek_char(h, b, 1); }},
        {"put_char", [&] { port_put_char(h, 'x'); }},
        {"start_transmit", [&] { port_start_transmit(h); }},
        {"char_ready", [&] { EXPECT_FALSE(port_char_ready(h)); }},
        {"transmit_ready", [&] { EXPECT_FALSE(port_transmit_ready(h)); }},
        {"send_break", [&] { port_send_break(h); }},
        {"activate", [&] { port_activate(h, true); }},
        {"deactivate", [&] { port_deactivate(h, true); }},
        {"save_uart", [&] { port_save_uart(h, s); }},
        {"restore_uart", [&] { port_restore_uart(h, s); }},
        {"line_status", [&] { EXPECT_EQ(port_line_status(h), 0); }},
        {"modem_status", [&] { EXPECT_EQ(port_modem_status(h), 0); }},
        {"set_hardware_flow", [&] { port_set_hardware_flow(h, true, 100, 10, 0x0A); }},
        {"flow_state", [&] { EXPECT_EQ(port_flow_state(h), 0); }},
        {"buffer_status", [&] { port_buffer_status(h, a, c, d, e); }},
        {"flush_buffers", [&] { port_flush_buffers(h, true, true); }},
        {"set_config", [&] { port_set_config(0, 0x3F8, 4, 0x0C); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Clearing the status before each call keeps the kNoDriver left by the previous entry from
        // passing for this one's answer.
        comm_status = 0;
        call();
        EXPECT_EQ(comm_status, kNoDriver);
    }
    // Reporting works without a driver: the code is stored as given instead of being replaced by
    // kNoDriver.
    port_report_error(h, 12345);
    EXPECT_EQ(comm_status, 12345);
    for (int i = 1; i <= kOpenPortsSize; ++i) EXPECT_EQ(open_ports[i], nullptr);
}

// ---- reporting --------------------------------------------------------------------------

struct HookLog {
    std::vector<std::uint16_t> codes;
};
void logging_hook(void* data, std::uint16_t& code) {
    static_cast<HookLog*>(data)->codes.push_back(code);
}

TEST_F(PortTest, ReportErrorCallsTheHookAndDropsTheTenThousandForPlainCodes) {
    PortHandle h = open_com1(100, 100);
    HookLog log;
    h->error_hook = logging_hook;
    h->error_hook_data = &log;
    port_report_error(h, 12921);
    EXPECT_EQ(comm_status, 12921);
    // With plain_codes set, 12921 is stored as 12921 - 10000 = 2921, while 45 is below ten
    // thousand and stays 45. The hook sees the code before the reduction, so the log holds 12921
    // both times.
    h->plain_codes = true;
    port_report_error(h, 12921);
    EXPECT_EQ(comm_status, 2921);
    port_report_error(h, 45);
    EXPECT_EQ(comm_status, 45);
    EXPECT_EQ(log.codes, (std::vector<std::uint16_t>{12921, 12921, 45}));
    // Codes from the driver reach the hook too.
    std::uint8_t b;
    // Nothing has been received, so this read fails. The hook gets the code with kReported added,
    // while comm_status holds the bare kBufferEmpty.
    port_get_char(h, b);
    EXPECT_EQ(comm_status, kBufferEmpty);
    EXPECT_EQ(log.codes.back(), kReported + kBufferEmpty);
}

// ---- writing -----------------------------------------------------------------------------

// Moves the ring's head and tail to offset by sending that many bytes.
void advance_ring(PortHandle h, pc::line::MemoryLine& line, int offset) {
    for (int i = 0; i < offset; ++i) port_put_char(h, '.');
    settle();
    // Discarding the dots lets later comparisons with sent() see the test's own bytes alone. The
    // line must be free to send while this helper runs, or the tail would stay behind the head.
    line.take_sent();
}

TEST_F(PortTest, PutBlockCopiesInOneOrTwoMovesAroundTheRingEnd) {
    struct Case {
        const char* name;
        int offset;  // where head and tail start
        std::string block;
        std::ptrdiff_t head_after;
    };
    // The ring holds 10 bytes, so the head ends at (offset + length) mod 10: 7 + 6 = 13 gives 3,
    // and 5 + 5 = 10 gives 0. In the last row the head returns to its starting point with the ring
    // full, a state that out_count alone tells apart from empty.
    const Case cases[] = {
        {"fits before the end", 2, "abcde", 7},
        {"ends exactly at the end", 5, "abcde", 0},
        {"wraps", 7, "abcdef", 3},
        {"whole ring from the start", 0, "0123456789", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PortHandle h = open_com1(10, 10);
        port_enable_hardware_flow(h, 10, 10, 0x08);
        advance_ring(h, line1(), c.offset);
        // CTS goes low after the ring has been advanced and before the block is written. The block
        // then stays queued, so the head and count can be checked before anything leaves.
        line1().force_cts(false);
        settle();
        std::uint16_t written = 0;
        port_put_block(h, reinterpret_cast<const std::uint8_t*>(c.block.data()),
                       static_cast<std::uint16_t>(c.block.size()), written);
        EXPECT_EQ(comm_status, kOk);
        EXPECT_EQ(written, c.block.size());
        EXPECT_EQ(h->out_count, c.block.size());
        EXPECT_EQ(h->out_head - h->out_start, c.head_after);
        line1().force_cts(std::nullopt);
        settle();
        EXPECT_EQ(line1().sent(), c.block);
        EXPECT_EQ(h->out_count, 0);
        TearDown();
    }
}

TEST_F(PortTest, WritersRefuseOrTruncateWhatDoesNotFit) {
    struct Case {
        const char* name;
        bool partial;
        int writer;  // 0 put_block, 1 put_block_chars, 2 put_string, 3 put_block unbuffered
        std::uint16_t status;
        std::uint16_t written;
        std::string sent;
    };
    // Ten bytes meet six free places. Without partial writes nothing is queued. With them,
    // put_block queues six and reports success, while the writers that go byte by byte queue six
    // and then report the full buffer at the seventh.
    const Case cases[] = {
        {"block refused", false, 0, kReported + kBufferFull, 0, ""},
        {"block truncated", true, 0, kOk, 6, "abcdef"},
        {"chars refused", false, 1, kReported + kBufferFull, 0, ""},
        {"chars stop when full", true, 1, kReported + kBufferFull, 6, "abcdef"},
        {"string refused", false, 2, kReported + kBufferFull, 0, ""},
        {"string stops when full", true, 2, kReported + kBufferFull, 0, "abcdef"},
        {"unbuffered block goes byte by byte", true, 3, kReported + kBufferFull, 6, "abcdef"},
    };
    const std::string text = "abcdefghij";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PortHandle h = open_com1(10, 10);
        port_enable_hardware_flow(h, 10, 10, 0x08);
        line1().force_cts(false);
        settle();
        for (int i = 0; i < 4; ++i) port_put_char(h, '#');  // 6 bytes stay free
        // A new port has partial writes on.
        EXPECT_TRUE(port_has_options(h, kOptPartialWrites));
        if (!c.partial) port_clear_options(h, kOptPartialWrites);
        if (c.writer == 3) h->block_buffered = false;
        // The starting value of 99 shows that the block writers set the count themselves, even to
        // 0 when they refuse everything.
        std::uint16_t written = 99;
        const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
        if (c.writer == 0 || c.writer == 3)
            port_put_block(h, data, 10, written);
        else if (c.writer == 1)
            port_put_block_chars(h, data, 10, written);
        else
            port_put_string(h, String(text));
        EXPECT_EQ(comm_status, c.status);
        // port_put_string returns no count, so written still holds 99 for that writer and the
        // table's value is not compared.
        if (c.writer != 2) {
            EXPECT_EQ(written, c.written);
        }
        line1().force_cts(std::nullopt);
        settle();
        // The four bytes queued beforehand must come out first and intact, whether the write was
        // refused or cut short.
        EXPECT_EQ(line1().sent(), "####" + c.sent);
        TearDown();
    }
}

TEST_F(PortTest, ZeroLengthBlocksAreABadArgument) {
    PortHandle h = open_com1(10, 10);
    std::uint8_t byte = 'x';
    std::uint16_t written = 5;
    // The count is cleared from 5 to 0 along with the error, so a caller that looks at the count
    // alone does not take the old value for progress. An empty string, in contrast, is accepted
    // and sends nothing.
    port_put_block(h, &byte, 0, written);
    EXPECT_EQ(comm_status, kReported + kBadArgument);
    EXPECT_EQ(written, 0);
    port_put_block_chars(h, &byte, 0, written);
    EXPECT_EQ(comm_status, kReported + kBadArgument);
    port_put_string(h, String(""));
    EXPECT_EQ(comm_status, kOk);
    settle();
    EXPECT_EQ(line1().sent(), "");
}

TEST_F(PortTest, StringAndBlockReachTheCallerInOrder) {
    PortHandle h = open_com1(100, 100);
    port_put_string(h, String("Hello, "));
    std::string rest = "caller\r\n";
    std::uint16_t written = 0;
    // The string and the block share one output ring, so the block follows the string even if part
    // of the string is still waiting.
    port_put_block(h, reinterpret_cast<const std::uint8_t*>(rest.data()),
                   static_cast<std::uint16_t>(rest.size()), written);
    EXPECT_EQ(written, rest.size());
    settle();
    EXPECT_EQ(line1().sent(), "Hello, caller\r\n");
    EXPECT_EQ(port_output_used(h), 0);
    EXPECT_EQ(port_output_free(h), 100);
}

TEST_F(PortTest, BufferStatusAndFlushes) {
    PortHandle h = open_com1(50, 40);
    port_enable_hardware_flow(h, 50, 10, 0x08);
    // With CTS low the three output bytes cannot leave, which makes the figures below exact: 50 -
    // 10 = 40 free for input and 40 - 3 = 37 free for output.
    line1().force_cts(false);
    line1().inject("0123456789");
    settle();
    port_put_string(h, String("abc"));
    std::uint16_t in_free, out_free, in_used, out_used;
    port_buffer_status(h, in_free, out_free, in_used, out_used);
    EXPECT_EQ(in_free, 40);
    EXPECT_EQ(out_free, 37);
    EXPECT_EQ(in_used, 10);
    EXPECT_EQ(out_used, 3);
    EXPECT_TRUE(port_char_ready(h));
    // Each flush must empty its own ring alone, so the three output bytes are still counted after
    // the input has been dropped.
    port_flush_input(h);
    EXPECT_FALSE(port_char_ready(h));
    EXPECT_EQ(port_output_used(h), 3);
    port_flush_output(h);
    EXPECT_EQ(port_output_used(h), 0);
    line1().force_cts(std::nullopt);
    settle();
    // CTS is back and the machine has run, yet nothing arrives: flushed bytes are gone, not merely
    // hidden from the count.
    EXPECT_EQ(line1().sent(), "");
    // The rings still work after the flushes.
    line1().inject("z");
    port_put_char(h, 'y');
    settle();
    std::uint8_t b;
    port_get_char(h, b);
    EXPECT_EQ(b, 'z');
    EXPECT_EQ(line1().sent(), "y");
}

// ---- draining ------------------------------------------------------------------------------

bool always_abort() {
    return true;
}

TEST_F(PortTest, DrainWaitsForTheBufferOrGivesUpAfterItsTicks) {
    struct Case {
        const char* name;
        bool blocked;
        bool plain;
        bool abort;
        std::uint16_t status;
        std::int32_t min_ticks, max_ticks;
    };
    // A timer has expired once the tick count is past its expiry tick, so a 10-tick wait lasts
    // into the eleventh tick, hence 10 to 11. An abort ends the wait before a tick has passed.
    // Setting plain_codes removes kReported from both failure codes.
    const Case cases[] = {
        {"empty", false, false, false, kOk, 0, 0},
        {"drains", false, false, false, kOk, 0, 1},
        {"blocked", true, false, false, kReported + kTimeOut, 10, 11},
        {"blocked, plain codes", true, true, false, kTimeOut, 10, 11},
        {"aborted", true, false, true, kReported + kAborted, 0, 0},
        {"aborted, plain codes", true, true, true, kAborted, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PortHandle h = open_com1(100, 100);
        port_enable_hardware_flow(h, 100, 10, 0x08);
        if (c.blocked) {
            line1().force_cts(false);
            settle();
        }
        // The case name decides whether anything is queued, so renaming the "empty" row would
        // change what it tests.
        if (std::string(c.name) != "empty") port_put_string(h, String("pending"));
        h->plain_codes = c.plain;
        if (c.abort) port_set_abort_function(h, always_abort);
        std::int32_t before = bios_tick_count();
        port_drain_output(h, 10);
        std::int32_t elapsed = bios_tick_count() - before;
        EXPECT_EQ(comm_status, c.status);
        EXPECT_GE(elapsed, c.min_ticks);
        EXPECT_LE(elapsed, c.max_ticks);
        // Blocked rows end with the text still queued, so an empty ring is required of the other
        // rows alone.
        if (!c.blocked) {
            EXPECT_EQ(h->out_count, 0);
        }
        TearDown();
    }
}

TEST_F(PortTest, WaitExpiredPollsTheTimerThenTheAbortFunction) {
    PortHandle h = open_com1(100, 100);
    TickTimer t;
    timer_start_ticks(t, 5);
    comm_status = 77;
    EXPECT_FALSE(port_wait_expired(h, t));
    // While the wait may go on, comm_status is left as it was, here 77. It changes when the wait
    // ends, to tell an abort from a time-out.
    EXPECT_EQ(comm_status, 77);
    port_set_abort_function(h, always_abort);
    EXPECT_TRUE(port_wait_expired(h, t));
    EXPECT_EQ(comm_status, kAborted);
    port_set_abort_function(h, nullptr);  // back to never aborting
    EXPECT_FALSE(port_wait_expired(h, t));
    while (!timer_expired(t)) pc::idle();
    EXPECT_TRUE(port_wait_expired(h, t));
    EXPECT_EQ(comm_status, kTimeOut);
}

// ---- options, closing, the exit procedure ---------------------------------------------------

TEST_F(PortTest, OptionsKeepTheDriversOwnBit) {
    PortHandle h = open_com1(100, 100);
    // Bit 0x1000 belongs to the driver, so callers can neither set nor clear it. Clearing 0x1020
    // removes just 0x20 and gives 0x1057. Setting 0x1104 adds just 0x100, since 0x04 is already
    // there, and gives 0x1157.
    h->options = 0x1077;
    port_set_options(h, 0x1000);
    EXPECT_EQ(h->options, 0x1077);
    port_clear_options(h, 0x1000);
    EXPECT_EQ(h->options, 0x1077);
    port_clear_options(h, 0x1020);
    EXPECT_EQ(h->options, 0x1057);
    port_set_options(h, 0x1004 | 0x0100);
    EXPECT_EQ(h->options, 0x1157);
    EXPECT_TRUE(port_has_options(h, 0));
    EXPECT_TRUE(port_has_options(h, 0x0050));
    // Every bit asked for must be set: 0x40 is on but 0x20 was cleared above, so 0x60 fails.
    // Asking for no bits succeeds.
    EXPECT_FALSE(port_has_options(h, 0x0060));
}

TEST_F(PortTest, ClosingANilHandleDoesNothing) {
    PortHandle h = nullptr;
    // The odd starting status shows that closing a nil handle still reports success instead of
    // leaving the old code behind.
    comm_status = 1234;
    port_close(h);
    EXPECT_EQ(comm_status, kOk);
    EXPECT_EQ(h, nullptr);
}

TEST_F(PortTest, TransmitterEmptyReadsTheLineStatus) {
    PortHandle h = open_com1(100, 100);
    // The stored status is wiped first, so the answer must come from reading the register. The
    // call also writes what it read back into the record, where bit 0x40 then shows the
    // transmitter empty.
    h->line_status = 0;
    EXPECT_TRUE(port_transmitter_empty(h));
    EXPECT_NE(h->line_status & 0x40, 0);
}

void previous_exit() {
    // The counter is the first int of the emulated memory. The same function also stands in the
    // IRQ 4 vector below, so a stray call through that vector would spoil the count of 1.
    ++*reinterpret_cast<int*>(pc::memory());
}

TEST_F(PortTest, ExitProcedureClosesEveryOpenPortAndChainsOn) {
    // A fresh chain with a known procedure before the serial layer's.
    boot_machine();
    pc::pic::init();
    pc::uart::init();
    pc::dos::exit_proc() = previous_exit;
    init_port_interface();
    init_uart_driver();
    add_uart(0x3F8, 4);
    add_uart(0x2F8, 3);
    pc::set_vector(0x0C, previous_exit);
    PortHandle a = nullptr, b = nullptr;
    port_open(a, 0, 100, 100);
    port_open(b, 1, 100, 100);
    ASSERT_EQ(comm_status, kOk);
    int blocks = allocated_block_count();
    // The exit code must pass through the whole chain unchanged while the serial layer closes its
    // ports on the way.
    EXPECT_EQ(pc::dos::run_exit_chain(7), 7);
    for (int i = 1; i <= kOpenPortsSize; ++i) EXPECT_EQ(open_ports[i], nullptr);
    // Each open port owns three blocks, its record and two ring buffers, so closing two ports
    // gives back six.
    EXPECT_EQ(allocated_block_count(), blocks - 6);
    EXPECT_EQ(pc::get_vector(0x0C), previous_exit);
    EXPECT_EQ(*reinterpret_cast<int*>(pc::memory()), 1);
    EXPECT_FALSE(interrupt_slot_used(1));
    EXPECT_FALSE(interrupt_slot_used(2));
}

}  // namespace
}  // namespace kvl::test
