// Fixed-width texts for the status bar and the screens.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/short_string.h"

namespace kvl {

// Decimal, right-aligned with blanks; a longer number keeps all its digits.
String number_text(std::int32_t value, int width);
// Fixed point with that many decimals (rounded), right-aligned with blanks.
String real_text(double value, int width, int decimals);
// Exactly width characters: the text cut or filled on the right.
String pad_text(std::string_view text, int width, char fill);
// Exactly width characters with the text in the middle; a longer text keeps
// its middle part.
String centre_text(std::string_view text, int width, char fill);

}  // namespace kvl
