// The UTF-8 layer on a line, between the UART and the caller.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/serial_config.h"
#include "pc/uart.h"
#include "support/test_machine.h"

namespace {

using pc::line::MemoryLine;
using namespace std::string_literals;

// The usual base port of COM1; IRQ 4, given to install() below, goes with it.
constexpr std::uint16_t kBase = 0x3F8;

// Plays both ends of one serial line: write() and received() are the door, using port I/O only,
// while the tests use the MemoryLine as the caller. Each test calls boot() itself because the line
// options differ, and each call replaces both line and uart.
class Utf8LineTest : public ::testing::Test {
  protected:
    void boot(pc::line::Options options) {
        kvl::test::boot_machine();
        pc::pic::init();
        pc::uart::init();
        line = std::make_shared<MemoryLine>(options);
        uart = pc::uart::install(kBase, 4, line);
        line->take_sent();  // a telnet line's opening negotiation
    }
    void write(const std::string& bytes) {
        for (char c : bytes) pc::port_out(kBase + pc::uart::kData, static_cast<std::uint8_t>(c));
    }
    std::string received() {
        std::string s;
        // Line status is looked at before each data read, so the loop takes just what has arrived
        // and returns an empty string when nothing has.
        while (pc::port_in(kBase + pc::uart::kLineStatus) & pc::uart::kLsrDataReady)
            s += static_cast<char>(pc::port_in(kBase + pc::uart::kData));
        return s;
    }

    std::shared_ptr<MemoryLine> line;
    pc::uart::Uart* uart = nullptr;
};

// The "off" case sends the same kinds of bytes as the others and expects them unchanged, DEL and
// cursor key included.
TEST_F(Utf8LineTest, TranslatesBothWaysOnEveryKindOfLine) {
    struct Case {
        const char* name;
        pc::line::Options options;
        std::string door_sends, caller_gets;
        std::string caller_types, door_reads;
    };
    const Case cases[] = {
        {"off",
         {},
         "\xB3\x1b[1m\x01",
         "\xB3\x1b[1m\x01",
         "\x7F\x1b[A\xC3\x87",
         "\x7F\x1b[A\xC3\x87"},
        {"utf8",
         {.utf8 = true},
         "\xB3\x1b[1m\x01\r\n",
         "\u2502\x1b[1m\u263A\r\n",
         "WHOX\x7F\x1b[A\xC3\x87\r",
         "WHOX\b\x80\r"},
        // Telnet escaping outside, the character set inside: a no-break space
        // is no IAC, and the caller's doubled IAC is a byte that starts nothing.
        {"telnet and utf8",
         {.telnet = true, .utf8 = true},
         "\xFF"
         "a",
         "\u00A0"
         "a",
         "\xFF\xFF\xC3\x87\r\n",
         "\x80\r"},
        {"paced and utf8", {.paced = true, .utf8 = true}, "\xDB", "\u2588", "\xE2\x96\x88", "\xDB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot(c.options);
        write(c.door_sends);
        if (c.options.paced) pc::uart::drain_all(0);
        EXPECT_EQ(line->take_sent(), c.caller_gets);
        line->inject(c.caller_types);
        std::string got;
        // Input may arrive over several pumps, so pieces are gathered until the expected length is
        // reached. The limit of 1000 rounds turns a lost byte into a failed comparison instead of
        // an endless loop.
        for (int i = 0; i < 1000 && got.size() < c.door_reads.size(); ++i) {
            uart->pump();
            got += received();
        }
        EXPECT_EQ(got, c.door_reads);
    }
}

TEST_F(Utf8LineTest, TransferIsBinaryAndWhatCameBeforeIsStillTranslated) {
    boot({.utf8 = true});
    write("\xB3");  // written before the transfer, not yet taken by the host
    line->inject("\x1b");
    // Switching must not strand what the decoder still holds: the ESC is expected right after this
    // call, with no sleep for its wait.
    pc::uart::set_transfer_mode(kBase, true);
    EXPECT_TRUE(line->transfer_mode());
    EXPECT_EQ(received(), "\x1b");  // the ESC typed before was a key
    write("\xB3\x7F\x1b[A");
    // Both writes come out in one take, and the same byte 0xB3 shows the border: three UTF-8 bytes
    // from before the switch, one raw byte from after it.
    EXPECT_EQ(line->take_sent(), "\u2502\xB3\x7F\x1b[A");
    line->inject("\x7F\xC3\x87\x1b[A");
    EXPECT_EQ(received(), "\x7F\xC3\x87\x1b[A");

    // Leaving the transfer brings translation back in both directions, so 0xB3 is a glyph again
    // and DEL is backspace.
    pc::uart::set_transfer_mode(kBase, false);
    write("\xB3");
    EXPECT_EQ(line->take_sent(), "\u2502");
    line->inject("\x7F");
    EXPECT_EQ(received(), "\b");
}

TEST_F(Utf8LineTest, LoneEscReachesTheUartWhenItsWaitIsOver) {
    boot({.utf8 = true});
    line->inject("\x1b");
    uart->pump();
    EXPECT_EQ(received(), "");
    // The machine is told when to look again, so an idle door still sees it.
    const long long due = uart->next_deadline_us();
    // Checked as time still to go, from nothing up to the whole wait, since part of it may have
    // passed since the pump.
    EXPECT_GE(due, 0);
    EXPECT_LE(due, pc::line::utf8::kEscapeWaitUs);
    // This wait runs on real host time; the extra 20 ms keeps the test off the exact edge.
    std::this_thread::sleep_for(std::chrono::microseconds(pc::line::utf8::kEscapeWaitUs + 20'000));
    EXPECT_TRUE(uart->pump());
    EXPECT_EQ(received(), "\x1b");
    EXPECT_EQ(uart->next_deadline_us(), -1);
}

TEST(Utf8LineConfig, Utf8GoesWithEveryLineKindAndOption) {
    for (const char* text : {"stdio,utf8", "fd:5,utf8", "listen:127.0.0.1:2323,telnet,utf8",
                             "connect:localhost:23,utf8,paced", "pty:/tmp/c1,paced,utf8,telnet",
                             "tty:/dev/ttyS0,utf8"}) {
        auto spec = pc::serial_config::parse(text);
        // Must be an ASSERT, because the next line dereferences the result.
        ASSERT_TRUE(spec) << text;
        EXPECT_TRUE(spec->options.utf8) << text;
    }
    // The option is off unless named. Naming it twice or in capitals makes the whole text fail to
    // parse, rather than being ignored.
    EXPECT_FALSE(pc::serial_config::parse("stdio")->options.utf8);
    EXPECT_FALSE(pc::serial_config::parse("stdio,utf8,utf8"));
    EXPECT_FALSE(pc::serial_config::parse("stdio,UTF8"));
}

}  // namespace
