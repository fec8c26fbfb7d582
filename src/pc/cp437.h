// The PC character set (code page 437) against Unicode: the glyph every byte
// of video memory shows, and the byte a typed Unicode character stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pc::cp437 {

// The glyph shown for a byte in a text cell; control codes show their PC
// pictures (1 is a smiling face), 0 a blank.
char32_t to_unicode(std::uint8_t byte);

// The byte whose glyph is the character, for keyboard input: printable ASCII
// and the characters of 128-255. Control pictures are not typed this way.
std::optional<std::uint8_t> from_unicode(char32_t character);

// The character in UTF-8 at the end of out. Every glyph of the set lies
// below U+10000, so that is as far as it goes: three bytes at most.
void append_utf8(std::string& out, char32_t character);

}  // namespace pc::cp437
