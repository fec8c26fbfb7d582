#include "runtime/hot_keys.h"

namespace kvl {

void sysop_hot_key(std::uint8_t& /*key*/) {}

}  // namespace kvl
