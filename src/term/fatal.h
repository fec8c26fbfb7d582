// The controlled ends of the door: a message and an exit code for the BBS.
#pragma once

#include <cstdint>

#include "console/short_string.h"

namespace kvl {

// The caller can no longer be reached: the message shows locally only.
[[noreturn]] void fatal_local(std::uint8_t exit_code, const String& message);
// The caller is told why the call ends, and the local screen shows it too.
[[noreturn]] void fatal_caller(std::uint8_t exit_code, const String& message);

}  // namespace kvl
