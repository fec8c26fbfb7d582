// The UART and the PIC keep their interrupt state as it changes; after every
// step of these interleaved sequences it must equal what their registers give
// when worked out from scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "support/test_machine.h"

namespace {

using namespace pc::uart;
using pc::line::MemoryLine;

// The two base addresses also pick the entry in the fixture's lines and uarts: COM1 is index 0,
// COM3 index 1.
constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint16_t kCom3 = 0x3E8;  // shares IRQ 4 with COM1

// The steps act on three places: out and in on a UART register, pic_out and pic_in on a PIC port,
// and the rest on the serial line behind a UART or on the CPU and its interrupt flag.
enum class Op {
    out,
    in,
    pic_out,
    pic_in,
    inject,
    inject_error,
    carrier,
    stall,
    cts,
    rts,
    service,
    sti,
    cli
};

struct Step {
    Op op;
    // For out and in this is an offset added to base; for the PIC steps it is the whole port
    // number, and base plays no part.
    std::uint16_t reg = 0;  // UART register, or PIC port
    // What it means depends on op: the byte to write, the number of bytes to inject, the error
    // flags of one byte, or a switch where nonzero is on.
    std::uint8_t value = 0;
    std::uint16_t base = kCom1;
};

Step out(std::uint16_t reg, std::uint8_t v, std::uint16_t base = kCom1) {
    return {Op::out, reg, v, base};
}
Step in(std::uint16_t reg, std::uint16_t base = kCom1) {
    return {Op::in, reg, 0, base};
}
Step pic_out(std::uint16_t port, std::uint8_t v) {
    return {Op::pic_out, port, v};
}
Step pic_in(std::uint16_t port) {
    return {Op::pic_in, port};
}
// The count travels in the step's value byte, so one step injects at most 255 bytes.
Step inject(std::uint8_t count, std::uint16_t base = kCom1) {
    return {Op::inject, 0, count, base};
}
Step inject_error(std::uint8_t flags) {
    return {Op::inject_error, 0, flags};
}
// For steps that need no register. They stay on the default base, so carrier, stall, cts and rts
// act on COM1's line.
Step op(Op o, std::uint8_t v = 0) {
    return {o, 0, v};
}

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// OUT2 is the bit that lets the UART's interrupt out to its IRQ line. Without it an interrupt can
// be identified but never reaches the PIC, which TransmitEmptyAcrossEnableToggles uses by writing
// DTR and RTS alone for a while.
const std::uint8_t kOpen = kMcrDtr | kMcrRts | kMcrOut2;

// Each sequence starts on a freshly built machine, so it opens the modem control and enables its
// interrupts itself. The names become part of the test names and must stay unique, with letters
// and digits alone. A sequence that touches COM3 runs in InterruptStateTest but is left out of
// DeferredLineTest.
const Sequence kSequences[] = {
    {"FifoAroundTheTriggerLevel",
     {out(kFifoControl, 0xC7),
      out(kInterruptEnable, kIerReceived),
      out(kModemControl, kOpen),
      inject(3),
      in(kScratch),
      op(Op::service),
      in(kInterruptId),
      in(kData),
      in(kData),
      inject(20),
      in(kInterruptEnable),
      in(kLineStatus),
      in(kInterruptId),
      in(kData),
      out(kFifoControl, 0x41),
      in(kInterruptId),
      out(kFifoControl, 0x43),
      inject(2),
      out(kScratch, 1),
      in(kInterruptId),
      in(kData),
      in(kData),
      in(kInterruptId)}},
    {"TransmitEmptyAcrossEnableToggles",
     {out(kModemControl, kOpen), out(kInterruptEnable, kIerTransmitEmpty), in(kInterruptId),
      in(kInterruptId), out(kData, 'a'), out(kInterruptEnable, 0), in(kInterruptId),
      out(kInterruptEnable, kIerTransmitEmpty), out(kFifoControl, 0x07), in(kLineStatus),
      in(kInterruptId), out(kModemControl, kMcrDtr | kMcrRts), out(kData, 'b'),
      out(kModemControl, kOpen), in(kInterruptId)}},
    {"LineErrorsBeforeReceivedData",
     {out(kModemControl, kOpen), out(kInterruptEnable, 0x0F), inject_error(pc::line::kParity),
      inject(2), in(kInterruptId), in(kLineStatus), in(kInterruptId), in(kData),
      inject_error(pc::line::kFraming | pc::line::kBreak), in(kInterruptId), in(kData), in(kData),
      in(kInterruptId), in(kLineStatus), in(kInterruptId)}},
    {"OverrunWithoutFifo",
     {out(kModemControl, kOpen), out(kInterruptEnable, kIerReceived | kIerLineStatus), inject(3),
      op(Op::service), in(kInterruptId), in(kData), in(kInterruptId), in(kLineStatus), in(kData),
      in(kData), in(kInterruptId)}},
    {"ModemStatusFromTheLine",
     {out(kModemControl, kOpen), out(kInterruptEnable, kIerModemStatus), in(kModemStatus),
      in(kInterruptId), op(Op::cts, 0), op(Op::service), in(kInterruptId), in(kModemStatus),
      in(kInterruptId), op(Op::cts, 1), op(Op::carrier, 0), in(kLineStatus), in(kInterruptId),
      op(Op::service), in(kModemStatus), in(kInterruptId)}},
    {"LoopbackAndRts",
     {out(kFifoControl, 0x01), out(kInterruptEnable, 0x0F),
      out(kModemControl, kOpen | kMcrLoopback), out(kData, 'x'), in(kInterruptId), in(kData),
      in(kInterruptId), in(kModemStatus), out(kModemControl, kOpen), op(Op::rts, 1),
      out(kModemControl, kMcrDtr | kMcrOut2), inject(4), in(kInterruptId),
      out(kModemControl, kOpen), in(kInterruptId), in(kData)}},
    {"StalledReaderDropsCts",
     {out(kModemControl, kOpen), out(kInterruptEnable, kIerModemStatus | kIerTransmitEmpty),
      op(Op::stall, 1), in(kInterruptId)}},
    {"SharedIrqAndTheMask",
     {out(kModemControl, kOpen), out(kModemControl, kOpen, kCom3),
      out(kInterruptEnable, kIerReceived), out(kInterruptEnable, kIerReceived, kCom3), inject(1),
      inject(1, kCom3), op(Op::service), pic_out(pc::pic::kPrimaryData, 0xE8),
      pic_in(pc::pic::kPrimaryCommand), in(kData), in(kData, kCom3),
      pic_out(pc::pic::kPrimaryData, 0xF8), inject(1, kCom3), op(Op::service),
      pic_out(pc::pic::kPrimaryCommand, 0x0B), pic_in(pc::pic::kPrimaryCommand)}},
    {"TransmitRunWithRequestReads",
     {out(kModemControl, kOpen), out(kInterruptEnable, kIerTransmitEmpty), in(kInterruptId),
      out(kData, 'a'), in(kInterruptId), out(kData, 'b'), pic_in(pc::pic::kPrimaryCommand),
      in(kInterruptId), out(kData, 'c'), in(kInterruptId), out(kInterruptEnable, 0),
      pic_in(pc::pic::kPrimaryCommand), out(kInterruptEnable, kIerTransmitEmpty),
      pic_out(pc::pic::kPrimaryCommand, pc::pic::kNonSpecificEoi), in(kInterruptId),
      out(kData, 'd')}},
    {"DeliveryAndEndOfInterrupt",
     {op(Op::cli), pic_out(pc::pic::kPrimaryData, 0xE8), out(kModemControl, kOpen),
      out(kInterruptEnable, kIerTransmitEmpty), op(Op::sti), in(kInterruptId),
      out(kInterruptEnable, 0), out(kInterruptEnable, kIerTransmitEmpty),
      pic_out(pc::pic::kPrimaryCommand, pc::pic::kNonSpecificEoi), op(Op::service),
      pic_out(pc::pic::kPrimaryCommand, 0x64), in(kInterruptId), op(Op::cli),
      out(kInterruptEnable, 0), out(kInterruptEnable, kIerTransmitEmpty),
      pic_out(pc::pic::kPrimaryCommand, pc::pic::kNonSpecificEoi), op(Op::sti)}},
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing parameter;
// without it the parameter would show as raw bytes.
void PrintTo(const Sequence& s, std::ostream* os) {
    *os << s.name;
}

// Two UARTs on one IRQ, each with a line in memory the test can drive from the far end. The
// entries of lines and uarts go in pairs by index.
class InterruptStateTest : public ::testing::TestWithParam<Sequence> {
  protected:
    // The chips are reached through free functions and keep their state between tests, so the
    // setup starts them over, and the UARTs are installed after both chips are initialised.
    void SetUp() override {
        kvl::test::boot_machine();
        pc::pic::init();
        pc::uart::init();
        for (std::uint16_t base : {kCom1, kCom3}) {
            auto line = std::make_shared<MemoryLine>();
            lines.push_back(line);
            // The test keeps its own share of the line to inject bytes and move signals, and a
            // plain pointer to the UART that it does not delete.
            uarts.push_back(pc::uart::install(base, 4, line));
        }
    }

    // Any base other than COM1 gives COM3's line, without a check.
    MemoryLine& line_of(std::uint16_t base) { return *lines[base == kCom1 ? 0 : 1]; }

    void run(const Step& s) {
        switch (s.op) {
            case Op::out:
                pc::port_out(static_cast<std::uint16_t>(s.base + s.reg), s.value);
                break;
            case Op::in:
                // The value is dropped: a UART read is made here for its side effects, such as the
                // identification read that clears a transmit-empty interrupt.
                pc::port_in(static_cast<std::uint16_t>(s.base + s.reg));
                break;
            case Op::pic_out:
                pc::port_out(s.reg, s.value);
                break;
            case Op::pic_in:
                // PIC reads are kept, unlike UART reads, because DeferredLineTest compares them
                // between two runs.
                pic_reads.push_back(pc::port_in(s.reg));
                break;
            case Op::inject:
                line_of(s.base).inject(std::string(s.value, 'r'));
                break;
            case Op::inject_error:
                line_of(s.base).inject_byte('e', s.value);
                break;
            case Op::carrier:
                line_of(s.base).set_carrier(s.value != 0);
                break;
            case Op::stall:
                line_of(s.base).stall(s.value != 0);
                // The writes belong to the same step so that output piles up behind the stalled
                // reader. The state is checked once after the last of them, not after each byte.
                for (int i = 0; i < 70000; ++i)
                    pc::port_out(static_cast<std::uint16_t>(s.base + kData), 'o');
                break;
            case Op::cts:
                line_of(s.base).force_cts(s.value != 0);
                break;
            case Op::rts:
                line_of(s.base).honour_rts(s.value != 0);
                break;
            case Op::service:
                // One step gives the devices 64 rounds, and the check follows the last.
                for (int i = 0; i < 64; ++i) pc::service(false);
                break;
            case Op::sti:
                pc::set_interrupt_flag(true);
                break;
            case Op::cli:
                pc::set_interrupt_flag(false);
                break;
        }
    }

    // The IRQ line follows at each access to the UART; the identification
    // and the PIC's request hold at every moment.
    void expect_consistent(std::size_t step, const Step* last) {
        for (Uart* u : uarts) {
            SCOPED_TRACE("step " + std::to_string(step) + " at " + std::to_string(u->base()));
            // Worked out anew from the registers, this is the reference; the identification the
            // UART keeps must equal it even after steps that did not touch this UART.
            std::uint8_t id = u->interrupt_id_from_scratch();
            EXPECT_EQ(u->interrupt_id(), id);
            // The first check has no step before it, so last may be null. A step on the other UART
            // does not count, nor do line, PIC and service steps, and a stall does not either
            // although it writes the data register.
            bool accessed =
                last && (last->op == Op::in || last->op == Op::out) && last->base == u->base();
            if (accessed) {
                // The IRQ line is up when OUT2 is set and something is pending. With OUT2 off it
                // must be down even if the identification names an interrupt.
                EXPECT_EQ(u->irq_asserted(), (u->modem_control() & kMcrOut2) && id != kIirNone);
            }
        }
        EXPECT_EQ(pc::interrupt_requested(), pc::pic::request_pending_from_scratch())
            << "step " << step;
    }

    std::vector<std::shared_ptr<MemoryLine>> lines;
    std::vector<Uart*> uarts;
    std::vector<std::uint8_t> pic_reads;
};

// Interrupts start disabled, so a request stays visible at the PIC instead of being delivered,
// until a sequence turns them on with its own sti step.
TEST_P(InterruptStateTest, KeptStateMatchesTheRegisters) {
    pc::set_interrupt_flag(false);
    const Sequence& seq = GetParam();
    // Step 0 is the machine before any step, so a failure reported at step 3 comes after the third
    // entry of the sequence, steps[2].
    expect_consistent(0, nullptr);
    for (std::size_t i = 0; i < seq.steps.size(); ++i) {
        run(seq.steps[i]);
        expect_consistent(i + 1, &seq.steps[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, InterruptStateTest, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// The CPU inside a handler, as when it runs one.
struct InHandler {
    // Raising the depth by hand lets the test stand inside a handler without an interrupt being
    // delivered.
    InHandler() { ++pc::detail::cpu.depth; }
    // Leaving goes through the CPU's own exit path and not a bare decrement, so that the end of
    // this scope counts as the end of a handler.
    ~InHandler() { pc::detail::leave_nested(); }
};

// What the PIC shows, each look taking in the lines that moved.
struct PicView {
    std::uint8_t requests, in_service;
    bool intr;
    bool operator==(const PicView&) const = default;
};
// A braced list is evaluated left to right, so the request register is read first and is the first
// look at the PIC.
PicView pic_view() {
    return {pc::pic::request_register(false), pc::pic::in_service_register(false),
            pc::interrupt_requested()};
}

// What one run shows of the PIC: the values its steps read, then a view before the handler ends
// and one after.
struct Trace {
    std::vector<std::uint8_t> pic_reads;
    PicView in_handler, after;
    bool waited = false;  // the line's moves waited for a look
    // The waited flag is left out on purpose: whether the line was deferred is how the two runs
    // differ, and the rest must be equal all the same.
    bool operator==(const Trace& o) const {
        return pic_reads == o.pic_reads && in_handler == o.in_handler && after == o.after;
    }
};

// Inside a handler, COM1's line reaches the PIC only when something looks,
// unless another line shares its IRQ: the same steps with COM3 on IRQ 4 and
// on IRQ 3 must show the PIC the same at every look.
class DeferredLineTest : public InterruptStateTest {
  protected:
    // Replaces the base setup with nothing, since the IRQ of COM3 is chosen by each test, which
    // calls build itself, some of them twice.
    void SetUp() override {}

    void build(int com3_irq) {
        kvl::test::boot_machine();
        pc::pic::init();
        pc::uart::init();
        // A second build in the same test must drop the first one's entries, or line_of would
        // still return the old lines and the PIC reads of both runs would run together.
        lines.clear();
        uarts.clear();
        pic_reads.clear();
        // COM1 comes first to keep the index order line_of relies on, and it is on IRQ 4 in both
        // layouts.
        for (auto [base, irq] : {std::pair{kCom1, 4}, std::pair{kCom3, com3_irq}}) {
            auto line = std::make_shared<MemoryLine>();
            lines.push_back(line);
            uarts.push_back(pc::uart::install(base, irq, line));
        }
    }

    Trace run_in_handler(const Sequence& seq, int com3_irq) {
        build(com3_irq);
        pc::set_interrupt_flag(false);
        Trace t;
        {
            InHandler handler;
            for (const Step& step : seq.steps) {
                run(step);
                // Gathered after each step, because a later look at the PIC takes the moves in and
                // the flag at the end would not tell that they had waited.
                t.waited |= pc::detail::cpu.inputs_moved;
            }
            // This look happens while the handler still counts as running; the next one follows
            // the closing brace, which ends it.
            t.in_handler = pic_view();
        }
        t.after = pic_view();
        t.pic_reads = pic_reads;
        return t;
    }
};

TEST_P(DeferredLineTest, ThePicSeesWhatItWouldHaveSeenAtOnce) {
    const Sequence& seq = GetParam();
    Trace shared = run_in_handler(seq, 4);
    Trace alone = run_in_handler(seq, 3);
    // With a shared IRQ the PIC must be told at once, which makes this run the reference for the
    // other.
    EXPECT_FALSE(shared.waited);
    EXPECT_TRUE(alone == shared);
}

// The sequences that leave COM3 alone, which is on another IRQ in one run.
std::vector<Sequence> com1_sequences() {
    // Steps that name no base carry COM1 by default, so PIC and CPU steps pass the filter;
    // SharedIrqAndTheMask is the sequence it removes.
    std::vector<Sequence> only;
    for (const Sequence& seq : kSequences)
        if (std::all_of(seq.steps.begin(), seq.steps.end(),
                        [](const Step& s) { return s.base == kCom1; }))
            only.push_back(seq);
    return only;
}

INSTANTIATE_TEST_SUITE_P(Sequences, DeferredLineTest, ::testing::ValuesIn(com1_sequences()),
                         [](const auto& info) { return std::string(info.param.name); });

// A transmit-empty interrupt cleared by the identification read and raised
// again by the next byte is a new edge: a handler that sends a run of bytes
// leaves a request for the next interrupt, as the PIC told at once has.
void send_two_bytes() {
    // Each round first reads the identification, which drops the request, and then writes a byte,
    // which raises it again: two falls and two rises in one handler.
    for (char c : {'a', 'b'}) {
        pc::port_in(kCom1 + kInterruptId);
        pc::port_out(kCom1 + kData, static_cast<std::uint8_t>(c));
    }
}

TEST_F(DeferredLineTest, AFallAndRiseInAHandlerIsANewRequest) {
    std::vector<PicView> seen;
    // IRQ 4 comes first, so seen[0] is the run where the PIC is told at once and seen[1] the
    // deferred one.
    for (int com3_irq : {4, 3}) {
        build(com3_irq);
        pc::set_interrupt_flag(false);
        pc::set_vector(0x0C, send_two_bytes);
        // In 0xE8 bit 4 is clear, which unmasks IRQ 4, and bit 3 is set, which keeps IRQ 3 masked.
        // IRQ 4 arrives at vector 0x0C, 8 + 4.
        run(pic_out(pc::pic::kPrimaryData, 0xE8));
        run(out(kModemControl, kOpen));
        run(out(kInterruptEnable, kIerTransmitEmpty));
        pc::set_interrupt_flag(true);  // taken at once; the handler sends no EOI
        seen.push_back(pic_view());
    }
    EXPECT_EQ(seen[1], seen[0]);
    // Without an EOI, IRQ 4 stays in service as bit 4, 0x10. The new edge is latched as a request
    // beside it but cannot interrupt again while its own level is in service.
    EXPECT_EQ(seen[1].in_service, 0x10);
    EXPECT_EQ(seen[1].requests & 0x10, 0x10);
}

// A UART removed while its line waits leaves nothing behind at the PIC.
TEST_F(DeferredLineTest, AUartRemovedWhileItsLineWaitsLetsGoOfIt) {
    // COM3 has to be off IRQ 4 here, since a shared line is never deferred. Interrupts stay off,
    // so a request left behind would still be there to see.
    build(3);
    pc::set_interrupt_flag(false);
    {
        InHandler handler;
        run(out(kModemControl, kOpen));
        run(out(kInterruptEnable, kIerTransmitEmpty));
        // Makes sure the line really is waiting; otherwise the removal would prove nothing.
        ASSERT_TRUE(pc::detail::cpu.inputs_moved);
        pc::uart::remove(kCom1);
    }
    // Looked at after the handler has ended, when a move still waiting for the removed UART would
    // have come through.
    EXPECT_EQ(pc::pic::request_register(false) & 0x10, 0);
    EXPECT_FALSE(pc::interrupt_requested());
}

// The request a handler leaves after its EOI is taken as soon as it ends:
// like the door's driver, the first turns the transmit interrupt off and on
// again, a new edge with nothing to look at the PIC afterwards.
int handler_calls = 0;
// The EOI comes before the enable is toggled, so IRQ 4 is free when the new edge arrives. The
// second call leaves the enable off; if it turned it on again, each handler would leave a request
// for the next without end.
void send_then_stop() {
    bool first = ++handler_calls == 1;
    pc::port_in(kCom1 + kInterruptId);  // the request goes
    pc::port_out(pc::pic::kPrimaryCommand, pc::pic::kNonSpecificEoi);
    pc::port_out(kCom1 + kInterruptEnable, 0);
    if (first) pc::port_out(kCom1 + kInterruptEnable, kIerTransmitEmpty);
}

TEST_F(DeferredLineTest, TheRequestAHandlerLeavesIsTakenWhenItEnds) {
    for (int com3_irq : {4, 3}) {
        SCOPED_TRACE("COM3 on IRQ " + std::to_string(com3_irq));
        build(com3_irq);
        // The counter is global because a vector takes a plain function, so each layout has to
        // start it from zero.
        handler_calls = 0;
        pc::set_interrupt_flag(false);
        pc::set_vector(0x0C, send_then_stop);
        run(pic_out(pc::pic::kPrimaryData, 0xE8));
        run(out(kModemControl, kOpen));
        run(out(kInterruptEnable, kIerTransmitEmpty));
        pc::set_interrupt_flag(true);
        // One call for the interrupt pending when the flag went on and one for the request the
        // first left, both finished before set_interrupt_flag returns.
        EXPECT_EQ(handler_calls, 2);
        EXPECT_EQ(pic_view(), (PicView{0, 0, false}));
    }
}

}  // namespace
