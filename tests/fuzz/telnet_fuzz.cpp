// The telnet layer of a line: whatever the caller sends, the UART gets data
// with no line end left uncollapsed, and whatever the door sends reaches the
// wire with IAC doubled and nothing else changed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/line/memory_line.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const std::string kOpening("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03", 15);

std::string drain(pc::line::MemoryLine& line) {
    std::string s;
    std::uint8_t flags = 0;
    while (line.has_input()) {
        s += static_cast<char>(line.take_input(&flags));
        check(flags == 0);
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Door to caller.
    {
        pc::line::MemoryLine line({.telnet = true});
        std::string expect = kOpening;
        for (std::size_t i = 0; i < size; ++i) {
            line.send(data[i]);
            expect += static_cast<char>(data[i]);
            if (data[i] == 0xFF) expect += '\xFF';
        }
        check(line.take_sent() == expect);
    }
    // Caller to door, in chunks whose sizes the first byte picks.
    {
        pc::line::MemoryLine line({.telnet = true});
        std::size_t step = data[0] % 17 + 1;
        std::string got;
        for (std::size_t i = 1; i < size; i += step) {
            std::size_t n = size - i < step ? size - i : step;
            line.inject(std::string(reinterpret_cast<const char*>(data + i), n));
            got += drain(line);
            line.take_sent();
        }
        for (std::size_t i = 1; i < got.size(); ++i)
            check(!(got[i - 1] == '\r' && (got[i] == '\n' || got[i] == '\0')));
        check(got.size() <= size);
    }
    return 0;
}
