// What the help door shows that the end-to-end tests wait for, byte for byte.
#pragma once

namespace kvl::test {

inline constexpr const char* kPrompt = "Enter command you want more help with (RETURN=Exit):";
inline constexpr const char* kPause = "Hit <-' to continue abusing the system ..";

}  // namespace kvl::test
