/*
 * Checks the CRC-16 and CRC-32 steps and tables against known values.
 */
#include "comm/checksums.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kvl {
namespace {

std::uint16_t crc16_of(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (char c : bytes) crc = crc16_update(static_cast<std::uint8_t>(c), crc);
    return crc;
}

// This form of the CRC-16 step needs two zero bytes to push the message through. In the second
// check the CRC itself takes their place, which brings the remainder to 0.
TEST(Checksums, Crc16IsCompleteAfterTwoZeroBytes) {
    EXPECT_EQ(crc16_of(std::string_view("123456789\0\0", 11)), 0x31C3);
    EXPECT_EQ(kCrc16Table[1], 0x1021);
    EXPECT_EQ(kCrc16Table[255], 0x1EF0);
    // A message followed by its own CRC (high byte first) checks to 0.
    std::uint16_t crc = crc16_of(std::string_view("door\0\0", 6));
    std::string msg = "door";
    msg += static_cast<char>(crc >> 8);
    msg += static_cast<char>(crc & 0xFF);
    EXPECT_EQ(crc16_of(msg), 0);
}

TEST(Checksums, Crc32TableAndStep) {
    EXPECT_EQ(kCrc32Table[0], 0u);
    EXPECT_EQ(kCrc32Table[1], 0x77073096u);
    EXPECT_EQ(kCrc32Table[255], 0x2D02EF8Du);
    // CRC-32 starts with all bits set and is inverted at the end, unlike the CRC-16 above.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : std::string_view("123456789"))
        crc = crc32_update(static_cast<std::uint8_t>(c), crc);
    EXPECT_EQ(~crc, 0xCBF43926u);  // the CRC-32 check value
}

}  // namespace
}  // namespace kvl
