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

// One character of well-formed UTF-8 from s at i, which it moves past;
// nothing for a stray, overlong or surrogate form, so that no two spellings
// of one character meet.
std::optional<char32_t> next_character(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<std::uint8_t>(s[i++]);
    if (lead < 0x80) return lead;
    std::size_t more;
    char32_t c;
    char32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3, c = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    for (; more > 0; --more) {
        if (i == s.size()) return std::nullopt;
        const auto b = static_cast<std::uint8_t>(s[i++]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        c = c << 6 | (b & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    // Every glyph of the set lies below U+10000.
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
}

// Latin capitals lie 0x20 below their small letters in Unicode, all but
// the multiplication sign.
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
    std::string out;
    out.reserve(host_name.size());
    for (std::size_t i = 0; i < host_name.size();) {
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
            append_utf8(out, cp437::to_unicode(b));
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
