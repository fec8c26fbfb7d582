#include "pc/uart.h"

#include <gtest/gtest.h>

#include <chrono>

#include <memory>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "support/test_machine.h"

namespace {

using namespace pc::uart;
using pc::line::MemoryLine;

constexpr std::uint16_t kBase = 0x3F8;

// The bit rate as kBaseRate / divisor, 8N1: ten bits a character.
void set_divisor(std::uint16_t divisor) {
    pc::port_out(kBase + kLineControl, kLcrDlab | 0x03);
    pc::port_out(kBase + kData, static_cast<std::uint8_t>(divisor));
    pc::port_out(kBase + kInterruptEnable, static_cast<std::uint8_t>(divisor >> 8));
    pc::port_out(kBase + kLineControl, 0x03);
}

class UartTest : public ::testing::Test {
  protected:
    void SetUp() override { boot(Type::i16550A); }

    void boot(Type type) {
        kvl::test::boot_machine();
        pc::pic::init();
        pc::uart::init();
        line = std::make_shared<MemoryLine>();
        uart = pc::uart::install(kBase, 4, line, type);
    }

    static std::uint8_t in(std::uint16_t reg) { return pc::port_in(kBase + reg); }
    static void out(std::uint16_t reg, std::uint8_t v) { pc::port_out(kBase + reg, v); }

    std::shared_ptr<MemoryLine> line;
    Uart* uart = nullptr;
};

// What a driver reads on each UART type before touching it, and what the
// scratch and FIFO control registers do.
TEST_F(UartTest, RegistersAtPowerUpByType) {
    struct Case {
        Type type;
        std::uint8_t scratch_readback;  // after writing F0h
        std::uint8_t iir_after_fifo_on;
    };
    const Case cases[] = {
        {Type::i8250B, 0xFF, 0x01},
        {Type::i16450, 0xF0, 0x01},
        {Type::i16550A, 0xF0, 0xC1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        boot(c.type);
        EXPECT_EQ(in(kInterruptEnable), 0x00);
        EXPECT_EQ(in(kInterruptId), 0x01);
        EXPECT_EQ(in(kLineControl), 0x03);
        EXPECT_EQ(in(kModemControl), kMcrDtr | kMcrRts);
        EXPECT_EQ(in(kLineStatus), kLsrTransmitEmpty | kLsrIdle);
        EXPECT_EQ(in(kModemStatus), kMsrDcd | kMsrDsr | kMsrCts);
        out(kScratch, 0xF0);
        EXPECT_EQ(in(kScratch), c.scratch_readback);
        out(kFifoControl, 0xC1);
        EXPECT_EQ(in(kInterruptId), c.iir_after_fifo_on);
        // Bits a presence check expects to read as zero.
        out(kInterruptEnable, 0xFF);
        EXPECT_EQ(in(kInterruptEnable), 0x0F);
        out(kModemControl, 0xFF);
        EXPECT_EQ(in(kModemControl), 0x1F);
        EXPECT_EQ(in(kInterruptId)&0x30, 0);
    }
}

TEST_F(UartTest, NoDeviceReadsAllOnes) {
    EXPECT_EQ(pc::port_in(0x2F8 + kLineStatus), 0xFF);
    pc::uart::remove(kBase);
    EXPECT_EQ(in(kInterruptId), 0xFF);
}

TEST_F(UartTest, DivisorLatchSharesTheFirstTwoRegisters) {
    out(kInterruptEnable, 0x05);
    out(kLineControl, 0x80 | 0x1B);  // DLAB, 8E2... as the driver sets it
    out(kData, 0x0C);
    out(kInterruptEnable, 0x00);
    EXPECT_EQ(in(kData), 0x0C);
    EXPECT_EQ(in(kInterruptEnable), 0x00);
    out(kLineControl, 0x1B);
    EXPECT_EQ(in(kInterruptEnable), 0x05);
    EXPECT_EQ(line->divisor(), 12);
    EXPECT_EQ(line->line_control(), 0x1B);
    out(kData, 'A');  // the latch is closed: this is data
    EXPECT_EQ(line->take_sent(), "A");
}

TEST_F(UartTest, ReceiveInterruptFollowsTheFifoTriggerLevel) {
    struct Case {
        std::uint8_t fcr;
        int bytes;
        std::uint8_t iir;
    };
    const Case cases[] = {
        {0x00, 1, 0x04},  // no FIFO: every byte
        {0x01, 1, 0xC4},  // trigger 1
        {0x41, 3, 0xCC},  // below trigger 4: time-out once the line is quiet
        {0x41, 4, 0xC4}, {0x81, 7, 0xCC}, {0x81, 8, 0xC4}, {0xC1, 13, 0xCC}, {0xC1, 14, 0xC4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fcr * 100 + c.bytes);
        boot(Type::i16550A);
        out(kFifoControl, c.fcr);
        out(kInterruptEnable, kIerReceived);
        line->inject(std::string(static_cast<std::size_t>(c.bytes), 'x'));
        EXPECT_EQ(in(kInterruptId), c.iir);
    }
}

TEST_F(UartTest, FifoHoldsSixteenAndTheRestWaitsOnTheLine) {
    out(kFifoControl, 0xC7);
    line->inject(std::string("0123456789abcdefghij"));
    in(kLineStatus);
    EXPECT_EQ(uart->receive_count(), 16u);
    EXPECT_EQ(line->pending_input(), 4u);
    std::string got;
    while (in(kLineStatus)&kLsrDataReady) got += static_cast<char>(in(kData));
    EXPECT_EQ(got, "0123456789abcdefghij");
    EXPECT_EQ(in(kLineStatus)&kLsrOverrun, 0);
}

TEST_F(UartTest, LineErrorsTravelWithTheirByte) {
    out(kFifoControl, 0xC1);
    out(kInterruptEnable, kIerReceived | kIerLineStatus);
    line->inject("a");
    line->inject_byte('b', pc::line::kParity);
    line->inject("c");
    // Error in the FIFO, but not yet at the top.
    EXPECT_EQ(in(kLineStatus), kLsrDataReady | kLsrTransmitEmpty | kLsrIdle | kLsrFifoError);
    EXPECT_EQ(in(kInterruptId), 0xCC);
    EXPECT_EQ(in(kData), 'a');
    // 'b' at the top now: line status interrupt first, cleared by reading LSR.
    EXPECT_EQ(in(kInterruptId), 0xC6);
    EXPECT_EQ(in(kLineStatus)&0x9F, kLsrDataReady | kLsrParity | kLsrFifoError);
    EXPECT_EQ(in(kInterruptId), 0xCC);
    EXPECT_EQ(in(kData), 'b');
    EXPECT_EQ(in(kLineStatus)&0x9F, kLsrDataReady);
    EXPECT_EQ(in(kData), 'c');
}

TEST_F(UartTest, ErrorConditionsWithoutFifo) {
    struct Case {
        void (*inject)(MemoryLine&);
        std::uint8_t lsr;
        std::uint8_t byte;
    };
    const Case cases[] = {
        {[](MemoryLine& l) { l.inject_byte('p', pc::line::kParity); }, kLsrParity, 'p'},
        {[](MemoryLine& l) { l.inject_byte('f', pc::line::kFraming); }, kLsrFraming, 'f'},
        {[](MemoryLine& l) { l.inject_byte('o', pc::line::kOverrun); }, kLsrOverrun, 'o'},
        {[](MemoryLine& l) { l.inject_break(); }, kLsrBreak | kLsrFraming, 0},
    };
    for (const Case& c : cases) {
        boot(Type::i16450);
        out(kInterruptEnable, kIerReceived | kIerLineStatus);
        c.inject(*line);
        EXPECT_EQ(in(kInterruptId), 0x06);
        EXPECT_EQ(in(kData), c.byte);
        // Still reported after the byte was taken, until LSR is read.
        EXPECT_EQ(in(kLineStatus)&0x1F, c.lsr);
        EXPECT_EQ(in(kLineStatus)&0x1F, 0);
        EXPECT_EQ(in(kInterruptId), 0x01);
    }
}

TEST_F(UartTest, OverrunWhenTheHoldingRegisterIsNotRead) {
    boot(Type::i16450);
    out(kModemControl, kMcrLoopback);
    out(kData, '1');
    out(kData, '2');  // nobody read '1'
    EXPECT_EQ(in(kLineStatus) & (kLsrOverrun | kLsrDataReady), kLsrOverrun | kLsrDataReady);
    EXPECT_EQ(in(kData), '2');
}

TEST_F(UartTest, TransmitEmptyInterruptLifecycle) {
    out(kInterruptEnable, kIerTransmitEmpty);  // enabling with THR empty raises it
    EXPECT_EQ(in(kInterruptId), 0x02);
    EXPECT_EQ(in(kInterruptId), 0x01);  // reading IIR cleared it
    out(kData, 'x');                    // the byte leaves: empty again
    EXPECT_EQ(in(kInterruptId), 0x02);
    out(kData, 'y');
    out(kInterruptEnable, 0);
    out(kInterruptEnable, kIerTransmitEmpty);  // a re-arm gives a fresh one
    EXPECT_EQ(in(kInterruptId), 0x02);
    EXPECT_EQ(line->take_sent(), "xy");
}

TEST_F(UartTest, InterruptIdentificationPriorities) {
    out(kFifoControl, 0x01);
    out(kInterruptEnable, 0x0F);
    line->set_carrier(false);                    // modem status
    line->inject_byte('e', pc::line::kFraming);  // line status and data
    line->set_carrier(true);
    // THRE is pending from the IER write.
    EXPECT_EQ(in(kInterruptId), 0xC6);
    in(kLineStatus);
    EXPECT_EQ(in(kInterruptId), 0xC4);
    in(kData);
    EXPECT_EQ(in(kInterruptId), 0xC2);
    EXPECT_EQ(in(kInterruptId), 0xC0);
    EXPECT_EQ(in(kModemStatus), kMsrDcd | kMsrDsr | kMsrCts | kMsrDeltaDcd);
    EXPECT_EQ(in(kInterruptId), 0xC1);
}

TEST_F(UartTest, ModemStatusDeltasAreStickyUntilRead) {
    line->force_cts(false);
    line->force_dsr(false);
    line->force_ri(true);
    line->force_ri(false);  // a ring between two reads is still seen
    EXPECT_EQ(in(kModemStatus), kMsrDcd | kMsrDeltaCts | kMsrDeltaDsr | kMsrTrailingRi);
    line->force_ri(true);
    EXPECT_EQ(in(kModemStatus), kMsrDcd | kMsrRi);
    line->force_ri(false);  // trailing edge of RI
    line->set_carrier(false);
    EXPECT_EQ(in(kModemStatus), kMsrTrailingRi | kMsrDeltaDcd);
    EXPECT_EQ(in(kModemStatus), 0);
}

// The interrupt line to the PIC is the pending interrupt gated by OUT2.
TEST_F(UartTest, Out2GatesTheIrqLine) {
    out(kInterruptEnable, kIerReceived);
    line->inject("z");
    in(kLineStatus);
    EXPECT_FALSE(uart->irq_asserted());
    out(kModemControl, kMcrDtr | kMcrRts | kMcrOut2);
    EXPECT_TRUE(uart->irq_asserted());
    EXPECT_EQ(pc::pic::request_register(false) & 0x10, 0x10);
    in(kData);
    EXPECT_FALSE(uart->irq_asserted());
}

TEST_F(UartTest, LoopbackFeedsOutputsBack) {
    out(kFifoControl, 0x01);
    out(kModemControl, kMcrLoopback | kMcrRts | kMcrOut1);
    EXPECT_EQ(in(kModemStatus)&0xF0, kMsrCts | kMsrRi);
    out(kData, 'L');
    EXPECT_EQ(in(kData), 'L');
    EXPECT_EQ(line->take_sent(), "");
    EXPECT_EQ(line->hang_ups(), 0);  // DTR low in loopback is not a hang-up
}

TEST_F(UartTest, DroppingDtrHangsUp) {
    out(kModemControl, kMcrRts);
    EXPECT_EQ(line->hang_ups(), 1);
    EXPECT_EQ(in(kModemStatus)&kMsrDcd, 0);
    out(kData, 'x');
    EXPECT_EQ(line->take_sent(), "");  // nobody there
    out(kModemControl, kMcrDtr | kMcrRts);
    out(kModemControl, kMcrRts);
    EXPECT_EQ(line->hang_ups(), 1);  // already gone
}

TEST_F(UartTest, HangUpAllDropsCarrierAtTheNextServicePoint) {
    out(kInterruptEnable, kIerModemStatus);
    pc::uart::hang_up_all();
    uart->pump();
    EXPECT_EQ(in(kInterruptId), 0x00);
    EXPECT_EQ(in(kModemStatus) & (kMsrDcd | kMsrDeltaDcd), kMsrDeltaDcd);
}

TEST_F(UartTest, ReceiverHonoursRtsWhenTheSenderDoes) {
    line->honour_rts(true);
    out(kModemControl, kMcrDtr);
    line->inject("hold");
    EXPECT_EQ(in(kLineStatus)&kLsrDataReady, 0);
    out(kModemControl, kMcrDtr | kMcrRts);
    EXPECT_EQ(in(kLineStatus)&kLsrDataReady, kLsrDataReady);
}

TEST_F(UartTest, BreakBitReachesTheLine) {
    out(kLineControl, 0x03 | kLcrBreak);
    EXPECT_TRUE(line->break_on());
    out(kLineControl, 0x03);
    EXPECT_FALSE(line->break_on());
    EXPECT_EQ(line->breaks_sent(), 1);
}

TEST_F(UartTest, StalledReaderDropsCtsAtHighWaterAndNothingIsLost) {
    line->stall(true);
    std::string sent;
    std::size_t n = 0;
    while (in(kModemStatus)&kMsrCts) {
        out(kData, static_cast<std::uint8_t>(n));
        sent += static_cast<char>(n++);
    }
    EXPECT_EQ(n, pc::line::kHighWater + 1);
    line->stall(false);
    uart->pump();
    EXPECT_NE(in(kModemStatus)&kMsrCts, 0);
    EXPECT_EQ(line->take_sent(), sent);
}

// The driver's FIFO probe: enable with trigger 14, read IIR, and put the
// FIFO back off when it was off. Written as the door's driver does it.
int classify(std::uint16_t base) {
    std::uint8_t old = pc::port_in(base + kScratch);
    pc::port_out(base + kScratch, 0xF0);
    if (pc::port_in(base + kScratch) != 0xF0) return 1;
    pc::port_out(base + kScratch, old);
    std::uint8_t before = pc::port_in(base + kInterruptId);
    pc::port_out(base + kFifoControl, 0xC1);
    std::uint8_t after = pc::port_in(base + kInterruptId);
    if ((before & 0xC0) != 0xC0) {
        pc::port_out(base + kFifoControl, 0x01);
        pc::port_out(base + kFifoControl, 0x00);
    }
    switch (after >> 6) {
        case 0:
            return 2;
        case 2:
            return 3;
        case 3:
            return 4;
    }
    return -1;
}

TEST_F(UartTest, FifoProbeClassifiesAndLeavesTheFifoAsFound) {
    struct Case {
        Type type;
        bool fifo_before;
        int code;
    };
    const Case cases[] = {
        {Type::i8250B, false, 1},
        {Type::i16450, false, 2},
        {Type::i16550A, false, 4},
        {Type::i16550A, true, 4},
    };
    for (const Case& c : cases) {
        boot(c.type);
        if (c.fifo_before) out(kFifoControl, 0x81);
        EXPECT_EQ(classify(kBase), c.code);
        EXPECT_EQ(uart->fifo_enabled(), c.fifo_before);
        EXPECT_EQ(in(kInterruptId)&0xC0, c.fifo_before ? 0xC0 : 0);
    }
}

}  // namespace

namespace {

// A paced line moves bytes at the divisor's bit rate; host time, as a real
// line would.
class PacedUartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kvl::test::boot_machine();
        pc::clock::init(pc::clock::Setting{});
        pc::pic::init();
        pc::uart::init();
        line = std::make_shared<MemoryLine>(pc::line::Options{.paced = true});
        pc::uart::install(kBase, 4, line);
        set_divisor(1);  // 115200 bit/s
    }
    static constexpr std::size_t kCount = 1152;  // 100 ms of line time
    std::shared_ptr<MemoryLine> line;
};

TEST_F(PacedUartTest, TransmitterTakesACharacterTimePerByte) {
    pc::port_out(kBase + kData, 'a');
    // Moved to the shift register: holding register empty, transmitter busy.
    EXPECT_EQ(pc::port_in(kBase + kLineStatus) & (kLsrTransmitEmpty | kLsrIdle), kLsrTransmitEmpty);
    pc::port_out(kBase + kData, 'b');
    EXPECT_EQ(pc::port_in(kBase + kLineStatus) & kLsrTransmitEmpty, 0);
    auto start = std::chrono::steady_clock::now();
    std::size_t n = 2;
    while (n < kCount) {
        if (pc::port_in(kBase + kLineStatus) & kLsrTransmitEmpty) {
            pc::port_out(kBase + kData, 'x');
            ++n;
        }
    }
    while (!(pc::port_in(kBase + kLineStatus) & kLsrIdle)) {
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 95.0);
    EXPECT_EQ(line->take_sent().size(), kCount);
}

TEST_F(PacedUartTest, ReceiverTakesACharacterTimePerByte) {
    pc::port_out(kBase + kFifoControl, 0x07);
    line->inject(std::string(kCount, 'r'));
    auto start = std::chrono::steady_clock::now();
    std::size_t n = 0;
    while (n < kCount) {
        if (pc::port_in(kBase + kLineStatus) & kLsrDataReady) {
            pc::port_in(kBase + kData);
            ++n;
        }
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 95.0);
}

// The transmitter's sleeps are of its line's time: on a clock running ten
// times the host's, a character's wait is slept a tenth as long on the host.
TEST_F(PacedUartTest, ATransmittersSleepIsOfItsLinesTime) {
    pc::clock::init({.mode = pc::clock::Mode::started, .speed = 10});
    pc::uart::Uart* uart = pc::uart::find(kBase);
    pc::port_out(kBase + kData, 'a');
    // 86.8 us of line time left at most, slept as a millisecond of it.
    EXPECT_LE(uart->next_deadline_us(), 100);
}

// What the transmitter holds when the program ends or the call drops still
// reaches the caller, however slow the bit rate.
TEST_F(PacedUartTest, HeldBytesReachTheLineAtTheEndAndBeforeAHangUp) {
    const std::string text = "0123456789abcdefXY";  // shift register, full FIFO, one more
    for (bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "DTR dropped" : "program end");
        SetUp();
        set_divisor(384);  // 300 bit/s: nothing leaves during the test on its own
        pc::port_out(kBase + kFifoControl, 0x07);
        pc::port_out(kBase + kModemControl, kMcrDtr | kMcrRts);
        for (char c : text.substr(0, 17)) pc::port_out(kBase + kData, static_cast<std::uint8_t>(c));
        EXPECT_EQ(pc::port_in(kBase + kLineStatus) & kLsrTransmitEmpty, 0);
        if (hang_up) {
            pc::port_out(kBase + kModemControl, 0);
            EXPECT_EQ(line->hang_ups(), 1);
        } else {
            pc::uart::drain_all(0);
            EXPECT_EQ(pc::port_in(kBase + kLineStatus) & kLsrIdle, kLsrIdle);
        }
        EXPECT_EQ(line->take_sent(), text.substr(0, 17));
    }
}

// A fresh machine with a UART on COM1 whose IRQ 4 reaches the handler.
std::shared_ptr<MemoryLine> driven_uart(pc::line::Options options, Type type,
                                        pc::InterruptHandler handler) {
    kvl::test::boot_machine();
    pc::pic::init();
    pc::uart::init();
    auto line = std::make_shared<MemoryLine>(options);
    pc::uart::install(kBase, 4, line, type);
    pc::set_vector(0x0C, handler);
    pc::port_out(pc::pic::kPrimaryData, pc::port_in(pc::pic::kPrimaryData) & ~0x10);
    pc::port_out(kBase + kModemControl, kMcrDtr | kMcrRts | kMcrOut2);
    return line;
}

// A driver that feeds the transmitter from its buffer at each transmit
// interrupt, one byte a time, as the door's driver does.
std::string g_feed;
std::size_t g_fed = 0;
void feed_transmitter() {
    if ((pc::port_in(kBase + kInterruptId) & 0x0F) == kIirTransmitEmpty && g_fed < g_feed.size())
        pc::port_out(kBase + kData, static_cast<std::uint8_t>(g_feed[g_fed++]));
    pc::port_out(pc::pic::kPrimaryCommand, pc::pic::kNonSpecificEoi);
}

// A character that ends while nobody looks ends when time is next looked
// at, which is at a register read. As between two instructions, the CPU
// takes the interrupt that raised before the read is answered: a driver with
// bytes left never finds the transmitter idle, so a program that ends once
// it reads idle loses nothing.
TEST(PacedUartInterrupts, AReadSeesTheTransmitterAfterTheInterruptItsTimeRaised) {
    auto line = driven_uart({.paced = true}, Type::i16450, feed_transmitter);  // virtual clock
    g_feed = "returning to bbs";
    g_fed = 1;
    pc::port_out(kBase + kData, static_cast<std::uint8_t>(g_feed[0]));
    pc::port_out(kBase + kInterruptEnable, kIerTransmitEmpty);
    // 9600 bit/s, 8N1: 1,042 us a character. Looking every two and a half
    // character times finds both the holding and the shift register done.
    for (int look = 0; look < 40; ++look) {
        pc::clock::advance_us(2600);
        std::uint8_t lsr = pc::port_in(kBase + kLineStatus);
        SCOPED_TRACE(look);
        if (lsr & kLsrIdle) {
            EXPECT_EQ(g_fed, g_feed.size());
        }
    }
    EXPECT_EQ(line->take_sent(), g_feed);
}

// The host may wake a program late. A transmitter its driver keeps busy
// then sends at once what the line's time owes, so the line keeps its full
// rate; one the program left idle for long starts again from the present.
TEST(PacedUartInterrupts, ADriverLookedAtLateKeepsTheLineRateWithinTheCredit) {
    // Characters a second a driver sends over about 100 ms when looked at
    // this often; the machine's own idle steps move the clock too.
    auto rate = [](std::int64_t look_every_us) {
        auto line = driven_uart({.paced = true}, Type::i16450, feed_transmitter);  // virtual clock
        set_divisor(1);  // 115200 bit/s: 11,520 characters a second
        g_feed = std::string(4000, 'z');
        g_fed = 1;
        const std::int64_t start = pc::clock::now_us();
        pc::port_out(kBase + kData, 'z');
        pc::port_out(kBase + kInterruptEnable, kIerTransmitEmpty);
        while (pc::clock::now_us() < start + 100'000) {
            pc::clock::advance_us(look_every_us);
            pc::port_in(kBase + kLineStatus);
        }
        return static_cast<double>(line->take_sent().size()) * 1e6 /
               static_cast<double>(pc::clock::now_us() - start);
    };
    const double busy = rate(20);  // a look well within each character
    EXPECT_NEAR(busy, 11520.0, 20.0);
    struct Case {
        const char* what;
        std::int64_t look_every_us;
        bool full_rate;
    };
    const Case cases[] = {
        {"a look every millisecond", 1000, true},
        {"every three milliseconds", 3000, true},
        {"every ten milliseconds: the line idles in between", 10000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.full_rate) {
            EXPECT_NEAR(rate(c.look_every_us), busy, 0.01 * busy);
        } else {
            EXPECT_LT(rate(c.look_every_us), busy / 4);
        }
    }
    // Idle past the credit, a new byte takes its whole character time.
    pc::clock::advance_us(20'000);
    g_fed = g_feed.size();
    pc::port_out(kBase + kData, 'a');
    EXPECT_EQ(pc::port_in(kBase + kLineStatus) & kLsrIdle, 0);
    pc::clock::advance_us(87);
    EXPECT_EQ(pc::port_in(kBase + kLineStatus) & kLsrIdle, kLsrIdle);
}

// A driver's transmit interrupt that empties its buffer in a run, as the
// door's driver does while each byte it writes leaves at once.
std::size_t g_runs = 0;
void drain_buffer_to_transmitter() {
    ++g_runs;
    while ((pc::port_in(kBase + kInterruptId) & 0x0F) == kIirTransmitEmpty) {
        if (g_fed == g_feed.size()) {
            pc::port_out(kBase + kInterruptEnable, 0);
            break;
        }
        pc::port_out(kBase + kData, static_cast<std::uint8_t>(g_feed[g_fed++]));
    }
    pc::port_out(pc::pic::kPrimaryCommand, pc::pic::kNonSpecificEoi);
}

// On a line without pacing, the byte a program writes to start its driver
// waits in the holding register until the program next looks at the UART or
// reaches a service point, so the bytes it buffers meanwhile leave in one
// interrupt. What ends the wait never finds the byte still there, and
// nothing is lost where no interrupt can follow.
TEST(UnpacedUartInterrupts, TheByteThatStartsTheDriverWaitsForTheProgramsNextLook) {
    struct Case {
        std::string what;
        void (*look)();
        bool interrupt_follows;  // the driver's buffer leaves too
    };
    const Case cases[] = {
        {"line status read",
         [] { EXPECT_EQ(pc::port_in(kBase + kLineStatus), kLsrTransmitEmpty | kLsrIdle); }, true},
        {"service point", [] { pc::service(false); }, true},
        // A transfer's bytes pass the line unchanged; text before it is still text.
        {"transfer mode switch", [] { pc::uart::set_transfer_mode(kBase, true); }, true},
        {"program's end", [] { pc::uart::drain_all(0); }, false},
        {"UART removed", [] { pc::uart::remove(kBase); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto line = driven_uart({}, Type::i16550A, drain_buffer_to_transmitter);
        g_feed = "5 4 3 2 1 Poff!";
        g_fed = 1;
        g_runs = 0;
        {
            pc::InterruptsDisabled cli;
            pc::port_out(kBase + kInterruptEnable, kIerTransmitEmpty);
            EXPECT_EQ(pc::port_in(kBase + kLineStatus) & kLsrTransmitEmpty, kLsrTransmitEmpty);
            pc::port_out(kBase + kData, static_cast<std::uint8_t>(g_feed[0]));
        }
        // The rest is put in the driver's buffer without a look at the UART.
        EXPECT_EQ(g_runs, 0u);
        EXPECT_EQ(line->take_sent(), "");
        c.look();
        EXPECT_EQ(g_runs, c.interrupt_follows ? 1u : 0u);
        EXPECT_EQ(line->take_sent(), c.interrupt_follows ? g_feed : g_feed.substr(0, 1));
    }
}

}  // namespace
