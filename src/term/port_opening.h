// Opening the caller's port from the node files at start-up, and closing it
// at the end.
#pragma once

#include <cstdint>

namespace kvl {

constexpr std::uint16_t kDoorBufferSize = 5000;
constexpr std::uint16_t kDoorFlowStop = 4000;
constexpr std::uint16_t kDoorFlowResume = 500;
constexpr std::uint16_t kDoorFlowOptions = 0x0A;  // RTS for receiving, CTS for sending
constexpr std::uint8_t kDoorFifoTrigger = 8;
constexpr std::uint8_t kNoCarrierExit = 99;

// The COM number (0..7) of the door data record's port number, or
// kComPorts for a number the BBS cannot mean.
std::uint8_t door_com_number(std::uint8_t serial_port);
// The node configuration's IRQ and base address take the place of the COM
// port's own: both set, and the IRQ one with a serial vector.
bool configured_address_applies(std::uint8_t irq, std::uint16_t base);

// Returns only with the door's port open and prepared; any failure ends the
// program with a message on the local screen.
void open_port();
void close_port();

}  // namespace kvl
