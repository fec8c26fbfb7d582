/*
 * Steps a CRC-16 by one byte and defines the CRC-32 table pointer, null at first.
 */
#include "comm/checksums.h"

namespace kvl {

const std::uint32_t* crc32_table = nullptr;

std::uint16_t crc16_update(std::uint8_t byte, std::uint16_t crc) {
    return static_cast<std::uint16_t>(kCrc16Table[crc >> 8] ^ (crc << 8) ^ byte);
}

}  // namespace kvl
