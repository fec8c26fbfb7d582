/*
 * Tests the UART driver from both ends: through the port calls a program makes, and through the
 * emulated chip's registers and the memory line attached to it. The usual path is to install a
 * UART, open a port on it, inject bytes or change line signals, let settle() deliver the
 * interrupts, and then compare the port record, the registers and what the line received. The
 * address, IRQ and vector tables are read at open, so a test changes them beforehand. Sentinel
 * handlers and block counts show whether closing or failing puts everything back.
 */
#include "comm/uart_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/serial_rig.h"
#include "comm/timers.h"
#include "pc/system.h"

namespace kvl::test {
namespace {

using pc::uart::Type;

std::uint8_t reg(std::uint16_t base, std::uint16_t offset) {
    return pc::port_in(static_cast<std::uint16_t>(base + offset));
}
void set_reg(std::uint16_t base, std::uint16_t offset, std::uint8_t value) {
    pc::port_out(static_cast<std::uint16_t>(base + offset), value);
}
// Offsets 0 and 1 reach the divisor while the latch bit is set, and the data and interrupt enable
// registers otherwise. The old line control is therefore written back before returning, or the
// next data read would hit the divisor.
std::uint16_t divisor_of(std::uint16_t base) {
    std::uint8_t lcr = reg(base, uart::kLineControl);
    set_reg(base, uart::kLineControl, lcr | uart::kLcrDivisorLatch);
    std::uint16_t d = static_cast<std::uint16_t>(reg(base, 0) | (reg(base, 1) << 8));
    set_reg(base, uart::kLineControl, lcr);
    return d;
}
// The last write sets the format and closes the latch in one step, so lcr must come without the
// latch bit. The divisor goes in as two bytes: 0x0180 is written as 0x80 and then 0x01.
void set_divisor(std::uint16_t base, std::uint16_t divisor, std::uint8_t lcr) {
    set_reg(base, uart::kLineControl, lcr | uart::kLcrDivisorLatch);
    set_reg(base, 0, static_cast<std::uint8_t>(divisor & 0xFF));
    set_reg(base, 1, static_cast<std::uint8_t>(divisor >> 8));
    set_reg(base, uart::kLineControl, lcr);
}

// Empty handlers whose addresses serve as recognisable vector values, to tell a restored vector
// from one that was replaced.
void sentinel_handler() {}
void other_sentinel() {}

using UartDriverTest = SerialTest;

// ---- opening -------------------------------------------------------------------------

TEST_F(UartDriverTest, BufferSizesOutsideTenTo65521AreRefusedBeforeAnyAllocation) {
    add_uart(0x3F8, 4);
    struct Case {
        std::uint16_t in, out, status;
    };
    // Both ends of the range, 10 and 65521, are accepted, and one size outside it is enough to
    // refuse the open.
    const Case cases[] = {
        {9, 5000, kBadSize}, {5000, 9, kBadSize}, {65522, 5000, kBadSize}, {5000, 65522, kBadSize},
        {0, 0, kBadSize},    {10, 10, kOk},       {65521, 65521, kOk},     {10, 65521, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << "/" << c.out);
        PortRecord dummy;
        // The handle starts out pointing at a real record, so finding it nil after a refusal
        // proves that port_open cleared it.
        PortHandle h = &dummy;
        port_open(h, 0, c.in, c.out);
        EXPECT_EQ(comm_status, c.status);
        if (c.status == kOk) {
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->in_size, c.in);
            EXPECT_EQ(h->out_size, c.out);
            EXPECT_EQ(h->in_end - h->in_start, c.in);
            EXPECT_EQ(h->out_end - h->out_start, c.out);
            // An open port holds three blocks: the record, the input ring and the output ring.
            EXPECT_EQ(blocks_in_use(), 3);
            port_close(h);
            EXPECT_EQ(h, nullptr);
        } else {
            EXPECT_EQ(h, nullptr);
        }
        EXPECT_EQ(blocks_in_use(), 0);
    }
}

TEST_F(UartDriverTest, AllocationFailureAtEachStepSetsEightAndReleasesWhatWasTaken) {
    add_uart(0x3F8, 4);
    for (int successes : {0, 1, 2}) {
        SCOPED_TRACE(successes);
        // Allowing 0, 1 or 2 successes makes the first, second or third allocation fail: the
        // record or one of the two rings. What was obtained before the failure must be released
        // again. The limit is lifted right after the open so that it affects nothing else.
        fail_allocations_after(successes);
        PortHandle h = nullptr;
        port_open(h, 0, 5000, 5000);
        fail_allocations_after(-1);
        EXPECT_EQ(comm_status, kNoMemory);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(blocks_in_use(), 0);
        EXPECT_EQ(open_ports[1], nullptr);
    }
}

TEST_F(UartDriverTest, NoUartAtTheAddressFailsWithNothingInstalled) {
    StuckIerDevice stuck(0x2F8);  // COM2: the enable register does not clear
    pc::set_vector(0x0C, sentinel_handler);
    pc::set_vector(0x0B, sentinel_handler);
    // The mask and both vectors are noted before the attempts. A failed open must leave them
    // alone, because an interrupt unmasked for a missing chip would be led to a port that does not
    // exist.
    std::uint8_t mask = pc::pic::mask_register(false);
    for (std::uint8_t com : {0, 1}) {  // COM1 has no device at all
        SCOPED_TRACE(int{com});
        PortHandle h = nullptr;
        port_open(h, com, 5000, 5000);
        EXPECT_EQ(comm_status, kNoUart);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(blocks_in_use(), 0);
        EXPECT_EQ(open_ports[1], nullptr);
        EXPECT_FALSE(interrupt_slot_used(1));
    }
    EXPECT_EQ(pc::get_vector(0x0C), sentinel_handler);
    EXPECT_EQ(pc::get_vector(0x0B), sentinel_handler);
    EXPECT_EQ(pc::pic::mask_register(false), mask);
}

TEST_F(UartDriverTest, ComNumbersBeyondEightAreRefused) {
    PortHandle h = nullptr;
    // COM numbers count from 0, so 8 means a ninth port, while 7 would be the last one allowed.
    port_open(h, 8, 5000, 5000);
    EXPECT_EQ(comm_status, kBadArgument);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(blocks_in_use(), 0);
}

TEST_F(UartDriverTest, FifthPortFailsWhileFourHoldTheInterruptSlots) {
    // Distinct IRQs so each port keeps its own vector.
    struct Port {
        std::uint8_t com;
        std::uint16_t base;
        std::uint8_t irq;
    };
    const Port ports[] = {
        {0, 0x3F8, 4}, {1, 0x2F8, 3}, {4, 0x4220, 5}, {5, 0x4228, 10}, {6, 0x5220, 11}};
    std::vector<Com*> coms;
    for (const Port& p : ports) {
        // The tables must hold the address, IRQ and vector before the open, which takes them from
        // there. COM5 to COM7 get theirs here, and each port has a vector of its own.
        port_set_config(p.com, p.base, p.irq, irq_vector(p.irq));
        coms.push_back(&add_uart(p.base, p.irq));
    }
    PortHandle h[5] = {};
    for (int i = 0; i < 4; ++i) {
        port_open(h[i], ports[i].com, 1000, 1000);
        ASSERT_EQ(comm_status, kOk);
        EXPECT_EQ(h[i]->interrupt_slot, i + 1);
        EXPECT_EQ(h[i]->table_index, i + 1);
        EXPECT_EQ(open_ports[i + 1], h[i]);
    }
    int blocks = blocks_in_use();
    // A fifth UART is present and memory is available, so the lack of an interrupt slot is the one
    // thing that can stop this open. The block count must come back to what four ports use.
    port_open(h[4], ports[4].com, 1000, 1000);
    EXPECT_EQ(comm_status, kNoPortSlot);
    EXPECT_EQ(h[4], nullptr);
    EXPECT_EQ(blocks_in_use(), blocks);
    EXPECT_EQ(open_ports[5], nullptr);

    // A freed slot is taken again, and its entry point serves the new port.
    port_close(h[1]);
    // Closing the second port freed slot 2, and the new port takes that slot and its table entry
    // instead of going to the end. Its vector for IRQ 11, which is 0x70 + 3 = 0x73, then points to
    // the entry point for slot 2.
    port_open(h[4], ports[4].com, 1000, 1000);
    ASSERT_EQ(comm_status, kOk);
    EXPECT_EQ(h[4]->interrupt_slot, 2);
    EXPECT_EQ(h[4]->table_index, 2);
    EXPECT_EQ(pc::get_vector(irq_vector(11)), uart_interrupt_slot2);
    coms[4]->line->inject("z");
    coms[0]->line->inject("a");
    settle();
    // One byte goes to each of two ports, and each must count exactly its own. A reused slot that
    // still led to the closed port would fail here.
    EXPECT_EQ(h[4]->in_count, 1);
    EXPECT_EQ(h[0]->in_count, 1);
}

TEST_F(UartDriverTest, OpenReadsTheLineAsTheBbsLeftIt) {
    Com& c = add_uart(0x3F8, 4);
    // Divisor 0x30 is 48, and 115200 / 48 = 2400. In 0x1A the low two bits, 10, mean 7 data bits,
    // 0x08 turns parity on, 0x10 makes it even, and the clear 0x04 means one stop bit. Opening
    // must read these settings and not replace them.
    set_divisor(0x3F8, 0x30, 0x1A);  // 2400 7E1
    (void)c;
    PortHandle h = nullptr;
    port_open(h, 0, 100, 100);
    ASSERT_EQ(comm_status, kOk);
    EXPECT_EQ(h->baud, 2400);
    EXPECT_EQ(h->parity, kParityEven);
    EXPECT_EQ(h->data_bits, 7);
    EXPECT_EQ(h->stop_bits, 1);
    EXPECT_EQ(h->options, kDefaultOptions);
    EXPECT_TRUE(h->char_buffered);
    EXPECT_TRUE(h->block_buffered);
    EXPECT_TRUE(h->transmitter_idle);
    EXPECT_FALSE(h->classic_uart);
    EXPECT_EQ(h->ier_value, uart::kIerActive);
    EXPECT_EQ(reg(0x3F8, uart::kInterruptEnable), uart::kIerActive);
    // DTR and RTS as found, OUT2 added.
    EXPECT_EQ(h->modem_control, uart::kMcrDtr | uart::kMcrRts | uart::kMcrOut2);
    EXPECT_EQ(pc::get_vector(0x0C), uart_interrupt_slot1);
    // Bit 4 of the first controller's mask belongs to IRQ 4, and a clear bit lets the interrupt
    // through.
    EXPECT_EQ(pc::pic::mask_register(false) & 0x10, 0);
}

TEST_F(UartDriverTest, ClassicUartIsNotedAtOpen) {
    // Setting com1_ first makes open_com1 use this 8250B; otherwise it would install a 16550A at
    // the same address.
    com1_ = &add_uart(0x3F8, 4, Type::i8250B);
    PortHandle h = open_com1();
    EXPECT_TRUE(h->classic_uart);
    line1().inject("ab");
    settle();
    EXPECT_EQ(h->in_count, 2);
}

// ---- the COM3/COM4 address choice ---------------------------------------------------

TEST_F(UartDriverTest, Com3AndCom4FollowTheMachineAndTheAddressChoice) {
    struct Case {
        const char* name;
        MachineKind machine;
        std::uint8_t choice;
        std::uint8_t com;
        PortAddress expected;
    };
    // COM numbers 2 and 3 stand for COM3 and COM4. The choice can follow the machine, force either
    // address set, or, with 3, leave the configured tables in use.
    const Case cases[] = {
        {"PS/2 COM3", kPs2Machine, kCom34ByMachine, 2, {0x3220, 3, 0x0B}},
        {"PS/2 COM4", kPs2Machine, kCom34ByMachine, 3, {0x3228, 3, 0x0B}},
        {"AT COM3", kAtMachine, kCom34ByMachine, 2, {0x3E8, 4, 0x0C}},
        {"AT COM4", kAtMachine, kCom34ByMachine, 3, {0x2E8, 3, 0x0B}},
        {"AT forced PS/2", kAtMachine, kCom34AlwaysPs2, 2, {0x3220, 3, 0x0B}},
        {"PS/2 forced AT", kPs2Machine, kCom34AlwaysAt, 3, {0x2E8, 3, 0x0B}},
        {"choice 3 keeps the table", kPs2Machine, 3, 2, {0x2A0, 5, 0x0D}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        set_machine_kind(c.machine);
        com34_address_choice = c.choice;
        // A configured address is replaced by the choice, unless it is 3.
        port_set_config(c.com, 0x2A0, 5, 0x0D);
        // The UART sits at the expected address and nowhere else, so a driver that picked another
        // address would find no chip and the open would fail.
        add_uart(c.expected.base, c.expected.irq);
        PortHandle h = nullptr;
        port_open(h, c.com, 100, 100);
        ASSERT_EQ(comm_status, kOk);
        EXPECT_EQ(h->base_address, c.expected.base);
        EXPECT_EQ(h->irq, c.expected.irq);
        EXPECT_EQ(h->vector, c.expected.vector);
        EXPECT_EQ(pc::get_vector(c.expected.vector), uart_interrupt_slot1);
        port_close(h);
        TearDown();
    }
}

TEST_F(UartDriverTest, Ps2MachineIsToldFromTheModelByteAndTheConfigurationTable) {
    struct Case {
        MachineKind kind;
        bool ps2;
    };
    // Each of the first four rows breaks one condition. After that the table's model decides: 0xF8
    // and 0xFA count as PS/2 and 0xFD does not, while 0xFC depends on byte 3, where 0x04 passes
    // and 0x03 fails.
    const Case cases[] = {
        {{0xFD, true, false, 0xF8, 0x00}, false},   // model byte above FC
        {{0xFC, false, false, 0xF8, 0x00}, false},  // no table returned
        {{0xFC, true, true, 0xF8, 0x00}, false},    // carry set
        {{0xFC, true, false, 0xF8, 0x80}, false},   // byte 3 has 80h
        {{0xFC, true, false, 0xF8, 0x00}, true},   {{0xFC, true, false, 0xFA, 0x00}, true},
        {{0xFC, true, false, 0xFC, 0x04}, true},   {{0xFC, true, false, 0xFC, 0x03}, false},
        {{0xFC, true, false, 0xFD, 0x00}, false},  {{0xF8, true, false, 0xF8, 0x01}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int{c.kind.model_byte} << " " << int{c.kind.config_model} << " "
                     << int{c.kind.config_byte3} << " carry " << c.kind.carry);
        set_machine_kind(c.kind);
        EXPECT_EQ(is_ps2_machine(), c.ps2);
    }
    // And the emulated machine as the settings build it.
    for (bool ps2 : {false, true}) {
        pc::system::init(ps2);
        EXPECT_EQ(is_ps2_machine(), ps2);
    }
}

// ---- IRQs and the 8259 pair --------------------------------------------------------------

TEST_F(UartDriverTest, IrqsOnEitherControllerAreUnmaskedServedAndEndedOnBoth) {
    for (std::uint8_t irq : {3, 5, 7, 8, 9, 10, 11, 12, 15}) {
        SCOPED_TRACE(int{irq});
        SetUp();
        const bool secondary = irq >= 8;
        const std::uint8_t vector = irq_vector(irq);
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << (irq & 7));
        pc::set_vector(vector, sentinel_handler);
        port_set_config(0, 0x3F8, irq, vector);
        com1_ = &add_uart(0x3F8, irq);
        PortHandle h = open_com1();
        EXPECT_EQ(h->irq, irq);
        EXPECT_EQ((h->options & kOptSecondaryPic) != 0, secondary);
        EXPECT_EQ(pc::pic::mask_register(secondary) & bit, 0);
        // The second controller reaches the processor through one input of the first, so that
        // cascade bit must be unmasked as well or its interrupts would go no further.
        if (secondary) {
            EXPECT_EQ(pc::pic::mask_register(false) & pic::kCascadeBit, 0);
        }
        EXPECT_EQ(pc::get_vector(vector), uart_interrupt_slot1);

        line1().inject("hi");
        settle();
        EXPECT_EQ(h->in_count, 2);
        // Both in-service registers must be clear afterwards. An interrupt from the second
        // controller is in service on both, and one left unfinished would hold back later
        // interrupts of the same or lower priority.
        EXPECT_EQ(pc::pic::in_service_register(false), 0);
        EXPECT_EQ(pc::pic::in_service_register(true), 0);
        // Still served after the first end of interrupt.
        line1().inject("!");
        settle();
        EXPECT_EQ(h->in_count, 3);

        port_close(h);
        // Closing masks the port's own line again but leaves the cascade open, since other devices
        // on the second controller depend on it.
        EXPECT_NE(pc::pic::mask_register(secondary) & bit, 0);
        EXPECT_EQ(pc::pic::mask_register(false) & pic::kCascadeBit, 0);
        EXPECT_EQ(pc::get_vector(vector), sentinel_handler);
        TearDown();
        com1_ = nullptr;
    }
}

TEST_F(UartDriverTest, SetConfigChangesOnlyNonZeroArgumentsAndRefusesBadOnes) {
    // A zero argument means "keep what is there", so just the base changes here, and IRQ 3 and
    // vector 0x0B stay. The next call keeps the base and changes the other two.
    port_set_config(1, 0x2A0, 0, 0);
    EXPECT_EQ(comm_status, kOk);
    EXPECT_EQ(port_bases[1], 0x2A0);
    EXPECT_EQ(port_irqs[1], 3);
    EXPECT_EQ(port_vectors[1], 0x0B);
    port_set_config(1, 0, 9, 0x71);
    EXPECT_EQ(port_bases[1], 0x2A0);
    EXPECT_EQ(port_irqs[1], 9);
    EXPECT_EQ(port_vectors[1], 0x71);
    port_set_config(8, 0x100, 3, 0x0B);
    EXPECT_EQ(comm_status, kBadArgument);
    // A refused call changes nothing at all: the address 0x100 would be acceptable, but IRQ 16 is
    // not, so COM1 keeps both its base and its IRQ.
    port_set_config(0, 0x100, 16, 0x0B);
    EXPECT_EQ(comm_status, kBadArgument);
    EXPECT_EQ(port_bases[0], 0x3F8);
    EXPECT_EQ(port_irqs[0], 4);
}

TEST(IrqVector, FollowsTheTwoControllers) {
    // IRQs 2 to 7 map to 0x08 + IRQ, so 7 gives 0x0F. IRQs 8 to 15 map to 0x70 + IRQ - 8, so 15
    // gives 0x77. Numbers 0, 1 and 16 give 0, meaning no usable vector.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {
        {2, 0x0A}, {3, 0x0B}, {7, 0x0F}, {8, 0x70}, {15, 0x77}, {0, 0}, {1, 0}, {16, 0}};
    for (auto [irq, vector] : cases) EXPECT_EQ(irq_vector(irq), vector) << int{irq};
}

// ---- close -------------------------------------------------------------------------------

TEST_F(UartDriverTest, CloseRestoresTheUartTheFifoAndTheVector) {
    struct Case {
        const char* name;
        std::uint16_t options;
        bool fifo_found_on;
        std::uint8_t mcr_after;
        bool line_restored;
    };
    // The modem control left behind depends on two options. Restoring gives 0x01, the DTR found at
    // open. Dropping the lines gives 0x00 and wins over restoring. With neither, DTR and RTS stay
    // as the program set them, 0x03. OUT2, added by the open, is gone in every case.
    const Case cases[] = {
        {"restore", kDefaultOptions & ~kOptDropModemLines, false, 0x01, true},
        {"restore, FIFO found on", kDefaultOptions & ~kOptDropModemLines, true, 0x01, true},
        {"restore and hang up", kDefaultOptions, false, 0x00, true},
        {"vector only", 0x0000, false, 0x03, false},
        {"vector only and hang up", kOptDropModemLines, true, 0x00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        com1_ = &add_uart(0x3F8, 4);
        set_divisor(0x3F8, 0x30, 0x1A);
        set_reg(0x3F8, uart::kModemControl, uart::kMcrDtr);
        set_reg(0x3F8, uart::kScratch, 0x5A);
        uart_set_fifo(0x3F8, c.fifo_found_on, 4);
        pc::set_vector(0x0C, sentinel_handler);

        PortHandle h = open_com1();
        // From here each setting is moved away from what the open found, so a restored value
        // cannot be a leftover: another rate and format, the FIFO switched the other way, and both
        // modem lines raised.
        port_set_line(h, 19200, kParityNone, 8, 2);
        uart_set_fifo(0x3F8, !c.fifo_found_on, 14);
        port_set_dtr(h, true);
        port_set_rts(h, true);
        h->options = c.options;
        port_close(h);

        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(pc::get_vector(0x0C), sentinel_handler);
        EXPECT_EQ(reg(0x3F8, uart::kModemControl), c.mcr_after);
        // The chip's interrupts must be off whatever the options say, because the handler and the
        // record it works on are gone after the close.
        EXPECT_EQ(reg(0x3F8, uart::kInterruptEnable), 0);
        EXPECT_EQ(reg(0x3F8, uart::kScratch), 0x5A);
        if (c.line_restored) {
            EXPECT_EQ(divisor_of(0x3F8), 0x30);
            EXPECT_EQ(reg(0x3F8, uart::kLineControl), 0x1A);
            EXPECT_EQ(uart_fifo_enabled(0x3F8), c.fifo_found_on);
        } else {
            // Without the restore option the program's own settings remain: 115200 / 19200 = 6,
            // and 0x07 is 8 data bits (0x03) with two stop bits (0x04).
            EXPECT_EQ(divisor_of(0x3F8), 6);
            EXPECT_EQ(reg(0x3F8, uart::kLineControl), 0x07);
        }
        EXPECT_NE(pc::pic::mask_register(false) & 0x10, 0);
        EXPECT_EQ(blocks_in_use(), 0);
        EXPECT_EQ(open_ports[1], nullptr);
        EXPECT_FALSE(interrupt_slot_used(1));
        TearDown();
        com1_ = nullptr;
    }
}

TEST_F(UartDriverTest, OpenConfiguredSetsTheLineAndTheModemLines) {
    add_uart(0x3F8, 4);
    PortHandle h = nullptr;
    port_open_configured(h, 0, 57600, kParityOdd, 7, 2, 100, 100, 0x0057 | kOptSecondaryPic);
    ASSERT_EQ(comm_status, kOk);
    EXPECT_EQ(divisor_of(0x3F8), 2);
    // The three parts are odd parity, 7 data bits and two stop bits. The divisor above is 115200 /
    // 57600 = 2.
    EXPECT_EQ(reg(0x3F8, uart::kLineControl), 0x08 | 0x02 | 0x04);
    EXPECT_EQ(h->options, 0x0057);  // the driver's own bit is not taken from the caller
    EXPECT_EQ(h->modem_control, uart::kMcrOut2 | uart::kMcrDtr | uart::kMcrRts);
    port_close(h);

    // The options differ from the first call by 0x40 alone. With that bit DTR and RTS are raised
    // at open; without it they are low and just OUT2 is set.
    port_open_configured(h, 0, 9600, kParityNone, 8, 1, 100, 100, 0x0017);
    ASSERT_EQ(comm_status, kOk);
    EXPECT_EQ(h->modem_control, uart::kMcrOut2);
    port_close(h);

    pc::set_vector(0x0C, sentinel_handler);
    // The rate is above the limit of 115200, so the call fails although a UART is there. Nothing
    // of the attempt may remain: the vector, the blocks, the table entry and the interrupt slot
    // are all checked.
    port_open_configured(h, 0, 300000, kParityNone, 8, 1, 100, 100, 0x0057);
    EXPECT_EQ(comm_status, kReported + kBadRate);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(pc::get_vector(0x0C), sentinel_handler);
    EXPECT_EQ(blocks_in_use(), 0);
    EXPECT_EQ(open_ports[1], nullptr);
    EXPECT_FALSE(interrupt_slot_used(1));
}

// ---- classification and the FIFO ----------------------------------------------------------

TEST_F(UartDriverTest, ClassifyTellsTheTypeAndLeavesTheFifoAsFound) {
    struct Case {
        Type type;
        bool fifo_on;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {Type::i8250B, false, kUart8250B},
        {Type::i16450, false, kUart16450},
        {Type::i16550A, false, kUart16550A},
        {Type::i16550A, true, kUart16550A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << uart_type_name(c.expected) << " fifo " << c.fifo_on);
        Com& com = add_uart(0x3F8, 4, c.type);
        set_reg(0x3F8, uart::kScratch, 0x33);
        if (c.fifo_on) uart_set_fifo(0x3F8, true, 8);
        // Classifying is repeated with and without the probe argument, and neither may change the
        // FIFO. Switching it on or off would lose received bytes that are still waiting in it.
        for (bool probe : {false, true}) {
            EXPECT_EQ(uart_classify(0x3F8, probe), c.expected);
            EXPECT_EQ(com.uart->fifo_enabled(), c.fifo_on);
            EXPECT_EQ(uart_fifo_enabled(0x3F8), c.fifo_on);
            // The 8250B has no scratch register, so there is no value to compare for it.
            if (c.type != Type::i8250B) {
                EXPECT_EQ(reg(0x3F8, uart::kScratch), 0x33);
            }
        }
    }
    EXPECT_EQ(uart_classify(0x2F8, true), kUartAbsent);
    StuckIerDevice stuck(0x2F8);
    EXPECT_EQ(uart_classify(0x2F8, true), kUartAbsent);
}

TEST_F(UartDriverTest, PresenceLooksAtTheBitsAUartReadsAsZero) {
    struct Case {
        std::uint8_t ier, iir, mcr;
        bool present;
    };
    // The rows that fail have a bit set which the chip reads as zero: 0x10 or 0x80 in interrupt
    // enable, 0x10 or 0x20 in interrupt identification, 0x20 or 0x80 in modem control. The second
    // row shows the largest values still accepted, such as 0xC1, where the top bits report an
    // active FIFO.
    const Case cases[] = {
        {0x00, 0x01, 0x00, true},  {0x0F, 0xC1, 0x1F, true},  {0x10, 0x01, 0x00, false},
        {0x80, 0x01, 0x00, false}, {0x00, 0x21, 0x00, false}, {0x00, 0x11, 0x00, false},
        {0x00, 0x01, 0x20, false}, {0x00, 0x01, 0x80, false}, {0xFF, 0xFF, 0xFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int{c.ier} << " " << int{c.iir} << " " << int{c.mcr});
        // Positions 1, 2 and 4 of the array are interrupt enable, interrupt identification and
        // modem control. The device unmaps itself at the end of each pass, which leaves the
        // address empty for the check after the loop.
        FixedRegisters device(0x2F8, {0, c.ier, c.iir, 0, c.mcr, 0, 0, 0});
        EXPECT_EQ(uart_present(0x2F8), c.present);
        // Writing 0 does not clear an enable register that reads back non-zero.
        EXPECT_EQ(uart_ier_test(0x2F8), c.ier == 0);
    }
    EXPECT_FALSE(uart_present(0x2F8));  // nothing on the bus reads FFh
}

TEST_F(UartDriverTest, SetFifoPicksTheTriggerLevel) {
    Com& c = add_uart(0x3F8, 4);
    // Level 8: eight bytes raise the receive interrupt, seven do not.
    const std::pair<std::uint8_t, std::size_t> cases[] = {{0, 1}, {3, 1},  {4, 4},   {7, 4},
                                                          {8, 8}, {13, 8}, {14, 14}, {200, 14}};
    for (auto [level, trigger] : cases) {
        SCOPED_TRACE(int{level});
        uart_set_fifo(0x3F8, true, level);
        EXPECT_TRUE(uart_fifo_enabled(0x3F8));
        set_reg(0x3F8, uart::kInterruptEnable, 0x01);
        // One byte less than the trigger level goes in first, which is no byte at all for level 1.
        // The single byte sent afterwards must then raise the receive interrupt by itself.
        c.line->inject(std::string(trigger - 1, 'x'));
        settle(8);
        reg(0x3F8, uart::kLineStatus);
        if (trigger > 1) {
            // Below the trigger level only the time-out can report the data.
            EXPECT_NE(reg(0x3F8, uart::kInterruptId) & 0x0F, uart::kIirReceivedData);
        }
        c.line->inject("y");
        settle(8);
        EXPECT_EQ(reg(0x3F8, uart::kInterruptId) & 0x0F, uart::kIirReceivedData);
        while (reg(0x3F8, uart::kLineStatus) & uart::kLsrDataReady) reg(0x3F8, 0);
        // The loop above emptied the FIFO, and the interrupt is turned off here, so the next level
        // starts with no bytes and no pending interrupt.
        set_reg(0x3F8, uart::kInterruptEnable, 0);
    }
    uart_set_fifo(0x3F8, false, 8);
    EXPECT_FALSE(uart_fifo_enabled(0x3F8));
}

TEST_F(UartDriverTest, SaveAndRestoreStateCoverRegistersFifoAndVector) {
    add_uart(0x3F8, 4);
    set_divisor(0x3F8, 0x0180, 0x03);
    set_reg(0x3F8, uart::kModemControl, 0x0B);
    uart_set_fifo(0x3F8, true, 14);
    pc::set_vector(0x0C, sentinel_handler);
    UartState s;
    uart_save_state(0x3F8, s);
    EXPECT_EQ(s.modem_control, 0x0B);
    EXPECT_EQ(s.line_control, 0x03);
    // The divisor is saved as two halves: 0x0180 gives 0x80 low and 0x01 high. The top two bits of
    // the interrupt identification record that the FIFO was on.
    EXPECT_EQ(s.divisor_low, 0x80);
    EXPECT_EQ(s.divisor_high, 0x01);
    EXPECT_EQ(s.interrupt_id & 0xC0, 0xC0);
    EXPECT_EQ(s.old_vector, sentinel_handler);

    set_divisor(0x3F8, 1, 0x1F);
    set_reg(0x3F8, uart::kModemControl, 0);
    uart_set_fifo(0x3F8, false, 0);
    pc::set_vector(0x0C, other_sentinel);
    // Restoring goes by address: each COM number configured at this base gets the saved handler
    // back in its vector. Both 0x0C and 0x0D must therefore end up with the sentinel, though they
    // held another handler just before.
    port_set_config(2, 0x3F8, 5, 0x0D);  // a second COM number on the same address
    pc::set_vector(port_vectors[2], other_sentinel);
    uart_restore_state(0x3F8, s);
    EXPECT_EQ(divisor_of(0x3F8), 0x0180);
    EXPECT_EQ(reg(0x3F8, uart::kLineControl), 0x03);
    EXPECT_EQ(reg(0x3F8, uart::kModemControl), 0x0B);
    EXPECT_TRUE(uart_fifo_enabled(0x3F8));
    EXPECT_EQ(pc::get_vector(0x0C), sentinel_handler);
    EXPECT_EQ(pc::get_vector(port_vectors[2]), sentinel_handler);
}

// ---- line settings -------------------------------------------------------------------------

TEST_F(UartDriverTest, GetLineFromTheUartDecodesDivisorAndLineControl) {
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        std::int32_t baud;
        std::uint8_t parity, data_bits, stop_bits;
    };
    // The rate is 115200 / divisor, so 384 gives 300 and 1047 gives 110 with the fraction dropped;
    // divisor 0 is read as 115200. Parity counts only when 0x08 is set: 0x13 and 0x25 carry other
    // parity bits without it and decode as none.
    const Case cases[] = {
        {0, 0x03, 115200, kParityNone, 8, 1}, {12, 0x03, 9600, kParityNone, 8, 1},
        {1, 0x0B, 115200, kParityOdd, 8, 1},  {0x180, 0x1A, 300, kParityEven, 7, 1},
        {6, 0x2B, 19200, kParityMark, 8, 1},  {3, 0x3B, 38400, kParitySpace, 8, 1},
        {12, 0x07, 9600, kParityNone, 8, 2},  {12, 0x00, 9600, kParityNone, 5, 1},
        {12, 0x13, 9600, kParityNone, 8, 1},  {12, 0x25, 9600, kParityNone, 6, 2},
        {1047, 0x03, 110, kParityNone, 8, 1},
    };
    PortHandle h = open_com1(100, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.divisor << " " << std::hex << int{c.lcr});
        set_divisor(0x3F8, c.divisor, c.lcr);
        std::int32_t baud = 0;
        std::uint8_t parity = 9, data = 0, stop = 0;
        port_get_line(h, baud, parity, data, stop, true);
        EXPECT_EQ(baud, c.baud);
        EXPECT_EQ(parity, c.parity);
        EXPECT_EQ(data, c.data_bits);
        EXPECT_EQ(stop, c.stop_bits);
        EXPECT_EQ(h->baud, c.baud);
        EXPECT_EQ(reg(0x3F8, uart::kLineControl), c.lcr);
    }
    // From the record: what was stored, whatever the UART now holds.
    set_divisor(0x3F8, 12, 0x03);
    std::int32_t baud = 0;
    std::uint8_t parity, data, stop;
    port_get_line(h, baud, parity, data, stop, false);
    // The last row left 110 in the record. The UART now holds divisor 12, which is 9600, so an
    // answer of 110 shows that the chip was not read.
    EXPECT_EQ(baud, 110);
}

TEST_F(UartDriverTest, SetLineProgramsDivisorAndFormat) {
    struct Case {
        std::int32_t baud;
        std::uint8_t parity, data_bits, stop_bits;
        std::uint16_t status;
        std::uint16_t divisor;
        std::uint8_t lcr;
    };
    // The rows build on one another: a refused row expects the divisor 48 and line control 0x02
    // left by the last accepted one, so their order matters. The edges of the rate range are 110
    // and 115200. The value 0x3F is made of space parity 0x38, two stop bits 0x04 and 8 data bits
    // 0x03.
    const Case cases[] = {
        {9600, kParityNone, 8, 1, kOk, 12, 0x03},
        {115200, kParityEven, 7, 1, kOk, 1, 0x1A},
        {110, kParityOdd, 5, 2, kOk, 1047, 0x0C},
        {2400, kParityMark, 6, 1, kOk, 48, 0x29},
        {2400, kParitySpace, 8, 2, kOk, 48, 0x3F},
        {0, kParityNone, 7, 1, kOk, 48, 0x02},  // 0 keeps the rate
        {109, kParityNone, 8, 1, kReported + kBadRate, 48, 0x02},
        {115201, kParityNone, 8, 1, kReported + kBadRate, 48, 0x02},
        {-9600, kParityNone, 8, 1, kReported + kBadRate, 48, 0x02},
        {9600, 5, 8, 1, kReported + kBadArgument, 48, 0x02},
        {9600, kParityNone, 9, 1, kReported + kBadArgument, 48, 0x02},
        {9600, kParityNone, 4, 1, kReported + kBadArgument, 48, 0x02},
        {9600, kParityNone, 8, 3, kReported + kBadArgument, 48, 0x02},
    };
    PortHandle h = open_com1(100, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.baud << " " << int{c.parity} << int{c.data_bits} << int{c.stop_bits});
        port_set_line(h, c.baud, c.parity, c.data_bits, c.stop_bits);
        EXPECT_EQ(comm_status, c.status);
        EXPECT_EQ(divisor_of(0x3F8), c.divisor);
        EXPECT_EQ(reg(0x3F8, uart::kLineControl), c.lcr);
        EXPECT_EQ(line1().divisor(), c.divisor);
        if (c.status == kOk) {
            EXPECT_EQ(h->line_control, c.lcr);
            EXPECT_EQ(h->data_bits, c.data_bits);
        }
    }
    // The row with rate 0 kept 2400, and the refused rates and formats after it must not have
    // reached the record.
    EXPECT_EQ(h->baud, 2400);
}

// ---- receiving -------------------------------------------------------------------------------

TEST_F(UartDriverTest, LineErrorsAndOverflowAreReportedOneAtATimeOverrunFirst) {
    struct Byte {
        char c;
        std::uint8_t flags;
    };
    struct Case {
        const char* name;
        std::vector<Byte> bytes;
        std::vector<std::uint16_t> codes;  // of successive port_get_char calls
    };
    namespace ln = pc::line;
    const std::uint16_t ovr = kReported + kOverrun, par = kReported + kParityError,
                        fra = kReported + kFramingError, full = kReported + kBufferFull;
    const std::vector<Byte> twelve = {{'a', 0}, {'b', 0}, {'c', 0}, {'d', 0}, {'e', 0}, {'f', 0},
                                      {'g', 0}, {'h', 0}, {'i', 0}, {'j', 0}, {'k', 0}, {'l', 0}};
    std::vector<Byte> twelve_parity = twelve;
    twelve_parity[0].flags = ln::kParity;
    // One read reports one code, in the order overrun, parity, framing. Errors of the same kind of
    // report that rank lower are dropped, not saved for the next read, so "all three" is followed
    // by success. A lost byte is counted separately, which is why a full buffer is still reported
    // on the read after a parity error.
    const Case cases[] = {
        {"clean", {{'a', 0}, {'b', 0}}, {kOk, kOk}},
        {"all three", {{'a', ln::kOverrun | ln::kParity | ln::kFraming}, {'b', 0}}, {ovr, kOk}},
        {"parity and framing", {{'a', ln::kParity | ln::kFraming}, {'b', 0}}, {par, kOk}},
        {"framing", {{'a', ln::kFraming}, {'b', 0}}, {fra, kOk}},
        {"overflow", twelve, {full, kOk, kOk}},
        {"line error before overflow", twelve_parity, {par, full, kOk}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PortHandle h = open_com1(10, 10);
        for (const Byte& b : c.bytes) line1().inject_byte(static_cast<std::uint8_t>(b.c), b.flags);
        settle();
        ASSERT_EQ(h->in_count, std::min<std::size_t>(c.bytes.size(), 10));
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            std::uint8_t byte = 0;
            port_get_char(h, byte);
            // An error code does not mean a missing byte: the byte is delivered in its place along
            // with the code.
            EXPECT_EQ(byte, static_cast<std::uint8_t>(c.bytes[i].c)) << i;
            EXPECT_EQ(comm_status, c.codes[i]) << i;
        }
        EXPECT_EQ(h->overflow_count, 0);
        EXPECT_EQ(h->line_status & uart::kLsrErrors, 0);
        TearDown();
        com1_ = nullptr;
    }
}

TEST_F(UartDriverTest, ErrorReadByTheTransmitWaitIsStillReported) {
    PortHandle h = open_com1(100, 100);
    {
        // The error reaches the UART while the handler cannot run, and the
        // next byte sent reads the line status first.
        pc::InterruptsDisabled guard;
        line1().inject_byte('p', pc::line::kParity);
        settle();
        port_put_char(h, 'x');
    }
    // The guard has ended, so the handler can run now. Sending 'x' already read the line status,
    // and that read clears the error in the chip. The parity error survives only if the driver
    // stored it in the record at that moment.
    settle();
    std::uint8_t b = 0;
    port_get_char(h, b);
    EXPECT_EQ(b, 'p');
    EXPECT_EQ(comm_status, kReported + kParityError);
    EXPECT_EQ(line1().sent(), "x");
}

TEST_F(UartDriverTest, FullReceiveBufferCountsTheLostBytesAndKeepsTheOldest) {
    PortHandle h = open_com1(10, 10);
    // Twenty bytes arrive for a ring of ten: the first ten are kept, and the rest are dropped and
    // counted.
    line1().inject("0123456789ABCDEFGHIJ");
    settle();
    EXPECT_EQ(h->in_count, 10);
    EXPECT_EQ(h->overflow_count, 10);
    std::string got;
    std::vector<std::uint16_t> codes;
    for (int i = 0; i < 10; ++i) {
        std::uint8_t b;
        port_get_char(h, b);
        got += static_cast<char>(b);
        codes.push_back(comm_status);
    }
    EXPECT_EQ(got, "0123456789");
    // The whole loss is reported once, on the first read, which also sets the counter back to 0.
    // The other nine reads succeed.
    EXPECT_EQ(codes[0], kReported + kBufferFull);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kOk), 9);
    EXPECT_EQ(h->overflow_count, 0);
    // The ring wraps cleanly after the loss.
    line1().inject("xyz");
    settle();
    std::uint8_t b;
    port_get_char(h, b);
    EXPECT_EQ(b, 'x');
    EXPECT_EQ(comm_status, kOk);
}

TEST_F(UartDriverTest, BreakIsNoted) {
    PortHandle h = open_com1(100, 100);
    line1().inject_break();
    settle();
    EXPECT_TRUE(h->break_received);
    EXPECT_NE(h->line_status & uart::kLsrBreak, 0);
}

TEST_F(UartDriverTest, EmptyBufferAndPeekIndexes) {
    PortHandle h = open_com1(10, 10);
    std::uint8_t b = 0;
    port_get_char(h, b);
    // An empty ring gives the byte 0xFF, which could also be real data, so the status is what
    // tells them apart. The code comes here without kReported, although plain_codes was not set.
    EXPECT_EQ(b, 0xFF);
    EXPECT_EQ(comm_status, kBufferEmpty);

    // Make the waiting bytes wrap around the end of the ring.
    line1().inject("12345678");
    settle();
    for (int i = 0; i < 8; ++i) port_get_char(h, b);
    // Eight bytes in and out have moved the ring's position to 8 of 10, so 'a' and 'b' fill the
    // last two places and 'c' to 'f' start again at the front.
    line1().inject("abcdef");
    settle();
    ASSERT_EQ(h->in_count, 6);
    struct Case {
        std::uint16_t index;
        std::uint8_t byte;
        std::uint16_t status;
    };
    // Peek indexes count from 1, and index 3 is the first byte beyond the wrap. Index 7 is past
    // the six waiting bytes and gives 0xFF. Index 0 is refused and leaves the caller's byte at the
    // 0 set before the call.
    const Case cases[] = {{1, 'a', kOk},           {2, 'b', kOk},
                          {3, 'c', kOk},           {6, 'f', kOk},
                          {7, 0xFF, kBufferEmpty}, {0, 0x00, kReported + kBadArgument}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        b = 0;
        port_peek_char(h, b, c.index);
        EXPECT_EQ(b, c.byte);
        EXPECT_EQ(comm_status, c.status);
    }
    // Peeking takes nothing out, so all six bytes still wait.
    EXPECT_EQ(h->in_count, 6);
}

TEST_F(UartDriverTest, RtsDropsWhileFourThousandWaitAndRisesAt499) {
    PortHandle h = open_com1(5000, 5000);
    port_set_hardware_flow(h, true, 4000, 500, kFlowRxRts | kFlowTxCts);
    ASSERT_EQ(comm_status, kOk);
    EXPECT_TRUE(line1().rts());  // enabling changes no line
    line1().inject(std::string(4000, 'r'));
    settle(20000);
    // The stop level has to be exceeded: with exactly 4000 bytes waiting RTS stays up, and byte
    // 4001 drops it.
    ASSERT_EQ(h->in_count, 4000);
    EXPECT_TRUE(line1().rts());
    EXPECT_FALSE(h->rx_held);
    line1().inject("s");
    settle();
    EXPECT_EQ(h->in_count, 4001);
    EXPECT_FALSE(line1().rts());
    EXPECT_TRUE(h->rx_held);
    EXPECT_EQ(port_flow_state(h), 3);

    std::uint8_t b;
    while (h->in_count > 500) port_get_char(h, b);
    // The resume level works the same way in reverse. At 500 the sender is still held, and the
    // read that leaves 499 raises RTS. The gap between the two levels keeps the line from
    // switching with every byte.
    EXPECT_FALSE(line1().rts());
    port_get_char(h, b);
    EXPECT_EQ(h->in_count, 499);
    EXPECT_TRUE(line1().rts());
    EXPECT_FALSE(h->rx_held);
    // The flow state is 1 when flow control is on and nobody is held, 2 while our sending is held
    // and 3 while the caller is held.
    EXPECT_EQ(port_flow_state(h), 1);
}

TEST_F(UartDriverTest, FlushingTheReceiverReleasesTheSender) {
    PortHandle h = open_com1(100, 100);
    port_set_hardware_flow(h, true, 20, 10, kFlowRxRts | kFlowRxDtr);
    line1().inject(std::string(30, 'q'));
    settle();
    EXPECT_TRUE(h->rx_held);
    EXPECT_FALSE(line1().rts());
    // Raising the lines is normally the work of a read that brings the count below the resume
    // level. After a flush there is nothing left to read, so the flush must do it itself or the
    // sender would wait for good.
    port_flush_input(h);
    EXPECT_EQ(h->in_count, 0);
    EXPECT_FALSE(h->rx_held);
    EXPECT_TRUE(line1().rts());
    EXPECT_TRUE(line1().dtr());
}

// ---- sending -----------------------------------------------------------------------------------

TEST_F(UartDriverTest, CtsLowHoldsTheQueueAndItsReturnResumesSending) {
    PortHandle h = open_com1(100, 100);
    port_enable_hardware_flow(h, 80, 20, kFlowRxRts | kFlowTxCts);
    line1().force_cts(false);
    settle();
    for (char c : std::string("hello")) port_put_char(h, static_cast<std::uint8_t>(c));
    settle();
    EXPECT_EQ(line1().sent(), "");
    EXPECT_EQ(h->out_count, 5);
    // Bytes are accepted into the ring while CTS is low; they are just not passed to the chip. The
    // return of CTS is what starts them moving, without another write.
    EXPECT_TRUE(h->tx_held);
    EXPECT_EQ(port_flow_state(h), 2);

    line1().force_cts(std::nullopt);
    settle();
    EXPECT_EQ(line1().sent(), "hello");
    EXPECT_EQ(h->out_count, 0);
    EXPECT_FALSE(h->tx_held);
    EXPECT_TRUE(h->transmitter_idle);
    // Once the ring is empty the transmit interrupt is switched off again, so the enable register
    // is back to the value it had after opening.
    EXPECT_FALSE(h->thre_armed);
    EXPECT_EQ(reg(0x3F8, uart::kInterruptEnable), uart::kIerActive);
}

TEST_F(UartDriverTest, SendingWhileNotReadyIsWaitedOutSoAStalledCallerLosesNothing) {
    PortHandle h = open_com1(5000, 5000);
    port_enable_hardware_flow(h, 4000, 500, kFlowRxRts | kFlowTxCts);
    std::string payload;
    // Since 7 and 26 share no factor, the pattern passes through all 26 letters before it repeats,
    // so a lost, doubled or swapped byte shows up in the final comparison.
    for (int i = 0; i < 300000; ++i) payload += static_cast<char>('a' + (i * 7) % 26);
    line1().stall(true);
    bool held_seen = false;
    for (char c : payload) {
        int waits = 0;
        while (!port_transmit_ready(h)) {
            pc::service();
            // The line stays stalled until the ring is full and a thousand waits have passed.
            // Whether the driver was holding its output is noted just before the stall is lifted,
            // since the flag clears soon after.
            if (++waits == 1000) {
                held_seen = held_seen || h->tx_held;
                line1().stall(false);
            }
            ASSERT_LT(waits, 200000) << "sending never resumed";
        }
        port_put_char(h, static_cast<std::uint8_t>(c));
        ASSERT_EQ(comm_status, kOk);
    }
    for (int i = 0; i < 100000 && h->out_count != 0; ++i) pc::service();
    settle();
    EXPECT_TRUE(held_seen);
    EXPECT_EQ(h->out_count, 0);
    EXPECT_EQ(line1().sent().size(), payload.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing both strings of 300000 bytes.
    EXPECT_TRUE(line1().sent() == payload);
}

TEST_F(UartDriverTest, FullRingRefusesTheByteAndUnbufferedWritesGoStraightOut) {
    PortHandle h = open_com1(10, 10);
    port_enable_hardware_flow(h, 10, 10, kFlowTxCts);
    line1().force_cts(false);
    settle();
    for (int i = 0; i < 10; ++i) port_put_char(h, static_cast<std::uint8_t>('0' + i));
    // Ten bytes fill the ring, so the port reports that it is not ready. Writing anyway is refused
    // with an error, and the 'X' must not replace a queued byte.
    EXPECT_FALSE(port_transmit_ready(h));
    port_put_char(h, 'X');
    EXPECT_EQ(comm_status, kReported + kBufferFull);
    line1().force_cts(std::nullopt);
    settle();
    EXPECT_EQ(line1().take_sent(), "0123456789");

    // With buffering off the byte goes to the chip without entering the ring, and readiness no
    // longer depends on free ring space.
    h->char_buffered = false;
    EXPECT_TRUE(port_transmit_ready(h));
    port_put_char(h, 'U');
    EXPECT_EQ(comm_status, kOk);
    settle();
    EXPECT_EQ(line1().sent(), "U");
}

TEST_F(UartDriverTest, SendBreakPutsTheLineControlBack) {
    PortHandle h = open_com1(100, 100);
    std::uint8_t lcr = reg(0x3F8, uart::kLineControl);
    port_send_break(h);
    EXPECT_EQ(comm_status, kOk);
    settle();
    EXPECT_EQ(line1().breaks_sent(), 1);
    EXPECT_FALSE(line1().break_on());
    // The break is a bit in line control. Left set, it would hold the line in a permanent break,
    // and a careless write-back could change the data format.
    EXPECT_EQ(reg(0x3F8, uart::kLineControl), lcr);
}

// ---- flow-control settings -------------------------------------------------------------------

TEST_F(UartDriverTest, HardwareFlowOptionsMapToMasksAndLevels) {
    struct Case {
        std::uint16_t options;
        std::uint8_t tx_mask, tx_levels, rx_mask, rx_levels;
    };
    // The low four bits choose lines: 0x08 and 0x04 give transmit masks 0x10 and 0x20, and 0x02
    // and 0x01 give the same receive masks. The bit four places higher clears the level for its
    // line, so 0x88 watches mask 0x10 with level 0. High bits without their low partner, as in
    // 0x50, choose nothing.
    const Case cases[] = {
        {0x0A, 0x10, 0x10, 0x02, 0x02}, {0x05, 0x20, 0x20, 0x01, 0x01},
        {0x0F, 0x30, 0x30, 0x03, 0x03}, {0xFF, 0x30, 0x00, 0x03, 0x00},
        {0x88, 0x10, 0x00, 0x00, 0x00}, {0x22, 0x00, 0x00, 0x02, 0x00},
        {0x50, 0x00, 0x00, 0x00, 0x00},
    };
    PortHandle h = open_com1(5000, 5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        port_set_hardware_flow(h, true, 4000, 500, c.options);
        EXPECT_EQ(comm_status, kOk);
        EXPECT_EQ(h->tx_flow_mask, c.tx_mask);
        EXPECT_EQ(h->tx_flow_levels, c.tx_levels);
        EXPECT_EQ(h->rx_flow_mask, c.rx_mask);
        EXPECT_EQ(h->rx_flow_levels, c.rx_levels);
    }
    port_set_hardware_flow(h, false, 0, 0, 0);
    EXPECT_EQ(h->tx_flow_mask, 0);
    EXPECT_EQ(h->rx_flow_mask, 0);
    EXPECT_EQ(port_flow_state(h), 0);
}

TEST_F(UartDriverTest, BadFlowLevelsAreRefusedAndChangeNothing) {
    struct Case {
        std::uint16_t stop, resume, options, status;
    };
    // Both levels must be at least 10, the stop level may not exceed the 5000-byte buffer, and the
    // resume level may not exceed the stop level. Equal levels are allowed. Options of 0 are
    // refused because they name no line to use.
    const Case cases[] = {
        {5001, 500, 0x0A, kReported + kBadSize},
        {4000, 4001, 0x0A, kReported + kBadSize},
        {4000, 9, 0x0A, kReported + kBadSize},
        {9, 9, 0x0A, kReported + kBadSize},
        {4000, 500, 0x00, kReported + kBadArgument},
        {5000, 10, 0x0A, kOk},
        {10, 10, 0x0A, kOk},
    };
    PortHandle h = open_com1(5000, 5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stop << "/" << c.resume << "/" << c.options);
        // Known good settings go in first, so a refused call can be checked for leaving all of
        // them in place, levels and masks alike.
        port_set_hardware_flow(h, true, 3000, 300, 0x05);
        port_set_hardware_flow(h, true, c.stop, c.resume, c.options);
        EXPECT_EQ(comm_status, c.status);
        if (c.status != kOk) {
            EXPECT_EQ(h->flow_stop_level, 3000);
            EXPECT_EQ(h->flow_resume_level, 300);
            EXPECT_EQ(h->tx_flow_mask, 0x20);
            EXPECT_EQ(h->rx_flow_mask, 0x01);
        } else {
            EXPECT_EQ(h->flow_stop_level, c.stop);
            EXPECT_EQ(h->flow_resume_level, c.resume);
        }
    }
}

// ---- modem lines ------------------------------------------------------------------------------

TEST_F(UartDriverTest, CarrierAndTheStickyChangeFlags) {
    PortHandle h = open_com1(100, 100);
    EXPECT_TRUE(port_carrier_detect(h));
    line1().set_carrier(false);
    settle();
    EXPECT_FALSE(port_carrier_detect(h));
    line1().set_carrier(true);
    settle();
    // The change flag stays until asked for, and only the kept bits survive.
    EXPECT_NE(port_get_modem_status(h, uart::kMsrDcd) & uart::kMsrDeltaDcd, 0);
    // Asking for carrier alone clears the change flags and stores just the requested level bit, so
    // CTS and DSR disappear from the record until the status is read again.
    EXPECT_EQ(h->modem_status, uart::kMsrDcd);
    EXPECT_EQ(port_get_modem_status(h, 0xFF) & uart::kMsrStickyDeltas, 0);
}

TEST_F(UartDriverTest, ModemControlKeepsOut2AndReadsTheRegisterBack) {
    PortHandle h = open_com1(100, 100);
    port_set_modem_control(h, false, true);
    EXPECT_EQ(comm_status, kOk);
    // On a PC, OUT2 connects the chip's interrupt to the bus. Losing it while changing DTR or RTS
    // would silently stop reception.
    EXPECT_EQ(h->modem_control, uart::kMcrOut2 | uart::kMcrRts);
    EXPECT_FALSE(line1().dtr());
    EXPECT_TRUE(line1().rts());
    bool dtr = false, rts = true;
    // The register is changed behind the driver's back, so the record is out of date. Reading the
    // lines must take the chip's value and refresh the record, because the calls below change one
    // line and keep the other from that record.
    set_reg(0x3F8, uart::kModemControl, uart::kMcrOut2 | uart::kMcrDtr);
    port_get_modem_control(h, dtr, rts);
    EXPECT_TRUE(dtr);
    EXPECT_FALSE(rts);
    EXPECT_EQ(h->modem_control, uart::kMcrOut2 | uart::kMcrDtr);
    port_set_rts(h, true);
    EXPECT_EQ(h->modem_control, uart::kMcrOut2 | uart::kMcrDtr | uart::kMcrRts);
    port_set_dtr(h, false);
    EXPECT_EQ(h->modem_control, uart::kMcrOut2 | uart::kMcrRts);
}

}  // namespace
}  // namespace kvl::test
