#include "pc/pic.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "support/test_machine.h"

namespace {

std::vector<int> g_seen;
bool g_eoi_in_handler = true;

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
    EXPECT_EQ(g_seen, std::vector<int>{0x0C});
}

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
    EXPECT_EQ(pc::pic::in_service_register(false), 0x10);
    pc::pic::raise_irq(5);  // lower priority: waits for the EOI
    pc::pic::raise_irq(3);  // higher: interrupts the one in service
    pc::service();
    EXPECT_EQ(g_seen, (std::vector<int>{0x0C, 0x0B}));
    pc::port_out(0x20, 0x20);  // ends IRQ 3, the highest in service
    EXPECT_EQ(pc::pic::in_service_register(false), 0x10);
    EXPECT_EQ(g_seen.size(), 2u);
    pc::port_out(0x20, 0x20);  // ends IRQ 4: IRQ 5 follows
    pc::service();
    EXPECT_EQ(g_seen, (std::vector<int>{0x0C, 0x0B, 0x0D}));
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
    pc::port_out(0x21, 0xFF);
    pc::pic::raise_irq(4);
    pc::port_out(0x20, 0x0A);
    EXPECT_EQ(pc::port_in(0x20), 0x10);  // IRR
    pc::port_out(0x20, 0x0B);
    EXPECT_EQ(pc::port_in(0x20), 0x00);  // ISR
}

}  // namespace
