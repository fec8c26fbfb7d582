// A test machine with the 8259 pair, UARTs on memory lines, and the serial
// layer initialised as at start-up.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/memory.h"
#include "comm/port.h"
#include "comm/uart_driver.h"
#include "pc/dos.h"
#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "support/test_machine.h"

namespace kvl::test {

// Lets the machine pump its devices and deliver interrupts.
inline void settle(int service_points = 512) {
    for (int i = 0; i < service_points; ++i) pc::service(false);
}

// A model byte and the system configuration answer of INT 15h AH=C0h.
struct MachineKind {
    std::uint8_t model_byte;
    bool has_config;  // the service answers with a table
    bool carry;
    std::uint8_t config_model;
    std::uint8_t config_byte3;
};
constexpr MachineKind kAtMachine = {0xFC, true, false, 0xFC, 0x01};
constexpr MachineKind kPs2Machine = {0xFC, true, false, 0xF8, 0x00};

inline MachineKind& machine_kind() {
    static MachineKind kind = kAtMachine;
    return kind;
}

constexpr std::uint16_t kConfigSegment = 0xE000;
constexpr std::uint16_t kConfigOffset = 0x0100;

inline void system_configuration(pc::Registers& regs) {
    if (regs.ah() != 0xC0) return;
    const MachineKind& k = machine_kind();
    regs.carry = k.carry;
    if (!k.has_config) return;
    pc::poke16(kConfigSegment, kConfigOffset, 8);
    pc::poke8(kConfigSegment, kConfigOffset + 2, k.config_model);
    pc::poke8(kConfigSegment, kConfigOffset + 3, k.config_byte3);
    regs.es = kConfigSegment;
    regs.bx = kConfigOffset;
}

inline void set_machine_kind(const MachineKind& kind) {
    machine_kind() = kind;
    pc::poke8(pc::kRomSegment, pc::kModelByteOffset, kind.model_byte);
    pc::set_bios_service(0x15, system_configuration);
}

// A device with fixed register values that ignores writes: what a card that
// is not a UART of the family, or a stuck one, looks like.
class FixedRegisters : public pc::IoDevice {
  public:
    FixedRegisters(std::uint16_t base, std::array<std::uint8_t, 8> values)
        : base_(base), values_(values) {
        pc::map_io(base, 8, this);
    }
    ~FixedRegisters() override { pc::unmap_io(this); }
    std::uint8_t io_read(std::uint16_t port) override { return values_[port - base_]; }
    void io_write(std::uint16_t, std::uint8_t) override {}

  private:
    std::uint16_t base_;
    std::array<std::uint8_t, 8> values_;
};

// Its interrupt enable register never reads back 0.
class StuckIerDevice : public FixedRegisters {
  public:
    explicit StuckIerDevice(std::uint16_t base)
        : FixedRegisters(base, {0, 0x01, 0, 0, 0, 0, 0, 0}) {}
};

struct Com {
    std::shared_ptr<pc::line::MemoryLine> line;
    pc::uart::Uart* uart = nullptr;
};

class SerialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        coms_.clear();
        com1_ = nullptr;
        boot_machine();
        pc::pic::init();
        pc::uart::init();
        set_machine_kind(kAtMachine);
        init_port_interface();
        init_uart_driver();
        base_blocks_ = allocated_block_count();
    }

    void TearDown() override {
        pc::dos::run_exit_chain(0);
        fail_allocations_after(-1);
    }

    Com& add_uart(std::uint16_t base, int irq, pc::uart::Type type = pc::uart::Type::i16550A) {
        auto c = std::make_unique<Com>();
        c->line = std::make_shared<pc::line::MemoryLine>();
        c->uart = pc::uart::install(base, irq, c->line, type);
        coms_.push_back(std::move(c));
        return *coms_.back();
    }

    // COM1 with its UART, opened with the given buffer sizes.
    PortHandle open_com1(std::uint16_t in_size = 5000, std::uint16_t out_size = 5000) {
        if (!com1_) com1_ = &add_uart(0x3F8, 4);
        PortHandle h = nullptr;
        port_open(h, 0, in_size, out_size);
        EXPECT_EQ(comm_status, kOk);
        return h;
    }

    pc::line::MemoryLine& line1() { return *com1_->line; }

    int blocks_in_use() const { return allocated_block_count() - base_blocks_; }

    std::vector<std::unique_ptr<Com>> coms_;
    Com* com1_ = nullptr;
    int base_blocks_ = 0;
};

}  // namespace kvl::test
