/*
 * Controls the local screen and speaker, partly through BIOS video calls and partly through the
 * CRT layer. The only state kept here is the last visible cursor shape, which lets
 * restore_cursor_shape undo hide_cursor. Switching the line count also works on the door state,
 * because the colour, direct writes, window and status bar have to be set up again after the mode
 * change.
 */
#include "console/screen_control.h"

#include <cstdint>

#include "comm/timers.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/speaker.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "runtime/status_bar.h"

namespace kvl {

namespace {

constexpr std::uint8_t kVideoInterrupt = 0x10;
constexpr std::uint8_t kSetCursorShape = 0x01;
constexpr std::uint8_t kSetCursorPosition = 0x02;
constexpr std::uint8_t kAlternateSelect = 0x12;
constexpr std::uint8_t kEgaInformation = 0x10;
constexpr std::uint16_t kLoad8x8Font = 0x1112;
constexpr std::uint8_t kCursorOff = 0x20;  // start-line bit that hides the cursor
constexpr std::uint8_t kShiftBits = 0x03;  // right and left Shift

// start and end are the cursor's first and last scan lines within the character cell.
struct Shape {
    char letter;
    std::uint8_t start, end;
};
constexpr Shape kShapes[] = {
    {'B', 0, 7},
    {'U', 6, 7},
    {'H', 4, 7},
    {'N', kCursorOff, 0},
};

char current_shape = 'U';

void video_bios(pc::Registers& r) {
    pc::interrupt(kVideoInterrupt, r);
}

}  // namespace

void beep_local() {
    pc::speaker::sound(kBeepHighHz);
    // The tone sounds for as long as the delay runs, so a call takes about 250 ms in all.
    delay_ms(kBeepHighMs);
    pc::speaker::sound(kBeepLowHz);
    delay_ms(kBeepLowMs);
    pc::speaker::no_sound();
}

void set_cursor_shape(char shape) {
    if (shape >= 'a' && shape <= 'z') shape = static_cast<char>(shape - 'a' + 'A');
    for (const Shape& s : kShapes) {
        if (s.letter != shape) continue;
        pc::Registers r;
        r.set_ah(kSetCursorShape);
        r.set_ch(s.start);
        r.set_cl(s.end);
        video_bios(r);
        if (shape != 'N') current_shape = shape;
        return;
    }
}

void hide_cursor() {
    set_cursor_shape('N');
}

void restore_cursor_shape() {
    set_cursor_shape(current_shape);
}

char cursor_shape() {
    return current_shape;
}

void place_cursor(int column, int row) {
    pc::Registers r;
    r.set_ah(kSetCursorPosition);
    r.set_bh(0);
    // The BIOS counts from 0, so column 1, row 1 is sent as 0,0.
    r.set_dl(static_cast<std::uint8_t>(column - 1));
    r.set_dh(static_cast<std::uint8_t>(row - 1));
    video_bios(r);
}

bool shift_held() {
    return (pc::peek8(pc::bda::kSegment, pc::bda::kShiftFlags) & kShiftBits) != 0;
}

bool has_ega() {
    pc::Registers r;
    r.set_ah(kAlternateSelect);
    r.set_bl(kEgaInformation);
    // An EGA or later BIOS returns its switch settings in CX; an older one leaves the marker
    // untouched.
    r.cx = 0xFFFF;
    video_bios(r);
    return r.cx != 0xFFFF;
}

void toggle_line_mode() {
    DoorState& d = door();
    std::uint8_t attribute = pc::crt::attribute();
    // Without an EGA the other branch runs every time, so the screen stays at 25 lines.
    if (has_ega() && !d.extended_line_mode) {
        // The mode is set before the font is loaded, since a mode set brings back the default
        // font.
        pc::crt::set_text_mode(pc::video::kColourMode);
        pc::Registers r;
        r.ax = kLoad8x8Font;
        r.set_bl(0);
        video_bios(r);
        pc::crt::screen_changed();
        d.extended_line_mode = true;
    } else {
        pc::crt::set_text_mode(d.monochrome_display ? pc::video::kMonoMode
                                                    : pc::video::kColourMode);
        d.extended_line_mode = false;
    }
    pc::crt::set_attribute(attribute);
    // A mode set turns direct writes on; the sysop's choice at start still holds.
    pc::crt::set_direct_writes(d.direct_screen_writes);
    // Read after the switch, so the window fits the new height.
    int last_row = pc::video::rows();
    if (d.bar_shown) {
        // With the bar shown, the window starts below its rows and keeps scrolling text off it.
        pc::crt::window(1, kBarRows + 1, pc::video::kColumns, last_row);
        show_bar_page(d.bar_page);
    } else {
        pc::crt::window(1, 1, pc::video::kColumns, last_row);
    }
}

void init_screen_control() {
    current_shape = 'U';
}

}  // namespace kvl
