#include "pc/dos_names.h"

#include <array>
#include <cstdint>

#include "pc/cp437.h"

namespace pc::dos {

namespace {

constexpr std::uint8_t kFirstHigh = 0x80;  // the first byte that differs between the two sides

// The byte whose own glyph is c. The keyboard's look-alikes (beta for the
// sharp s) are left out: a name spelt with one would come back spelt with
// the other, which is another host file.
std::optional<std::uint8_t> glyph_byte(char32_t c) {
    const std::optional<std::uint8_t> b = cp437::from_unicode(c);
    if (b && *b >= kFirstHigh && cp437::to_unicode(*b) == c) return b;
    return std::nullopt;
}

// The multi-byte forms of UTF-8 by their lead byte: the continuation bytes
// that follow, the lead's bits of the character, and the least character
// the form may carry (one below it is an overlong spelling).
struct Form {
    std::uint8_t first_lead, last_lead;
    std::size_t continuations;
    std::uint8_t lead_bits;
    char32_t least;
};
constexpr Form kForms[] = {
    {0xC2, 0xDF, 1, 0x1F, 0x80},
    {0xE0, 0xEF, 2, 0x0F, 0x800},
    {0xF0, 0xF4, 3, 0x07, 0x10000},
};
constexpr std::uint8_t kContinuationMask = 0xC0;
constexpr std::uint8_t kContinuation = 0x80;
constexpr char32_t kFirstSurrogate = 0xD800;
constexpr char32_t kLastSurrogate = 0xDFFF;
constexpr char32_t kLastCharacter = 0x10FFFF;

// One character of well-formed UTF-8 from s at i, which it moves past;
// nothing for a stray, overlong or surrogate form, so that no two spellings
// of one character meet.
std::optional<char32_t> next_character(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<std::uint8_t>(s[i++]);
    if (lead < kFirstHigh) return lead;
    for (const Form& f : kForms) {
        if (lead < f.first_lead || lead > f.last_lead) continue;
        char32_t c = lead & f.lead_bits;
        for (std::size_t k = 0; k < f.continuations; ++k) {
            if (i == s.size()) return std::nullopt;
            const auto b = static_cast<std::uint8_t>(s[i++]);
            if ((b & kContinuationMask) != kContinuation) return std::nullopt;
            c = c << 6 | (b & ~kContinuationMask);
        }
        if (c < f.least || c > kLastCharacter || (c >= kFirstSurrogate && c <= kLastSurrogate))
            return std::nullopt;
        return c;
    }
    return std::nullopt;
}

// The Latin-1 capitals, U+00C0 to U+00DE, lie 0x20 below their small
// letters; U+00D7 among them is the multiplication sign.
constexpr char32_t kFirstCapital = 0xC0;
constexpr char32_t kLastCapital = 0xDE;
constexpr char32_t kNoCapital = 0xD7;
constexpr char32_t kToSmall = 0x20;

std::array<char, 256> make_fold_table() {
    std::array<char, 256> t{};
    for (unsigned b = 0; b < t.size(); ++b) {
        t[b] = static_cast<char>(b);
        if (b >= 'A' && b <= 'Z') t[b] = static_cast<char>(b - 'A' + 'a');
        if (b < kFirstHigh) continue;
        const char32_t c = cp437::to_unicode(static_cast<std::uint8_t>(b));
        if (c < kFirstCapital || c > kLastCapital || c == kNoCapital) continue;
        if (auto small = glyph_byte(c + kToSmall)) t[b] = static_cast<char>(*small);
    }
    return t;
}

}  // namespace

std::optional<std::string> dos_spelling(std::string_view host_name) {
    // Most names are ASCII all through, and a search spells every name it lists.
    std::size_t i = 0;
    while (i < host_name.size() && static_cast<std::uint8_t>(host_name[i]) < kFirstHigh) ++i;
    std::string out(host_name.substr(0, i));
    while (i < host_name.size()) {
        const std::optional<char32_t> c = next_character(host_name, i);
        if (!c) return std::nullopt;
        if (*c < kFirstHigh) {
            out += static_cast<char>(*c);
        } else if (auto b = glyph_byte(*c)) {
            out += static_cast<char>(*b);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::string host_spelling(std::string_view dos_name) {
    std::string out;
    out.reserve(dos_name.size());
    for (char ch : dos_name) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b < kFirstHigh)
            out += ch;
        else
            cp437::append_utf8(out, cp437::to_unicode(b));
    }
    return out;
}

char fold_case(char c) {
    static const std::array<char, 256> table = make_fold_table();
    return table[static_cast<std::uint8_t>(c)];
}

bool equal_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold_case(a[i]) != fold_case(b[i])) return false;
    return true;
}

}  // namespace pc::dos
