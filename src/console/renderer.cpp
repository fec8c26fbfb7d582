/*
 * Interprets a byte stream as text with ANSI control sequences and carries it out on the CRT
 * layer. Plain bytes go straight to the screen; after an ESC a small state machine holds the bytes
 * and collects numeric parameters until a final byte arrives and carry_out acts on it. A sequence
 * that breaks the grammar is drawn as text instead. The parser starts afresh after each sequence,
 * while the pen, with its text attributes and saved cursor, lives on until init_console.
 */
#include "console/renderer.h"

#include <algorithm>
#include <cstdint>

#include "console/screen_control.h"
#include "pc/crt.h"

namespace kvl {

namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kBel = 7;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kFf = 12;
constexpr std::uint8_t kLightGrey = 0x07;

// ANSI colour number to PC colour.
constexpr std::uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// bracket and separator both wait for a parameter but are kept apart: a ';' right after '[' just
// leaves the first parameter empty, while two in a row abandon the sequence.
enum class Parse : std::uint8_t { text, escape, bracket, separator, digits };

struct Parser {
    Parse state = Parse::text;
    std::uint8_t held[kHeldBytes] = {};
    int held_count = 0;
    // Starts at 1 so that count - 1 is the index of the current parameter, even before a digit
    // arrives.
    int count = 1;  // number of the parameter being collected
    std::uint8_t digits[kParameters][kParameterDigits] = {};
    int digit_count[kParameters] = {};
};

struct Pen {
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    int saved_x = 1;
    int saved_y = 1;
};

Parser parser;
Pen pen;

// Every move goes through the driver's go-to; targets below 1 count as 1.
void go(int column, int row) {
    pc::crt::go_to(std::max(column, 1), std::max(row, 1));
}

void erase_span(int from, int to) {
    go(from, pc::crt::where_y());
    // A span up to the right edge is cleared in one call, because a character written in the last
    // column could move the cursor to the next row.
    if (to == kEraseWidth) {
        pc::crt::clear_to_end_of_line();
        return;
    }
    for (int x = from; x <= to; ++x) pc::crt::write_char(' ');
}

// Clears in reading order, whole rows between the two ends: from 1,1 to column 10 of row 3 clears
// rows 1 and 2 and ten cells of row 3. The cursor is read first and put back last, since the
// erasing moves it.
void erase_region(int x1, int y1, int x2, int y2) {
    int x = pc::crt::where_x(), y = pc::crt::where_y();
    go(x1, y1);
    if (y1 == y2) {
        erase_span(x1, x2);
    } else {
        erase_span(x1, kEraseWidth);
        // A cursor below the fixed height (43/50 lines) has its end row above
        // it: only the rest of the cursor's row goes, not a row above.
        if (y1 < y2) {
            for (int row = y1 + 1; row < y2; ++row) {
                go(1, row);
                erase_span(1, kEraseWidth);
            }
            go(1, y2);
            erase_span(1, x2);
        }
    }
    go(x, y);
}

// Exchanges foreground and background: 0x17 becomes 0x71.
std::uint8_t swap_halves(std::uint8_t a) {
    return static_cast<std::uint8_t>((a << 4) | (a >> 4));
}

void apply_attribute(int v) {
    std::uint8_t a = pc::crt::attribute();
    // The screen's attribute already has reverse applied, so it is undone before a colour changes
    // and applied again afterwards; otherwise 30-37 would change the visible background.
    if (pen.reverse) a = swap_halves(a);
    std::uint8_t fg = a & 0x0F, bg = a & 0xF0;
    switch (v) {
        case 0:
            a = kLightGrey;
            pen.bold = pen.blink = pen.reverse = false;
            break;
        case 1:
        case 4:
            pen.bold = true;
            break;
        case 5:
        case 6:
            pen.blink = true;
            break;
        case 7:
            pen.reverse = true;
            break;
        case 8:
            a = 0;
            break;
        case 27:
            pen.reverse = false;
            break;
        default:
            if (v >= 30 && v <= 37) {
                a = static_cast<std::uint8_t>(bg | kPcColour[v - 30]);
            } else if (v >= 40 && v <= 47) {
                a = static_cast<std::uint8_t>(fg | kPcColour[v - 40] << 4);
            }
    }
    if (pen.reverse) a = swap_halves(a);
    // Bold and blink are set again after every change, so they survive new colours: with bold on,
    // 31 over 0x0F gives 0x04 and then 0x0C.
    if (pen.bold) a |= 0x08;
    if (pen.blink) a |= 0x80;
    pc::crt::set_attribute(a);
}

// Draws the held bytes without interpreting them. The ESC was never held, so ESC followed by X
// shows just X.
void flush() {
    for (int i = 0; i < parser.held_count; ++i) pc::crt::write_char(parser.held[i]);
    reset_renderer();
}

void carry_out(std::uint8_t c) {
    int value[kParameters];
    bool defaulted[kParameters];
    for (int i = 0; i < kParameters; ++i) {
        int v = 0;
        for (int d = 0; d < parser.digit_count[i]; ++d) v = v * 10 + (parser.digits[i][d] - '0');
        defaulted[i] = parser.digit_count[i] == 0;
        // A missing parameter counts as 1, but an explicit 0 stays 0. Five digits can exceed 16
        // bits: 40000 becomes -25536, which go raises to 1 when it is a position.
        value[i] = defaulted[i] ? 1 : static_cast<std::int16_t>(v);
    }
    // Without a parameter J and K clear the whole screen or line; an explicit 0 clears from the
    // cursor on.
    if ((c == 'J' || c == 'K') && defaulted[0]) value[0] = 2;
    if (c >= 'A' && c <= 'D' && value[0] == 0) value[0] = 1;
    const int n = value[0], m = value[1];
    const int x = pc::crt::where_x(), y = pc::crt::where_y();

    switch (c) {
        case 'H':
        case 'f':
            // The row comes first in the sequence: 5;10 goes to column 10 of row 5.
            go(m, n);
            break;
        case 'A':
            go(x, y - n);
            break;
        case 'B':
            go(x, y + n);
            break;
        case 'C':
            go(x + n, y);
            break;
        case 'D':
            go(x - n, y);
            break;
        case 'J':
            if (n == 0) {
                erase_region(x, y, kEraseWidth, kEraseHeight);
            } else if (n == 1) {
                erase_region(1, 1, x, y);
            } else if (n == 2) {
                pc::crt::clear_window();
            }
            break;
        case 'K':
            if (n == 0) {
                pc::crt::clear_to_end_of_line();
            } else if (n == 1) {
                erase_region(1, y, x, y);
            } else if (n == 2) {
                erase_region(1, y, kEraseWidth, y);
            }
            break;
        // Mode switches are accepted and ignored, so their bytes are not drawn.
        case 'h':
        case 'l':
            break;
        case 'm':
            // Parameters build on each other in order: 0;1;33 takes the attribute to 0x07, 0x0F
            // and then 0x0E.
            for (int i = 0; i < parser.count; ++i) apply_attribute(value[i]);
            break;
        case 's':
            pen.saved_x = x;
            pen.saved_y = y;
            break;
        case 'u':
            go(pen.saved_x, pen.saved_y);
            break;
        default:
            // An unknown final byte shows the sequence as text, final byte included if it was
            // held, but form feed and bell still act.
            for (int i = 0; i < parser.held_count; ++i) {
                std::uint8_t b = parser.held[i];
                if (b == kFf) {
                    pc::crt::clear_window();
                } else if (b == kBel) {
                    beep_local();
                } else {
                    pc::crt::write_char(b);
                }
            }
    }
    reset_renderer();
}

void sequence_byte(std::uint8_t c) {
    if (c >= '0' && c <= '9') {
        int i = parser.count - 1;
        // Digits past the fifth are dropped, so 123456 reads as 12345.
        if (parser.digit_count[i] < kParameterDigits) parser.digits[i][parser.digit_count[i]++] = c;
        parser.state = Parse::digits;
    } else if (c == '=' || c == '?') {
        // private-mode markers: kept only as held bytes
    } else if (c == ';') {
        if (parser.state == Parse::separator) {
            flush();
            return;
        }
        parser.state = Parse::separator;
        // A sixth parameter gives the sequence up; flush puts count back to 1, which keeps the
        // parameter index in range.
        if (++parser.count > kParameters) flush();
    } else {
        carry_out(c);
    }
}

void text_byte(std::uint8_t c) {
    switch (c) {
        case kEsc:
            parser.state = Parse::escape;
            break;
        case kLf: {
            // A row scrolled in at the bottom comes in black behind.
            std::uint8_t a = pc::crt::attribute();
            pc::crt::set_attribute(a & 0x0F);
            pc::crt::write_char(kLf);
            pc::crt::set_attribute(a);
            break;
        }
        case kFf:
            pc::crt::clear_window();
            break;
        case kBel:
            beep_local();
            break;
        default:
            pc::crt::write_char(c);
    }
}

// Everything but plain text: kept out of line so the plain-text path stays short.
[[gnu::noinline]] void render_control(std::uint8_t c) {
    if (parser.state == Parse::text) {
        // Held bytes are dropped again at once in the text state.
        text_byte(c);
        return;
    }
    // The byte is held before it is judged, so a flush draws it too. Bytes past the tenth are
    // still parsed but cannot be drawn later.
    if (parser.held_count < kHeldBytes) parser.held[parser.held_count++] = c;
    if (parser.state == Parse::escape) {
        if (c == '[') {
            parser.state = Parse::bracket;
        } else {
            flush();
        }
        return;
    }
    sequence_byte(c);
}

}  // namespace

void render_char(std::uint8_t c) {
    // Every byte above ESC is drawn as it is in the text state.
    if (parser.state == Parse::text && c > kEsc) {
        pc::crt::write_char(c);
        return;
    }
    render_control(c);
}

void render_text(std::string_view text) {
    for (char c : text) render_char(static_cast<std::uint8_t>(c));
}

void reset_renderer() {
    parser = Parser{};
}

void init_console() {
    reset_renderer();
    pen = Pen{};
    init_screen_control();
}

}  // namespace kvl
