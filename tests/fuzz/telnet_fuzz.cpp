// The telnet layer of a line: what the caller sends reaches the UART the same
// however the host reads split it, with its line ends made one CR; what the
// door sends reaches the wire with IAC doubled and nothing else changed.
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
    // Caller to door: the same data whether it arrives at once or in chunks
    // (whose size the first byte picks); without telnet commands in it, that
    // is the bytes with CR LF and CR NUL made one CR.
    auto receive = [&](std::size_t step) {
        pc::line::MemoryLine line({.telnet = true});
        std::string got;
        for (std::size_t i = 1; i < size; i += step) {
            std::size_t n = size - i < step ? size - i : step;
            line.inject(std::string(reinterpret_cast<const char*>(data + i), n));
            got += drain(line);
            line.take_sent();
        }
        return got;
    };
    std::string whole = receive(size);
    // A broken subnegotiation (an IAC inside it followed by anything but SE or
    // IAC) is recovered from where the read happens to end, so only streams
    // without subnegotiations must not depend on how reads split them.
    bool subnegotiation = std::string(reinterpret_cast<const char*>(data), size).find("\xFF\xFA") !=
                          std::string::npos;
    if (!subnegotiation) check(receive(data[0] % 17 + 1) == whole);
    bool commands = false;
    std::string expect;
    bool cr = false;
    for (std::size_t i = 1; i < size; ++i) {
        std::uint8_t b = data[i];
        commands |= b == 0xFF;
        if (cr && (b == '\n' || b == 0)) {
            cr = false;
            continue;
        }
        cr = b == '\r';
        expect += static_cast<char>(b);
    }
    if (!commands) check(whole == expect);
    check(whole.size() <= size);

    // A subnegotiation longer than the line keeps, of the input's bytes:
    // nothing of it reaches the keys, however the reads split it.
    std::string body;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] != 0xFF) body += static_cast<char>(data[i]);
    if (body.empty()) return 0;
    while (body.size() <= pc::line::kSubnegotiationLimit) body += body;
    const std::string overlong = std::string("\xFF\xFA\x18", 3) + body + "\xFF\xF0" + "ok";
    pc::line::MemoryLine line({.telnet = true});
    std::string got;
    const std::size_t step = data[0] % 2000 + 1;
    for (std::size_t i = 0; i < overlong.size(); i += step) {
        line.inject(overlong.substr(i, step));
        got += drain(line);
        line.take_sent();
    }
    check(got == "ok");
    return 0;
}
