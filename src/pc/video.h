// The video adapter: text modes 3 (80x25 colour, B800) and 7 (80x25 mono,
// B000), the 8x8 font that gives 43 rows on an EGA and 50 on a VGA, the
// cursor, and INT 10h. Video memory is two bytes a cell: character, attribute.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pc::video {

enum class Adapter { vga, ega, cga, mono };
std::optional<Adapter> parse_adapter(std::string_view text);

constexpr int kColumns = 80;
constexpr int kMaxRows = 50;
constexpr std::uint16_t kColourSegment = 0xB800;
constexpr std::uint16_t kMonoSegment = 0xB000;
constexpr int kColourMode = 3;
constexpr int kMonoMode = 7;

// Installs INT 10h and sets the adapter's start mode (7 on mono, else 3).
void init(Adapter adapter);
Adapter adapter();

int mode();                   // BIOS mode number, from 0040:0049
int rows();                   // 25, 43 or 50
std::uint16_t segment();      // B800 or B000 for the current mode
std::uint8_t* text_memory();  // rows() * kColumns cells of character and attribute

// Cursor of page 0, 0-based, from the BIOS data area.
int cursor_column();
int cursor_row();
void set_cursor(int column, int row);
// Scan lines of the cursor; start line with bit 5 set (0x20) hides it.
std::uint8_t cursor_start();
std::uint8_t cursor_end();
bool cursor_visible();

// Direct operations the INT 10h service is built on.
// Cursor home, 25 rows; clears the screen unless told to keep video memory.
void set_mode(int mode, bool clear = true);
void load_8x8_font();  // EGA/VGA: 43 or 50 rows, screen cleared
void scroll_up(int lines, int top, int left, int bottom, int right, std::uint8_t attribute);
void write_cell(int column, int row, std::uint8_t character, std::uint8_t attribute);

// Bumped on every change of mode, memory written through the BIOS, or cursor;
// the presenter also compares video memory, since direct writes bypass this.
std::uint64_t generation();
void touch();

}  // namespace pc::video
