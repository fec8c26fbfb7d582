/*
 * Drives an emulated UART whose far side is a line held in memory. Bytes given to inject() come
 * out of the receive register, and bytes written to the transmitter come back from take_sent().
 * The first tests go through MiniDriver and its interrupt handler, with repeated pc::service()
 * calls to move the data. The telnet tests boot again with telnet switched on, then poll the UART
 * registers themselves and need no service call.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pc/clock.h"
#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/mini_driver.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "support/test_machine.h"

namespace {

using pc::line::MemoryLine;
using serialtest::MiniDriver;
using namespace std::string_literals;

constexpr std::uint16_t kBase = 0x3F8;

// Seven is odd, so i * 7 runs through all 256 byte values before repeating, and i / 251 shifts the
// sequence so that the repeat is not exact. Byte 0 is 0, while byte 256 is 1792 + 1 = 1793, which
// masks to 1, so a 256-byte block out of place shows up.
std::string pattern(std::size_t n) {
    std::string s(n, 0);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

class MemoryLineTest : public ::testing::Test {
  protected:
    // SetUp has already called this with default options, so a telnet test that calls it again
    // gets a fresh machine, line and UART in place of the first ones. The controllers are
    // initialised before the UART is installed on them.
    void boot(pc::line::Options options = {}) {
        kvl::test::boot_machine();
        pc::pic::init();
        pc::uart::init();
        line = std::make_shared<MemoryLine>(options);
        uart = pc::uart::install(kBase, 4, line);
    }
    void SetUp() override { boot(); }

    std::shared_ptr<MemoryLine> line;
    pc::uart::Uart* uart = nullptr;
};

TEST_F(MemoryLineTest, StalledCallerGetsEveryByteInOrderOnceItReads) {
    const std::string data = pattern(1 << 20);
    MiniDriver::open(kBase, 4);
    line->stall(true);
    MiniDriver::send(data);
    std::int64_t start = pc::clock::now_us();
    bool released = false;
    while (!MiniDriver::all_sent() || line->pending_output() > 0) {
        pc::service();
        // Five seconds by pc::clock give an unchecked transmitter time to run on; the limits below
        // are tested once, just before the stall ends.
        if (!released && pc::clock::now_us() - start >= 5'000'000) {
            // The transmitter was held, not flooding the line.
            EXPECT_LE(line->pending_output(), pc::line::kHighWater + 1);
            EXPECT_LT(MiniDriver::sent_count(), data.size());
            line->stall(false);
            released = true;
        }
        ASSERT_LT(pc::clock::now_us() - start, 60'000'000) << "stuck";
    }
    // Without this, a run that finished before the five seconds were up would pass with the limits
    // untested.
    EXPECT_TRUE(released);
    EXPECT_EQ(line->take_sent(), data);
}

TEST_F(MemoryLineTest, ReceivedBytesReachTheInterruptHandlerInOrder) {
    MiniDriver::open(kBase, 4);
    const std::string data = pattern(5000);
    line->inject(data);
    // The pass limit turns lost bytes into a failed comparison instead of an endless loop.
    for (int i = 0; i < 10000 && MiniDriver::received().size() < data.size(); ++i) pc::service();
    EXPECT_EQ(MiniDriver::received(), data);
}

TEST_F(MemoryLineTest, CarrierLossRaisesAModemStatusInterrupt) {
    MiniDriver::open(kBase, 4);
    pc::service();
    line->set_carrier(false);
    for (int i = 0; i < 200; ++i) pc::service();
    EXPECT_EQ(pc::port_in(kBase + pc::uart::kModemStatus) & pc::uart::kMsrDcd, 0);
    EXPECT_FALSE(uart->irq_asserted());  // the handler served it
}

// ---- telnet ----------------------------------------------------------------

const std::string kOpening = "\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03"s;

// Empties the receiver by polling the data-ready bit; gives an empty string when nothing is
// waiting.
std::string received_by_uart() {
    std::string s;
    while (pc::port_in(kBase + pc::uart::kLineStatus) & pc::uart::kLsrDataReady)
        s += static_cast<char>(pc::port_in(kBase + pc::uart::kData));
    return s;
}

// In telnet terms kOpening is WILL and DO BINARY, WILL ECHO, then WILL and DO SUPPRESS-GO-AHEAD.
// It must be there as soon as the line is installed.
TEST_F(MemoryLineTest, TelnetOpensWithBinaryEchoAndNoGoAhead) {
    boot({.telnet = true});
    EXPECT_EQ(line->take_sent(), kOpening);
}

TEST_F(MemoryLineTest, TelnetEscapesIacBothWays) {
    boot({.telnet = true});
    line->take_sent();
    // The literal is split because b is a hex digit and would otherwise become part of the \xFF
    // escape.
    for (char c : std::string("a\xFF"
                              "b"))
        pc::port_out(kBase + pc::uart::kData, static_cast<std::uint8_t>(c));
    EXPECT_EQ(line->take_sent(),
              "a\xFF\xFF"
              "b");
    line->inject("x\xFF\xFFy");
    EXPECT_EQ(received_by_uart(), "x\xFFy");
}

TEST_F(MemoryLineTest, TelnetLineEndsArriveAsOneCr) {
    struct Case {
        std::vector<std::string> chunks;
        std::string expect;
    };
    // The chunks are injected one by one with a read between them, so the line has to remember a
    // trailing CR. In CR CR LF the first CR stands alone and the second absorbs the LF, which
    // leaves two.
    const Case cases[] = {
        {{"a\r\nb"}, "a\rb"},
        {{std::string("a\r\0b", 4)}, "a\rb"},
        {{"a\r", "\nb"}, "a\rb"},  // split between two reads
        {{"a\r", std::string("\0", 1)}, "a\r"},
        {{"a\rb"}, "a\rb"},
        {{"\r\r\n"}, "\r\r"},
        {{"a\nb"}, "a\nb"},  // a bare LF stays
    };
    for (const Case& c : cases) {
        boot({.telnet = true});
        std::string got;
        for (const std::string& chunk : c.chunks) {
            line->inject(chunk);
            got += received_by_uart();
        }
        EXPECT_EQ(got, c.expect) << c.expect;
    }
}

TEST_F(MemoryLineTest, TelnetAnswersNegotiations) {
    struct Case {
        std::string from_caller;
        std::string answer;
    };
    // An empty answer matters as much as a refusal: replying to an option already agreed could
    // keep both ends acknowledging each other for ever. The s suffix keeps literals with a zero
    // byte from ending there.
    const Case cases[] = {
        {"\xFF\xFD\x18", "\xFF\xFC\x18"},  // DO TTYPE: WONT
        {"\xFF\xFB\x1F", "\xFF\xFE\x1F"},  // WILL NAWS: DONT
        {"\xFF\xFD\x00"s, ""},             // DO BINARY: agreed already
        {"\xFF\xFB\x00"s, ""},             // WILL BINARY: asked for already
        {"\xFF\xFB\x01", "\xFF\xFE\x01"},  // WILL ECHO: we echo, not the caller
    };
    for (const Case& c : cases) {
        boot({.telnet = true});
        line->take_sent();
        line->inject(c.from_caller);
        received_by_uart();
        EXPECT_EQ(line->take_sent(), c.answer);
        EXPECT_EQ(received_by_uart(), "");
    }
}

TEST_F(MemoryLineTest, TelnetCommandsAreNotData) {
    boot({.telnet = true});
    line->inject(
        "a\xFF\xF1"
        "b\xFF\xFA\x18\x00xterm\xFF\xF0"
        "c"s);  // NOP, a subnegotiation
    EXPECT_EQ(received_by_uart(), "abc");
}

// A subnegotiation longer than any buffer is dropped up to its IAC SE,
// however the reads split it; the keys after it arrive as sent.
TEST_F(MemoryLineTest, TelnetOverlongSubnegotiationNeverReachesTheKeys) {
    const std::string body(30 * 1024, 'A');
    const std::string stream = "x\xFF\xFA\x18"s + body + "\xFF\xF0" + "D\r";
    // The stream is 30728 bytes, so the sizes range from one read to 4390 reads of up to 7 bytes,
    // with the skipping state carried across them.
    for (std::size_t chunk :
         {stream.size(), std::size_t{4096}, std::size_t{1000}, std::size_t{7}}) {
        SCOPED_TRACE(chunk);
        boot({.telnet = true});
        std::string got;
        for (std::size_t i = 0; i < stream.size(); i += chunk) {
            line->inject(stream.substr(i, chunk));
            got += received_by_uart();
        }
        EXPECT_EQ(got.size(), 3u);
        // Cut to 16 characters so that a leaked body does not fill the failure message.
        EXPECT_EQ(got.substr(0, 16), "xD\r");
    }
    // One with a fresh subnegotiation inside it ends with that one's IAC SE.
    boot({.telnet = true});
    line->inject("\xFF\xFA\x18"s + body + "\xFF\xFA\x18" + "vt100" + "\xFF\xF0" + "ok");
    EXPECT_EQ(received_by_uart().substr(0, 16), "ok");
}

}  // namespace
