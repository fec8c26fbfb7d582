// The video adapter: text modes 3 (80x25 colour, B800) and 7 (80x25 mono,
// B000), the 8x8 font that gives 43 rows on an EGA and 50 on a VGA, the
// cursor, and INT 10h. Video memory is two bytes a cell: character, attribute.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pc/machine.h"

namespace pc::video {

enum class Adapter { vga, ega, cga, mono };
std::optional<Adapter> parse_adapter(std::string_view text);

constexpr int kColumns = 80;
constexpr int kMaxRows = 50;
constexpr std::uint16_t kColourSegment = 0xB800;
constexpr std::uint16_t kMonoSegment = 0xB000;
constexpr int kColourMode = 3;
constexpr int kMonoMode = 7;

// The controls the BIOS teletype acts on; every other byte is drawn.
constexpr std::uint8_t kBel = 7, kBs = 8, kLf = 10, kCr = 13;
constexpr unsigned kBellHz = 896;  // the teletype's bell

// Installs INT 10h and sets the adapter's start mode (7 on mono, else 3).
void init(Adapter adapter);
Adapter adapter();

// Everything below reads the BIOS data area at each call, as a DOS program
// would, so a program that pokes it directly is seen. Inline: the local
// screen's mirror reaches these on every character.
inline int mode() {  // BIOS mode number, from 0040:0049
    return peek8(bda::kSegment, bda::kVideoMode);
}
inline int rows() {  // 25, 43 or 50
    return peek8(bda::kSegment, bda::kVideoRows) + 1;
}
inline std::uint16_t segment() {  // B800 or B000 for the current mode
    return mode() == kMonoMode ? kMonoSegment : kColourSegment;
}
// rows() * kColumns cells of character and attribute.
inline std::uint8_t* text_memory() {
    return memory() + linear(segment(), 0);
}
// The two bytes of one cell, 0-based; the caller keeps it on the screen.
inline std::uint8_t* cell_at(int column, int row) {
    return text_memory() + 2 * (row * kColumns + column);
}

// Bumped on every change of mode, memory written through the BIOS, or cursor;
// the presenter also compares video memory, since direct writes bypass this.
namespace detail {
extern std::uint64_t generation;
}
inline std::uint64_t generation() {
    return detail::generation;
}
inline void touch() {
    ++detail::generation;
}

// Cursor of page 0, 0-based, from the BIOS data area.
inline int cursor_column() {
    return peek8(bda::kSegment, bda::kCursorPos);
}
inline int cursor_row() {
    return peek8(bda::kSegment, bda::kCursorPos + 1);
}
inline void set_cursor(int column, int row) {
    poke8(bda::kSegment, bda::kCursorPos, static_cast<std::uint8_t>(column));
    poke8(bda::kSegment, bda::kCursorPos + 1, static_cast<std::uint8_t>(row));
    touch();
}
// Scan lines of the cursor; start line with bit 5 set (0x20) hides it.
std::uint8_t cursor_start();
std::uint8_t cursor_end();
bool cursor_visible();

// Direct operations the INT 10h service is built on.
// Cursor home, 25 rows; clears the screen unless told to keep video memory.
void set_mode(int mode, bool clear = true);
void load_8x8_font();  // EGA/VGA: 43 or 50 rows, screen cleared
void scroll_up(int lines, int top, int left, int bottom, int right, std::uint8_t attribute);
// A cell outside the screen is left alone.
inline void write_cell(int column, int row, std::uint8_t character, std::uint8_t attribute) {
    if (column < 0 || column >= kColumns || row < 0 || row >= rows()) return;
    std::uint8_t* cell = cell_at(column, row);
    cell[0] = character;
    cell[1] = attribute;
    touch();
}

}  // namespace pc::video
