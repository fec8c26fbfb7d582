// CRC-16 (CCITT, most significant bit first) and CRC-32 (reflected, IEEE 802.3).
#pragma once

#include <array>
#include <cstdint>

namespace kvl {

namespace detail {
constexpr std::array<std::uint16_t, 256> make_crc16_table() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
}
constexpr std::array<std::uint32_t, 256> make_crc32_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}
}  // namespace detail

inline constexpr std::array<std::uint16_t, 256> kCrc16Table = detail::make_crc16_table();
inline constexpr std::array<std::uint32_t, 256> kCrc32Table = detail::make_crc32_table();

// The byte enters after the shift: a message's CRC is complete once two zero
// bytes have followed it.
std::uint16_t crc16_update(std::uint8_t byte, std::uint16_t crc);

// The CRC-32 table as published for the transfer code; nil until init_timers().
extern const std::uint32_t* crc32_table;

// One CRC-32 step: table[(crc ^ byte) & 0xFF] ^ (crc >> 8).
constexpr std::uint32_t crc32_update(std::uint8_t byte, std::uint32_t crc) {
    return kCrc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace kvl
