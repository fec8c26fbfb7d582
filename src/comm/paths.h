// Path and string helpers on short strings.
#pragma once

#include <cstddef>
#include <string_view>

#include "console/short_string.h"

namespace kvl {

constexpr std::size_t kFileNamePartMax = 64;

// a..z to A..Z; every other character unchanged.
String upper_case(std::string_view s);
// Adds "\" unless empty or ending in ":" or "\" (or already 255 long).
String add_backslash(std::string_view s);
// Up to the last ":" or "\": "C:\DOORS\F.ZIP" gives "C:\DOORS", "C:\F.ZIP"
// gives "C:\", "C:F.ZIP" gives "C:", "F.ZIP" the empty string.
String directory_part(std::string_view s);
// After the last ":" or "\", at most 64 characters.
String file_name_part(std::string_view s);

}  // namespace kvl
