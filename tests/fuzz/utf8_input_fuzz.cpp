// What a UTF-8 caller types: whatever the bytes, the keys are the same however
// the reads split them, never more than the bytes, never a DEL, and a key
// typed once the wait is over always arrives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/line/utf8_layer.h"

namespace {

using pc::line::utf8::Decoder;
using pc::line::utf8::kEscapeWaitUs;

void check(bool ok) {
    if (!ok) std::abort();
}

std::string keys_of(const std::uint8_t* data, std::size_t size, std::size_t step,
                    Decoder& decoder) {
    std::vector<std::uint8_t> keys;
    for (std::size_t i = 0; i < size; i += step) {
        const std::size_t n = size - i < step ? size - i : step;
        decoder.feed(data + i, n, 0, keys);
        decoder.expire(0, keys);
    }
    return std::string(keys.begin(), keys.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + data[0] % 7;
    Decoder whole, split;
    const std::string at_once = keys_of(data + 1, size - 1, size, whole);
    const std::string in_reads = keys_of(data + 1, size - 1, step, split);
    check(at_once == in_reads);
    check(at_once.size() <= size - 1);
    check(at_once.find('\x7F') == std::string::npos);

    // After the wait, the decoder holds nothing that could swallow a key.
    std::vector<std::uint8_t> keys;
    whole.expire(kEscapeWaitUs, keys);
    check(whole.deadline_us() < 0);
    const std::uint8_t typed[] = {'z', 'q', '\r'};
    keys.clear();
    whole.feed(typed, sizeof typed, kEscapeWaitUs, keys);
    check(keys.size() >= sizeof typed);
    check(std::string(keys.end() - 3, keys.end()) == "zq\r");
    return 0;
}
