// A paced UART's transmitter under any mix of writes, register accesses and
// time, however late the program looks at it: the line gets what the program
// wrote, in order (a write over a full holding register replaces its newest
// byte, and clearing the FIFO drops what it held), and never sooner than the
// bit rate allows since the first write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "pc/clock.h"
#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"

namespace {

using namespace pc::uart;

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint16_t kDivisors[] = {1, 2, 3, 12, 96};

void check(bool ok) {
    if (!ok) std::abort();
}

// Whether every byte of part appears in whole, in the same order.
bool subsequence(const std::string& part, const std::string& whole) {
    std::size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string::npos) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    pc::reset();
    pc::clock::init({.mode = pc::clock::Mode::virtual_});
    pc::pic::init();
    pc::uart::init();
    auto line = std::make_shared<pc::line::MemoryLine>(pc::line::Options{.paced = true});
    const Type type = (data[0] & 1) ? Type::i16450 : Type::i16550A;
    pc::uart::install(kBase, 4, line, type);
    const std::uint16_t divisor = kDivisors[(data[0] >> 1) % std::size(kDivisors)];
    pc::port_out(kBase + kLineControl, kLcrDlab | 0x03);  // 8N1: ten bits a character
    pc::port_out(kBase + kData, static_cast<std::uint8_t>(divisor));
    pc::port_out(kBase + kInterruptEnable, 0);
    pc::port_out(kBase + kLineControl, 0x03);
    const std::int64_t char_ns = std::int64_t{10} * divisor * 1'000'000'000 / kBaseRate;

    std::string written, sent;
    std::int64_t first_write_us = -1;
    bool lossless = true;  // no write that may replace a byte, no FIFO cleared
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        const std::uint8_t op = data[i], arg = data[i + 1];
        switch (op % 6) {
            case 0:
                if (first_write_us < 0) first_write_us = pc::clock::now_us();
                if (!(op & 0x80) && !(pc::port_in(kBase + kLineStatus) & kLsrTransmitEmpty))
                    lossless = false;
                if (op & 0x80) lossless = false;  // written without a look
                pc::port_out(kBase + kData, arg);
                written += static_cast<char>(arg);
                break;
            case 1:  // up to about 10 ms with nobody looking
                pc::clock::advance_us(std::int64_t{arg} * ((op >> 3) + 1) * 2);
                break;
            case 2: {
                const std::uint8_t lsr = pc::port_in(kBase + kLineStatus);
                check(!(lsr & kLsrIdle) || (lsr & kLsrTransmitEmpty));
                break;
            }
            case 3:  // FIFO on or off, either FIFO cleared, any trigger level
                pc::port_out(kBase + kFifoControl, arg & 0xC7);
                lossless = false;
                break;
            case 4:
                pc::port_in(kBase + kInterruptId);
                break;
            default:
                pc::service();
                break;
        }
        sent += line->take_sent();
        if (first_write_us >= 0) {
            const std::int64_t since_ns = (pc::clock::now_us() - first_write_us) * 1000;
            check(static_cast<std::int64_t>(sent.size()) <= since_ns / char_ns);
        } else {
            check(sent.empty());
        }
    }
    // Given time, everything written reaches the line.
    pc::clock::advance_us(char_ns * 20 / 1000);
    pc::port_in(kBase + kLineStatus);
    sent += line->take_sent();
    check(subsequence(sent, written));
    if (lossless) check(sent == written);
    return 0;
}
