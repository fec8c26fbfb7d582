#include "pc/system.h"

#include "pc/machine.h"

namespace pc::system {

namespace {

// The configuration table: length word, model, submodel, BIOS revision and
// the five feature bytes.
constexpr std::uint16_t kTableLength = 8;
// Feature byte 1: second interrupt controller (40h); the PS/2 also has
// Micro Channel (02h).
constexpr std::uint8_t kFeaturesAt = 0x40;
constexpr std::uint8_t kFeaturesPs2 = 0x42;

void int15(Registers& r) {
    switch (r.ah()) {
        case 0xC0:
            r.es = kConfigSegment;
            r.bx = kConfigOffset;
            r.set_ah(0);
            r.carry = false;
            return;
        case 0x10:
            // Time-slice release; CX:DX, when set, is how many ticks the
            // program can wait for if no device has anything for it.
            if (r.al() == 0x00) doze((std::uint32_t{r.cx} << 16) | r.dx);
            return;
        default:
            r.set_ah(0x86);  // function not supported
            r.carry = true;
            return;
    }
}

void int2f(Registers&) {
    // Multiplex: no multitasker or other resident program answers.
}

}  // namespace

void init(bool ps2) {
    poke8(kRomSegment, kModelByteOffset, ps2 ? kModelPs2 : kModelAt);
    std::uint16_t at = kConfigOffset;
    poke16(kConfigSegment, at, kTableLength);
    poke8(kConfigSegment, at + 2, ps2 ? kModelPs2 : kModelAt);
    poke8(kConfigSegment, at + 3, ps2 ? kSubmodelPs2 : kSubmodelAt);
    poke8(kConfigSegment, at + 4, 0);
    poke8(kConfigSegment, at + 5, ps2 ? kFeaturesPs2 : kFeaturesAt);
    for (int i = 6; i < 10; ++i) poke8(kConfigSegment, static_cast<std::uint16_t>(at + i), 0);
    set_bios_service(0x15, int15);
    set_bios_service(0x2F, int2f);
}

}  // namespace pc::system
