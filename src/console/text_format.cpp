/*
 * Turns numbers and texts into short strings padded to a wanted width. Both number functions make
 * their digits first and hand them to one right-aligning helper, while the two text functions cut
 * and fill on their own. Every width passes through the same clamp, so a negative one counts as 0
 * and a huge one stops at the capacity of String.
 */
#include "console/text_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace kvl {

namespace {

constexpr int kMaxWidth = static_cast<int>(String::kCapacity);
constexpr int kMaxExactDecimals = 18;
constexpr double kMaxExactScaled = 1e18;  // below this the scaled value fits in 64 bits

int clamp_width(int width) {
    return std::clamp(width, 0, kMaxWidth);
}

String right_aligned(std::string_view digits, int width) {
    String s;
    for (int i = static_cast<int>(digits.size()); i < clamp_width(width); ++i) s += ' ';
    s += digits;
    return s;
}

// Rounds half away from zero, as a person writing the figure would.
std::string fixed_point(double value, int decimals) {
    double scale = std::pow(10.0, decimals);
    // The decimals test stands before the product because a huge scale can be infinite, and
    // infinity times 0 is not a number.
    if (!std::isfinite(value) || decimals > kMaxExactDecimals ||
        std::fabs(value) * scale >= kMaxExactScaled) {
        char buffer[400];
        int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
        return std::string(buffer, static_cast<std::size_t>(std::clamp(n, 0, 399)));
    }
    long long scaled = std::llround(value * scale);
    unsigned long long magnitude =
        scaled < 0 ? 0ULL - static_cast<unsigned long long>(scaled) : scaled;
    std::string digits = std::to_string(magnitude);
    // Zeros go in front until one digit is left before the point: -0.4 with 2 decimals gives
    // scaled -40, digits 40, then 040, 0.40 and -0.40.
    if (digits.size() <= static_cast<std::size_t>(decimals))
        digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    if (decimals > 0) digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
    if (scaled < 0) digits.insert(0, 1, '-');
    return digits;
}

}  // namespace

String number_text(std::int32_t value, int width) {
    char buffer[16];
    // The longest value, -2147483648, takes 11 characters, so it fits and the error code can be
    // dropped.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return right_aligned(std::string_view(buffer, static_cast<std::size_t>(end - buffer)), width);
}

String real_text(double value, int width, int decimals) {
    return right_aligned(fixed_point(value, std::max(decimals, 0)), width);
}

String pad_text(std::string_view text, int width, char fill) {
    int w = clamp_width(width);
    String s(text.substr(0, static_cast<std::size_t>(std::min<int>(w, text.size()))));
    while (static_cast<int>(s.size()) < w) s += fill;
    return s;
}

String centre_text(std::string_view text, int width, char fill) {
    int w = clamp_width(width);
    int length = static_cast<int>(text.size());
    String s;
    if (length > w) {
        s.assign(
            text.substr(static_cast<std::size_t>((length - w) / 2), static_cast<std::size_t>(w)));
        return s;
    }
    // An odd blank goes to the right: 4 characters in width 7 get 1 before and 2 after.
    int before = (w - length) / 2;
    for (int i = 0; i < before; ++i) s += fill;
    s += text;
    while (static_cast<int>(s.size()) < w) s += fill;
    return s;
}

}  // namespace kvl
