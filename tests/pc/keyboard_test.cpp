/*
 * Pushes keys into the emulated type-ahead buffer and reads them back, through BIOS interrupt 16h
 * or the keyboard calls directly. A key goes in as character, scan code and shift state, and comes
 * out as a word with the scan code in the high byte and the character in the low one.
 */
#include "pc/keyboard.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/machine.h"
#include "support/test_machine.h"

namespace {

using pc::keyboard::Key;

pc::Registers int16(std::uint8_t function) {
    pc::Registers r;
    r.set_ah(function);
    pc::interrupt(0x16, r);
    return r;
}

// Reads the flags from BIOS memory itself, so a test can compare them with what function 02h
// returns.
std::uint8_t flags_byte() {
    return pc::peek8(pc::bda::kSegment, pc::bda::kShiftFlags);
}

TEST(KeyboardTest, BiosReadGivesKeyWordsAndTheShiftStateOfEachKey) {
    kvl::test::boot_machine();
    pc::keyboard::push({0, 72, pc::keyboard::kLeftShift});  // Shift-Up
    pc::keyboard::push({'a', 30, 0});

    pc::Registers r = int16(0x01);
    EXPECT_FALSE(r.zero);
    EXPECT_EQ(r.ax, 0x4800);
    EXPECT_EQ(int16(0x01).ax, 0x4800) << "the key-pressed test leaves the key";

    EXPECT_EQ(int16(0x00).ax, 0x4800);
    EXPECT_EQ(flags_byte(), pc::keyboard::kLeftShift) << "Shift is down while the key is handled";
    EXPECT_EQ(int16(0x02).al(), pc::keyboard::kLeftShift);

    // Scan code 30 is 0x1E and 'a' is 0x61. Taking this unshifted key also clears the Shift flag
    // the previous read had set.
    EXPECT_EQ(int16(0x00).ax, 0x1E61);
    EXPECT_EQ(flags_byte(), 0);
    EXPECT_TRUE(int16(0x01).zero) << "no key left";
}

TEST(KeyboardTest, GreyKeysShowTheirPrefixOnlyToTheEnhancedRead) {
    kvl::test::boot_machine();
    // Two equal keys, as functions 00h and 10h each remove one.
    pc::keyboard::push({0xE0, 83, 0});
    pc::keyboard::push({0xE0, 83, 0});
    EXPECT_EQ(int16(0x11).ax, 0x53E0);
    EXPECT_EQ(int16(0x01).ax, 0x5300);
    EXPECT_EQ(int16(0x00).ax, 0x5300);
    EXPECT_EQ(int16(0x10).ax, 0x53E0);
}

TEST(KeyboardTest, TypeAheadHoldsFifteenKeysAndScriptsWaitForRoom) {
    kvl::test::boot_machine();
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(pc::keyboard::push({'x', 45, 0}));
    EXPECT_FALSE(pc::keyboard::push({'y', 21, 0})) << "a full buffer loses the key";
    for (int i = 0; i < 15; ++i) pc::keyboard::read();
    EXPECT_FALSE(pc::keyboard::pending());

    // A script longer than the buffer is typed in full, in order.
    std::string text = "a script longer than the type-ahead buffer\r";
    pc::keyboard::script_text(text);
    // The first 15 of the 43 characters fill the buffer at once; 28 wait for reads to make room.
    EXPECT_EQ(pc::keyboard::scripted(), text.size() - 15);
    std::string got;
    while (pc::keyboard::pending()) got += static_cast<char>(pc::keyboard::read() & 0xFF);
    EXPECT_EQ(got, text);
    EXPECT_EQ(pc::keyboard::scripted(), 0u);

    pc::keyboard::script({0, 59, 0});
    EXPECT_EQ(pc::keyboard::read(), 0x3B00);
}

}  // namespace
