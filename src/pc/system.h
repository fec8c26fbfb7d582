// The machine's identity: the BIOS model byte at F000:FFFE and the system
// configuration service (INT 15h AH=C0h), for an AT or a PS/2; the
// multitasker time-slice calls (INT 15h AX=1000h, INT 2Fh AX=1680h). Nothing
// else runs on this machine, so a release only lets it sleep: with CX:DX
// ticks given to INT 15h AX=1000h, until then or until a device is ready.
#pragma once

#include <cstdint>

namespace pc::system {

constexpr std::uint8_t kModelAt = 0xFC;
constexpr std::uint8_t kSubmodelAt = 0x01;
constexpr std::uint8_t kModelPs2 = 0xFC;  // Model 50/60 class
constexpr std::uint8_t kSubmodelPs2 = 0x04;
// Where INT 15h AH=C0h points ES:BX.
constexpr std::uint16_t kConfigSegment = 0xF000;
constexpr std::uint16_t kConfigOffset = 0xE6F5;

// Writes the model byte and the configuration table and installs INT 15h and
// INT 2Fh. Run after pc::reset().
void init(bool ps2);

}  // namespace pc::system
