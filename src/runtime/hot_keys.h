// The sysop's hot keys on the local keyboard.
#pragma once

#include <cstdint>

namespace kvl {

// Carries out the key's action and sets it to 0 when it is a hot key;
// leaves any other key to the door program.
void sysop_hot_key(std::uint8_t& key);

}  // namespace kvl
