/*
 * Checks the emulated pair of interrupt controllers, first in fixed scenarios and then with random
 * operations applied to the model and to a simple reference side by side. In the scenarios,
 * handlers log their vector in g_seen, and a test raises or lowers lines, reaches a service point
 * and compares the log. The random test logs in g_taken and also compares the registers after each
 * step. The logs are globals because handlers take no arguments, and they are cleared before each
 * run.
 */
#include "pc/pic.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"
#include "support/test_machine.h"

namespace {

std::vector<int> g_seen;
// Tests set this to false to leave a level in service after its handler returns and send the EOI
// themselves; SetUp turns it back on.
bool g_eoi_in_handler = true;

// A template, so that each vector gets its own function that knows its number. Vectors from 70h up
// come through the secondary, which needs its own EOI as well as the primary's.
template <int Vector>
void record() {
    g_seen.push_back(Vector);
    if (!g_eoi_in_handler) return;
    if (Vector >= 0x70) pc::port_out(pc::pic::kSecondaryCommand, pc::pic::kNonSpecificEoi);
    pc::port_out(pc::pic::kPrimaryCommand, pc::pic::kNonSpecificEoi);
}

class PicTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kvl::test::boot_machine();
        pc::pic::init();
        g_seen.clear();
        g_eoi_in_handler = true;
        pc::set_vector(0x0B, record<0x0B>);
        pc::set_vector(0x0C, record<0x0C>);
        pc::set_vector(0x0D, record<0x0D>);
        pc::set_vector(0x72, record<0x72>);
        pc::set_vector(0x77, record<0x77>);
    }
    // Clears one mask bit and keeps the rest: IRQ 10 goes to the secondary port as bit 10 & 7 = 2.
    // It does not open the cascade, IRQ 2, for a secondary line.
    static void unmask(int irq) {
        std::uint16_t port = irq < 8 ? pc::pic::kPrimaryData : pc::pic::kSecondaryData;
        pc::port_out(port, static_cast<std::uint8_t>(pc::port_in(port) & ~(1u << (irq & 7))));
    }
};

TEST_F(PicTest, BootStateAsTheBiosLeavesIt) {
    EXPECT_EQ(pc::port_in(0x21), pc::pic::kBootPrimaryMask);
    EXPECT_EQ(pc::port_in(0xA1), pc::pic::kBootSecondaryMask);
    EXPECT_EQ(pc::pic::vector_base(false), 0x08);
    EXPECT_EQ(pc::pic::vector_base(true), 0x70);
    EXPECT_EQ(pc::pic::in_service_register(false), 0);
}

TEST_F(PicTest, MaskedRequestWaitsUntilUnmasked) {
    pc::pic::raise_irq(4);
    pc::service();
    EXPECT_TRUE(g_seen.empty());
    unmask(4);
    pc::service();  // the next service point delivers it
    EXPECT_EQ(g_seen, std::vector<int>{0x0C});
}

TEST_F(PicTest, NothingIsDeliveredWhileTheFlagIsClear) {
    unmask(4);
    {
        pc::InterruptsDisabled cli;
        pc::pic::raise_irq(4);
        pc::service();
        EXPECT_TRUE(g_seen.empty());
    }
    // No service call is needed here: leaving the scope restores the flag, and that alone delivers
    // the waiting request.
    EXPECT_EQ(g_seen, std::vector<int>{0x0C});
}

// The second service call finds the line still high but no new edge. Only a fall and another rise
// make a second request.
TEST_F(PicTest, EdgeTriggeredLineThatStaysHighInterruptsOnce) {
    unmask(4);
    pc::pic::raise_irq(4);
    pc::service();
    pc::service();
    EXPECT_EQ(g_seen.size(), 1u);
    pc::pic::lower_irq(4);
    pc::pic::raise_irq(4);
    pc::service();
    EXPECT_EQ(g_seen.size(), 2u);
}

TEST_F(PicTest, RequestWithdrawnBeforeAcknowledgeIsGone) {
    pc::pic::raise_irq(4);
    pc::pic::lower_irq(4);
    unmask(4);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(pc::pic::request_register(false), 0);
}

// Raises are counted per line. Two raises and one lower leave one holder, so the request stands;
// the next lower brings the count to 0 and the extra one leaves it there, so the last raise is
// again a rise from 0 to 1.
TEST_F(PicTest, SharedLineStaysHighWhileAnyDeviceHoldsIt) {
    pc::pic::raise_irq(4);
    pc::pic::raise_irq(4);
    pc::pic::lower_irq(4);
    unmask(4);
    pc::service();
    EXPECT_EQ(g_seen.size(), 1u);
    pc::pic::lower_irq(4);
    pc::pic::lower_irq(4);  // an extra lower does not underflow
    pc::pic::raise_irq(4);
    pc::service();
    EXPECT_EQ(g_seen.size(), 2u);
}

TEST_F(PicTest, FullyNestedPriorityUntilEndOfInterrupt) {
    g_eoi_in_handler = false;
    unmask(3);
    unmask(4);
    unmask(5);
    pc::pic::raise_irq(4);
    pc::service();
    ASSERT_EQ(g_seen, std::vector<int>{0x0C});
    // Bit 4 stays set although the handler has returned, because nothing has sent its EOI.
    EXPECT_EQ(pc::pic::in_service_register(false), 0x10);
    pc::pic::raise_irq(5);  // lower priority: waits for the EOI
    pc::pic::raise_irq(3);  // higher: interrupts the one in service
    pc::service();
    EXPECT_EQ(g_seen, (std::vector<int>{0x0C, 0x0B}));
    pc::port_out(0x20, 0x20);  // ends IRQ 3, the highest in service
    EXPECT_EQ(pc::pic::in_service_register(false), 0x10);
    // IRQ 5 is still waiting: IRQ 4 remains in service and outranks it.
    EXPECT_EQ(g_seen.size(), 2u);
    pc::port_out(0x20, 0x20);  // ends IRQ 4: IRQ 5 follows
    pc::service();
    EXPECT_EQ(g_seen, (std::vector<int>{0x0C, 0x0B, 0x0D}));
    // 60h selects a specific EOI and the low three bits name the level, here 5.
    pc::port_out(0x20, 0x65);  // specific EOI for IRQ 5
    EXPECT_EQ(pc::pic::in_service_register(false), 0);
}

TEST_F(PicTest, SecondaryIrqNeedsTheCascadeAndBothEois) {
    unmask(10);
    pc::port_out(0x21, static_cast<std::uint8_t>(pc::port_in(0x21) | 0x04));  // cascade shut
    pc::pic::raise_irq(10);
    pc::service();
    EXPECT_TRUE(g_seen.empty());
    unmask(2);
    pc::service();
    EXPECT_EQ(g_seen, std::vector<int>{0x72});
    EXPECT_EQ(pc::pic::in_service_register(true), 0);
    EXPECT_EQ(pc::pic::in_service_register(false), 0);
}

// The primary's EOI frees the cascade, yet IRQ 15 still waits, because IRQ 10 is in service on the
// secondary and ranks above it. Only the EOI to port A0h lets it through.
TEST_F(PicTest, SecondaryWithoutItsEoiBlocksTheCascade) {
    g_eoi_in_handler = false;
    unmask(10);
    unmask(15);
    pc::pic::raise_irq(10);
    pc::service();
    pc::port_out(0x20, 0x20);  // primary only
    pc::pic::raise_irq(15);
    pc::service();
    EXPECT_EQ(g_seen, std::vector<int>{0x72});
    pc::port_out(0xA0, 0x20);
    pc::service();
    EXPECT_EQ(g_seen, (std::vector<int>{0x72, 0x77}));
}

TEST_F(PicTest, InitialisationWordsSetTheVectorBaseAndOcw3ReadsRegisters) {
    pc::port_out(0x20, 0x11);  // ICW1, ICW4 follows
    pc::port_out(0x21, 0x50);  // ICW2: vectors 50h-57h
    pc::port_out(0x21, 0x04);  // ICW3
    pc::port_out(0x21, 0x01);  // ICW4
    EXPECT_EQ(pc::pic::vector_base(false), 0x50);
    EXPECT_EQ(pc::port_in(0x21), 0x00);  // initialisation clears the mask
    // Everything is masked so that the request raised next stays in the request register, where it
    // reads as bit 4, 10h.
    pc::port_out(0x21, 0xFF);
    pc::pic::raise_irq(4);
    pc::port_out(0x20, 0x0A);
    EXPECT_EQ(pc::port_in(0x20), 0x10);  // IRR
    pc::port_out(0x20, 0x0B);
    EXPECT_EQ(pc::port_in(0x20), 0x00);  // ISR
}

// The pair as the registers describe it, worked out bit by bit on every
// question: what the kept state of the model must agree with.
struct ReferencePair {
    struct Chip {
        std::uint8_t imr, irr, isr, base;
    };
    std::array<Chip, 2> chip{{{pc::pic::kBootPrimaryMask, 0, 0, pc::pic::kPrimaryVectorBase},
                              {pc::pic::kBootSecondaryMask, 0, 0, pc::pic::kSecondaryVectorBase}}};
    // Number of holders per line. A request bit is set on the step from 0 to 1 and cleared on the
    // step back to 0, so a second raise after an acknowledge does not ask again.
    std::array<int, pc::pic::kIrqCount> holders{};

    void raise(int irq) {
        if (holders[irq]++ == 0) chip[irq / 8].irr |= 1u << (irq % 8);
    }
    void lower(int irq) {
        if (holders[irq] > 0 && --holders[irq] == 0) chip[irq / 8].irr &= ~(1u << (irq % 8));
    }
    // Scans from level 0, the highest priority, and gives the first unmasked request, or -1 if it
    // meets a level in service first. With isr 10h and nothing masked, requests 28h give 3, but
    // 20h gives -1 because level 4 blocks level 5.
    static int best(const Chip& c, unsigned requests) {
        for (int i = 0; i < 8; ++i) {
            if (c.isr & (1u << i)) return -1;
            if (requests & ~c.imr & (1u << i)) return i;
        }
        return -1;
    }
    // The secondary's request is worked out here and not stored in irr, so it disappears as soon
    // as the secondary has nothing to deliver.
    unsigned primary_requests() const {
        return chip[0].irr | (best(chip[1], chip[1].irr) >= 0 ? 1u << pc::pic::kCascadeIrq : 0);
    }
    bool intr() const { return best(chip[0], primary_requests()) >= 0; }
    int acknowledge() {
        int p = best(chip[0], primary_requests());
        if (p < 0) return -1;
        chip[0].isr |= 1u << p;
        // Tells a request from the secondary apart from one on the cascade input itself. With boot
        // vector bases, IRQ 10 sets level 2 in service on both chips and gives 72h, while IRQ 2
        // raised directly gives 0Ah and leaves the secondary alone. In the first case best()
        // cannot return -1, since only a deliverable request could have chosen the cascade.
        if (p == pc::pic::kCascadeIrq && !(chip[0].irr & (1u << p))) {
            int s = best(chip[1], chip[1].irr);
            chip[1].irr &= ~(1u << s);
            chip[1].isr |= 1u << s;
            return chip[1].base + s;
        }
        chip[0].irr &= ~(1u << p);
        return chip[0].base + p;
    }
};

std::vector<int> g_taken;
// Sends no EOI, because in the random test EOIs are steps of their own.
template <std::size_t Vector>
void take() {
    g_taken.push_back(static_cast<int>(Vector));
}
// Builds one handler for each of the 256 vectors, since re-initialisation can move a controller's
// base to any multiple of 8.
template <std::size_t... V>
constexpr std::array<pc::InterruptHandler, 256> takers(std::index_sequence<V...>) {
    return {take<V>...};
}

// Random runs of requests, masks, EOIs, acknowledges and re-initialisations:
// after every step the registers, the INTR output and the vectors taken
// equal the reference's.
TEST(PicAgainstReference, RandomInterleavedOperations) {
    constexpr auto kTakers = takers(std::make_index_sequence<256>{});
    for (unsigned seed = 1; seed <= 40; ++seed) {
        kvl::test::boot_machine();
        pc::pic::init();
        for (int v = 0; v < 256; ++v) pc::set_vector(static_cast<std::uint8_t>(v), kTakers[v]);
        // Interrupts stay off between steps, so requests pile up until a step opens the flag.
        pc::set_interrupt_flag(false);
        g_taken.clear();
        ReferencePair ref;
        std::vector<int> ref_taken;
        std::mt19937 gen(seed);
        // The generator's output is fixed by the standard and the remainder is plain arithmetic,
        // so a failing seed and step can be run again with the same choices.
        auto pick = [&](unsigned n) { return static_cast<unsigned>(gen() % n); };
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
            const unsigned k = pick(2);  // which controller
            const std::uint16_t command = k ? pc::pic::kSecondaryCommand : pc::pic::kPrimaryCommand;
            const std::uint16_t data = k ? pc::pic::kSecondaryData : pc::pic::kPrimaryData;
            // IRQ 2 as often as any other: a request on the cascade input itself.
            const int irq = static_cast<int>(pick(pc::pic::kIrqCount));
            switch (pick(10)) {
                case 0:
                case 1:
                    pc::pic::raise_irq(irq);
                    ref.raise(irq);
                    break;
                case 2:
                case 3:
                    pc::pic::lower_irq(irq);
                    ref.lower(irq);
                    break;
                case 4: {  // mostly open masks, the cascade sometimes shut
                    // A bit is set only where both draws have it, about one time in four.
                    auto mask = static_cast<std::uint8_t>(gen() & gen());
                    pc::port_out(data, mask);
                    ref.chip[k].imr = mask;
                    break;
                }
                case 5:
                    pc::port_out(command, pc::pic::kNonSpecificEoi);
                    // Clears the lowest set bit, the highest priority in service: 18h & 17h = 10h.
                    // With nothing in service, 0 & FFh stays 0.
                    ref.chip[k].isr &= static_cast<std::uint8_t>(ref.chip[k].isr - 1);
                    break;
                case 6: {
                    unsigned level = pick(8);
                    pc::port_out(command, static_cast<std::uint8_t>(0x60 | level));
                    ref.chip[k].isr &= ~(1u << level);
                    break;
                }
                case 7:
                case 8: {  // the CPU takes what INTR offers
                    // At most one vector is taken while the flag is open: the best request goes
                    // first, and without an EOI it blocks those below it. That is why the
                    // reference acknowledges once.
                    pc::set_interrupt_flag(true);
                    pc::set_interrupt_flag(false);
                    if (ref.intr()) ref_taken.push_back(ref.acknowledge());
                    break;
                }
                default:
                    if (pick(4) == 0) {  // ICW1-ICW4 to a new vector base
                        // The low three bits are left clear for the level, so a pick of 10 gives
                        // base 50h and vectors 50h to 57h.
                        auto base = static_cast<std::uint8_t>(pick(32) << 3);
                        pc::port_out(command, 0x11);
                        pc::port_out(data, base);
                        pc::port_out(data, k ? 0x02 : 0x04);
                        pc::port_out(data, 0x01);
                        // Pending requests are dropped but the holder counts are kept, so a line
                        // still held high asks again only after it has fallen and risen.
                        ref.chip[k] = {0, 0, 0, base};
                    } else {  // OCW3 reads of IRR and ISR
                        pc::port_out(command, 0x0A);
                        EXPECT_EQ(pc::port_in(command), ref.chip[k].irr);
                        pc::port_out(command, 0x0B);
                        EXPECT_EQ(pc::port_in(command), ref.chip[k].isr);
                    }
            }
            // These are ASSERTs because once the two states differ, later steps would only repeat
            // the failure.
            for (unsigned c = 0; c < 2; ++c) {
                ASSERT_EQ(pc::pic::mask_register(c), ref.chip[c].imr) << "controller " << c;
                ASSERT_EQ(pc::pic::request_register(c), ref.chip[c].irr) << "controller " << c;
                ASSERT_EQ(pc::pic::in_service_register(c), ref.chip[c].isr) << "controller " << c;
                ASSERT_EQ(pc::pic::vector_base(c), ref.chip[c].base) << "controller " << c;
            }
            ASSERT_EQ(pc::interrupt_requested(), ref.intr());
            // Also sets the model's kept answer against one it works out afresh, apart from the
            // reference.
            ASSERT_EQ(pc::interrupt_requested(), pc::pic::request_pending_from_scratch());
            ASSERT_EQ(g_taken, ref_taken);
        }
    }
}

}  // namespace
