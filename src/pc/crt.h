// The text-screen driver: a text window, a current text attribute, cursor
// placement relative to the window, clearing and scrolling, with characters
// stored straight into video memory or written through the video BIOS.
// The cursor is the BIOS cursor, so a cursor placed through the BIOS is where
// the next write goes.
#pragma once

#include <cstdint>
#include <string_view>

namespace pc::crt {

// Takes the screen as the current video mode has it: whole-screen window,
// attribute 7 unless the start attribute is set first.
void init();

// Window in 1-based screen coordinates; the cursor goes to its top-left.
// A rectangle outside the screen is ignored.
void window(int left, int top, int right, int bottom);
int window_left();
int window_top();
int window_right();
int window_bottom();

void set_attribute(std::uint8_t attribute);
std::uint8_t attribute();
// The attribute at program start: a text mode set restores it.
std::uint8_t start_attribute();

// 1-based, relative to the window; a position outside the window is ignored.
void go_to(int column, int row);
int where_x();
int where_y();

// BEL rings the BIOS bell; CR, LF and BS move; any other byte is drawn and
// the cursor advances, wrapping and scrolling the window.
void write_char(std::uint8_t c);
void write(std::string_view text);
void write_line(std::string_view text);  // text, then CR LF

// Also told what write and write_line draw (the plain console output, as
// against the renderer's single characters), for a log of the local screen.
using PlainOutputHook = void (*)(std::string_view text);
void set_plain_output_hook(PlainOutputHook hook);

void clear_window();
void clear_to_end_of_line();

// Sets a text mode: clears the screen, whole-screen window, start attribute,
// direct writes on.
void set_text_mode(int mode);
// After the video BIOS changed the row count (8x8 font): whole-screen window.
void screen_changed();

void set_direct_writes(bool direct);
bool direct_writes();

}  // namespace pc::crt
