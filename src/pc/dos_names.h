// File names between the two sides: a DOS program spells them in the PC
// character set (code page 437), a Linux directory in UTF-8. Bytes below 128
// are the same on both sides; only the upper half is translated.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc::dos {

// The DOS spelling of a host name: the PC characters its UTF-8 stands for.
// Nothing when the name is not UTF-8 or holds a character beyond ASCII that
// the set's upper half lacks (the control pictures such as the smiling face
// are no name characters).
std::optional<std::string> dos_spelling(std::string_view host_name);

// The host name a DOS name stands for: every byte of 128 and more as the
// UTF-8 of its glyph. It never holds a separator, NUL or dot the DOS name
// did not have.
std::string host_spelling(std::string_view dos_name);

// Case folding of DOS names: A-Z, and the accented capitals of the set
// that have their small letter in it too (Ä ä, É é, Ñ ñ, ...).
char fold_case(char c);
bool equal_folded(std::string_view a, std::string_view b);

}  // namespace pc::dos
