// Draws the emulated PC's text screen on the sysop's terminal with ncurses:
// video memory in CP437 glyphs and the 16 PC colours, with the cursor. Each
// frame draws only the cells that changed since the last one. The terminal
// module owns the device and decides when a frame is due.
#pragma once

#include <cstdint>
#include <string>

namespace pc::presenter {

// How an attribute byte looks, in PC colours 0-15.
struct Style {
    std::uint8_t foreground = 7;
    std::uint8_t background = 0;
    bool blink = false;
    bool underline = false;  // the mono adapter's underline attribute
};
// Colour modes use the attribute's bits as they are; mode 7 has the mono
// adapter's look: normal, bright, underline, reverse or blank.
Style style_of(std::uint8_t attribute, bool mono);

// The terminal colour for a PC colour: the ANSI order differs (PC 1 is blue,
// ANSI 1 red); 8-15 are the bright ANSI colours.
int ansi_colour(std::uint8_t pc_colour);

// What the terminal can show, read from its description at start.
struct Capabilities {
    int colours = 0;     // 0 (none), 8, 16 or more
    int pairs = 0;       // colour pairs available
    bool blink = false;  // has a blink attribute
};

// Starts drawing on the current ncurses screen; the first frame draws everything.
void start(const Capabilities& caps);
void stop();
bool started();

// Video memory, the mode or the cursor differ from the last frame drawn.
bool changed();
// Draws the cells that changed, places the cursor and sends it all.
void draw();
// The terminal's size changed: the next frame draws everything that fits.
void resize(int rows, int columns);
// Sounds the terminal bell now.
void ring_bell();

// A terminal smaller than the PC screen shows the part that holds the
// cursor, and on its last row a note of the size needed; set_note puts a
// text of the program's own there instead, until it is set empty.
void set_note(const std::string& text);
// At the end: the note row is emptied, so that only the door's screen stays.
void clear_note_row();
// The terminal row where a row of the PC screen is shown in the last frame.
int terminal_row(int pc_row);

}  // namespace pc::presenter
