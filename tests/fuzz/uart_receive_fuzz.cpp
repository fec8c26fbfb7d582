// The UART's receive path under any mix of line input, line errors, breaks,
// carrier changes and register accesses: the registers stay within what the
// chip can show, and bytes come out in the order they went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"

namespace {

using namespace pc::uart;

constexpr std::uint16_t kBase = 0x3F8;

void check(bool ok) {
    if (!ok) std::abort();
}

// The top two bits must both be set with the FIFOs on and both clear with them off, and bits 4 and
// 5 must read 0. So 0xC1 passes with the FIFOs on and fails with them off.
bool valid_iir(std::uint8_t v, bool fifo) {
    std::uint8_t id = v & 0x0F;
    if ((v & 0x30) != 0) return false;
    if ((v & 0xC0) != (fifo ? 0xC0 : 0x00)) return false;
    return id == 0x01 || id == 0x06 || id == 0x04 || id == 0x0C || id == 0x02 || id == 0x00;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pc::reset();
    pc::pic::init();
    pc::uart::init();
    auto line = std::make_shared<pc::line::MemoryLine>();
    Type type = size && (data[0] & 1) ? Type::i16450 : Type::i16550A;
    Uart* uart = pc::uart::install(kBase, 4, line, type);
    std::string injected, read;
    bool ordered = true;  // no access that may drop or reorder bytes yet
    // Operations come in pairs after the type byte, and a lone last byte is ignored: with size 4,
    // data[3] goes unused.
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        std::uint8_t op = data[i], arg = data[i + 1];
        switch (op % 9) {
            case 0:
                line->inject_byte(arg);
                injected += static_cast<char>(arg);
                break;
            case 1:
                line->inject_byte(arg, arg & pc::line::kErrorBits);
                injected += static_cast<char>(arg);
                break;
            case 2:
                line->inject_break();
                // A break arrives as a zero byte, so it takes a place in the expected order.
                injected += '\0';
                break;
            case 3: {
                std::uint8_t lsr = pc::port_in(kBase + kLineStatus);
                // While DLAB is set this port is the divisor latch, and a read of it would put a
                // byte into read that never came from the line.
                if ((lsr & kLsrDataReady) && !(pc::port_in(kBase + kLineControl) & kLcrDlab))
                    read += static_cast<char>(pc::port_in(kBase + kData));
                check(lsr & kLsrTransmitEmpty);
                break;
            }
            case 4:
                check(valid_iir(pc::port_in(kBase + kInterruptId), uart->fifo_enabled()));
                break;
            case 5: {
                // The same byte picks operation and register: op 0x20 is 32, 32 % 9 is 5, and bits
                // 4 to 6 give register 2.
                std::uint16_t reg = (op >> 4) & 7;
                // Writes that empty the receiver or cut it off the line.
                if (reg == kFifoControl || reg == kModemControl || reg == kData) ordered = false;
                pc::port_out(kBase + reg, arg);
                break;
            }
            case 6:
                line->set_carrier(arg & 1);
                break;
            case 7:
                pc::port_in(kBase + ((op >> 4) & 7));
                // The byte read here is thrown away, so read may now have a gap and the prefix
                // check at the end no longer holds.
                if (((op >> 4) & 7) == kData) ordered = false;
                break;
            default:
                uart->pump();
                break;
        }
        check(uart->receive_count() <= (uart->fifo_enabled() ? kFifoSize : 1));
        // With DLAB set this port gives the high divisor byte, which may have any value.
        check(pc::port_in(kBase + kInterruptEnable) <= 0x0F ||
              (pc::port_in(kBase + kLineControl) & kLcrDlab));
        check((pc::port_in(kBase + kModemControl) & 0xE0) == 0);
    }
    // A prefix is enough, since bytes may still be waiting at the end: after "abc", a read of "ab"
    // passes and "ac" fails.
    if (ordered) check(injected.compare(0, read.size(), read) == 0);
    return 0;
}
