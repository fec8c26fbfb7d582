// The UART driver behind the port procedure table: 8250/16450/16550-family
// UARTs through their registers and the 8259 pair, an interrupt handler per
// interrupt slot, and the port address tables.
#pragma once

#include <array>
#include <cstdint>

#include "comm/port.h"

namespace kvl {

// ---- registers, as offsets from the base address ---------------------------------

namespace uart {
constexpr std::uint16_t kData = 0;             // receive buffer / transmit holding / divisor low
constexpr std::uint16_t kInterruptEnable = 1;  // divisor high with the latch selected
constexpr std::uint16_t kInterruptId = 2;      // read
constexpr std::uint16_t kFifoControl = 2;      // write
constexpr std::uint16_t kLineControl = 3;
constexpr std::uint16_t kModemControl = 4;
constexpr std::uint16_t kLineStatus = 5;
constexpr std::uint16_t kModemStatus = 6;
constexpr std::uint16_t kScratch = 7;

constexpr std::uint8_t kLcrDivisorLatch = 0x80;
constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kLcrTwoStopBits = 0x04;

constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut2 = 0x08;

constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrParity = 0x04;
constexpr std::uint8_t kLsrFraming = 0x08;
constexpr std::uint8_t kLsrBreak = 0x10;
constexpr std::uint8_t kLsrThrEmpty = 0x20;
constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;
constexpr std::uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming;

constexpr std::uint8_t kMsrDeltaCts = 0x01;
constexpr std::uint8_t kMsrDeltaDsr = 0x02;
constexpr std::uint8_t kMsrDeltaDcd = 0x08;
constexpr std::uint8_t kMsrStickyDeltas = kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrRi = 0x40;
constexpr std::uint8_t kMsrDcd = 0x80;

constexpr std::uint8_t kIirNonePending = 0x01;
constexpr std::uint8_t kIirCauseMask = 0x06;
constexpr std::uint8_t kIirLineStatus = 0x06;
constexpr std::uint8_t kIirReceivedData = 0x04;
constexpr std::uint8_t kIirThrEmpty = 0x02;
constexpr std::uint8_t kIirModemStatus = 0x00;
constexpr std::uint8_t kIirFifoBits = 0xC0;

constexpr std::uint8_t kIerActive = 0x0D;  // received data, line status, modem status
constexpr std::uint8_t kIerAll = 0x0F;     // the same and transmitter empty

constexpr std::uint8_t kFcrEnable = 0x01;
constexpr std::uint8_t kFcrProbe = 0xC1;
constexpr std::uint8_t kScratchTestByte = 0xF0;

constexpr std::int32_t kClockRate = 115200;  // divisor = kClockRate / bit rate
constexpr std::int32_t kMinBitRate = 110;
constexpr std::int32_t kMaxBitRate = 115200;
constexpr int kTransmitterPolls = 30000;  // reading the line gives up waiting after this
}  // namespace uart

// ---- the 8259 pair ------------------------------------------------------------------

namespace pic {
constexpr std::uint16_t kPrimaryCommand = 0x20;
constexpr std::uint16_t kPrimaryMask = 0x21;
constexpr std::uint16_t kSecondaryCommand = 0xA0;
constexpr std::uint16_t kSecondaryMask = 0xA1;
constexpr std::uint8_t kEndOfInterrupt = 0x20;
constexpr std::uint8_t kCascadeBit = 0x04;  // IRQ 2 on the primary
}  // namespace pic

// ---- UART types ------------------------------------------------------------------------

constexpr std::uint8_t kUartAbsent = 0;
constexpr std::uint8_t kUart8250B = 1;
constexpr std::uint8_t kUart16450 = 2;
constexpr std::uint8_t kUart16550 = 3;
constexpr std::uint8_t kUart16550A = 4;
const char* uart_type_name(std::uint8_t type);

// ---- line settings -----------------------------------------------------------------------

constexpr std::uint8_t kParityNone = 0;
constexpr std::uint8_t kParityOdd = 1;
constexpr std::uint8_t kParityEven = 2;
constexpr std::uint8_t kParityMark = 3;
constexpr std::uint8_t kParitySpace = 4;
const char* parity_name(std::uint8_t parity);

// ---- hardware flow options -----------------------------------------------------------------

constexpr std::uint16_t kFlowRxDtr = 0x01;
constexpr std::uint16_t kFlowRxRts = 0x02;
constexpr std::uint16_t kFlowTxDsr = 0x04;
constexpr std::uint16_t kFlowTxCts = 0x08;
constexpr std::uint16_t kFlowDtrLow = 0x10;
constexpr std::uint16_t kFlowRtsLow = 0x20;
constexpr std::uint16_t kFlowDsrLow = 0x40;
constexpr std::uint16_t kFlowCtsLow = 0x80;
constexpr std::uint16_t kMinFlowLevel = 10;

// ---- port address tables -------------------------------------------------------------------

constexpr int kComPorts = 8;
constexpr int kInterruptSlots = 4;
constexpr std::uint16_t kMinBufferSize = 10;
constexpr std::uint16_t kMaxBufferSize = 65521;

constexpr std::array<std::uint16_t, kComPorts> kDefaultBases = {0x3F8,  0x2F8,  0x3E8,  0x2E8,
                                                                0x4220, 0x4228, 0x5220, 0x5228};
constexpr std::array<std::uint8_t, kComPorts> kDefaultIrqs = {4, 3, 4, 3, 3, 3, 3, 3};
constexpr std::array<std::uint8_t, kComPorts> kDefaultVectors = {0x0C, 0x0B, 0x0C, 0x0B,
                                                                 0x0B, 0x0B, 0x0B, 0x0B};

struct PortAddress {
    std::uint16_t base;
    std::uint8_t irq;
    std::uint8_t vector;
};
// COM3 and COM4 on each kind of machine.
constexpr std::array<PortAddress, 2> kPs2Com34 = {{{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}}};
constexpr std::array<PortAddress, 2> kAtCom34 = {{{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}}};

extern std::array<std::uint16_t, kComPorts> port_bases;
extern std::array<std::uint8_t, kComPorts> port_irqs;
extern std::array<std::uint8_t, kComPorts> port_vectors;

constexpr std::uint8_t kCom34AlwaysPs2 = 0;
constexpr std::uint8_t kCom34AlwaysAt = 1;
constexpr std::uint8_t kCom34ByMachine = 2;
extern std::uint8_t com34_address_choice;

// The interrupt vector an IRQ arrives on: 2..7 on 0x0A..0x0F, 8..15 on
// 0x70..0x77; 0 for any other IRQ.
std::uint8_t irq_vector(std::uint8_t irq);

// ---- UART-level operations ---------------------------------------------------------------------

std::uint8_t uart_classify(std::uint16_t base, bool probe);
bool uart_fifo_enabled(std::uint16_t base);
void uart_set_fifo(std::uint16_t base, bool enable, std::uint8_t trigger_level);
bool uart_present(std::uint16_t base);
bool uart_ier_test(std::uint16_t base);
void uart_save_state(std::uint16_t base, UartState& state);
void uart_restore_state(std::uint16_t base, const UartState& state);
bool is_ps2_machine();

// The interrupt handler for one port, and the entry point of each slot.
void uart_interrupt(PortHandle port);
void uart_interrupt_slot1();
void uart_interrupt_slot2();
void uart_interrupt_slot3();
void uart_interrupt_slot4();
// Sends the next byte of the transmit ring unless the flow lines hold it.
// Callers hold interrupts off and have a byte in the ring.
void uart_transmit_next(PortHandle port);

// Whether interrupt slot 1..4 is held by an open port.
bool interrupt_slot_used(int slot);

// Installs the 26 routines, chains the exit step, frees the interrupt slots
// and puts the address tables back to their defaults.
void init_uart_driver();

}  // namespace kvl
