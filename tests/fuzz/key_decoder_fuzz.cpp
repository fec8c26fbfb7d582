// Feeds arbitrary terminal input to the key decoder, with arbitrary gaps
// between the bytes. It must not crash, every wait must end, and only BIOS
// keys may come out: characters with their scan code, or extended keys with
// a scan code the PC keyboard has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pc/key_decoder.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pc::KeyDecoder d;
    std::int64_t now = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        // The low bits of the first byte give the gap since the last byte.
        now += (data[i] & 0x0F) * 10'000;
        d.feed(data[i + 1], now);
        if (data[i] & 0x80) d.timeout(now);
    }
    now += pc::KeyDecoder::kSequenceWaitUs;
    d.timeout(now);
    check(d.deadline_us() == -1);
    for (const pc::keyboard::Key& k : d.take()) {
        // An extended key has a scan code; a Ctrl-@ is the one with both 0 and 3.
        if (k.character == 0) check(k.scan != 0 && k.scan <= 163);
        check((k.shift & ~(pc::keyboard::kLeftShift | pc::keyboard::kCtrl | pc::keyboard::kAlt)) ==
              0);
    }
    return 0;
}
