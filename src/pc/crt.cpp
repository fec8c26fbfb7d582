/*
 * Draws text into a window of the screen, wrapping and scrolling inside it. Positions are 1-based
 * here and lose 1 on their way to the video layer. Written text passes through write_char(), which
 * reads the cursor back from the video layer, draws, and places it again. The shared direct flag
 * chooses between video memory and BIOS interrupts for cells, cursor moves, scrolling and mode
 * sets. init() takes the window's height from video::rows(), so it follows the video set-up.
 */
#include "pc/crt.h"

#include <algorithm>

#include "pc/machine.h"
#include "pc/speaker.h"
#include "pc/video.h"

namespace pc::crt {

namespace {

using video::kBel, video::kBellHz, video::kBs, video::kCr, video::kLf;

struct State {
    int left = 1, top = 1, right = video::kColumns, bottom = 25;  // 1-based screen coordinates
    std::uint8_t attribute = 0x07;
    std::uint8_t start_attribute = 0x07;
    bool direct = true;
};
State st;

// The cursor lives in the BIOS, so whoever moved it last decides where the next write goes.
int cursor_x() {
    return video::cursor_column() + 1;
}
int cursor_y() {
    return video::cursor_row() + 1;
}

// Interrupt 10h takes 0-based positions, the row in DH and the column in DL, here on page 0.
[[gnu::noinline]] void bios_put_cursor(int x, int y) {
    Registers r;
    r.set_ah(0x02);
    r.set_bh(0);
    r.set_dl(static_cast<std::uint8_t>(x - 1));
    r.set_dh(static_cast<std::uint8_t>(y - 1));
    interrupt(0x10, r);
}

// BIOS function 09h writes at the cursor and does not advance it, so the cursor goes to the cell
// first and the caller must place it afterwards.
[[gnu::noinline]] void bios_put_cell(int x, int y, std::uint8_t c) {
    bios_put_cursor(x, y);
    Registers r;
    r.set_ah(0x09);
    r.set_al(c);
    r.set_bh(0);
    r.set_bl(st.attribute);
    r.cx = 1;
    interrupt(0x10, r);
}

// The direct cases are reached for every character drawn: always inlined,
// and the BIOS calls kept out of line so that they do not weigh on them.
[[gnu::always_inline]] inline void put_cursor(int x, int y) {
    if (st.direct)
        video::set_cursor(x - 1, y - 1);
    else
        bios_put_cursor(x, y);
}

[[gnu::always_inline]] inline void put_cell(int x, int y, std::uint8_t c) {
    if (st.direct)
        video::write_cell(x - 1, y - 1, c, st.attribute);
    else
        bios_put_cell(x, y, c);
}

[[gnu::noinline]] void scroll_window() {
    if (st.direct) {
        video::scroll_up(1, st.top - 1, st.left - 1, st.bottom - 1, st.right - 1, st.attribute);
    } else {
        Registers r;
        r.set_ah(0x06);
        r.set_al(1);
        r.set_bh(st.attribute);
        r.set_ch(static_cast<std::uint8_t>(st.top - 1));
        r.set_cl(static_cast<std::uint8_t>(st.left - 1));
        r.set_dh(static_cast<std::uint8_t>(st.bottom - 1));
        r.set_dl(static_cast<std::uint8_t>(st.right - 1));
        interrupt(0x10, r);
    }
}

// Through the BIOS each cell drags the cursor along, so callers put it back once the fill is done.
// With x1 greater than x2 nothing is drawn.
void fill(int x1, int x2, int y) {
    for (int x = x1; x <= x2; ++x) put_cell(x, y, ' ');
}

// The cursor clamped into the window, in screen coordinates.
void cursor_in_window(int* x, int* y) {
    *x = std::clamp(cursor_x(), st.left, st.right);
    *y = std::clamp(cursor_y(), st.top, st.bottom);
}

}  // namespace

// The start attribute is carried over the reset, while direct writes return to on. The cursor
// stays where it is.
void init() {
    std::uint8_t start = st.start_attribute;
    st = State{};
    st.bottom = video::rows();
    st.start_attribute = start;
    st.attribute = start;
}

void window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > video::kColumns || bottom > video::rows() || left > right ||
        top > bottom)
        return;
    st.left = left;
    st.top = top;
    st.right = right;
    st.bottom = bottom;
    put_cursor(left, top);
}

int window_left() {
    return st.left;
}
int window_top() {
    return st.top;
}
int window_right() {
    return st.right;
}
int window_bottom() {
    return st.bottom;
}

void set_attribute(std::uint8_t attribute) {
    st.attribute = attribute;
}
std::uint8_t attribute() {
    return st.attribute;
}
std::uint8_t start_attribute() {
    return st.start_attribute;
}

void go_to(int column, int row) {
    // With the window's corner at column 11, row 5, go_to(1, 1) puts the cursor on screen position
    // (11, 5).
    int x = st.left + column - 1, y = st.top + row - 1;
    if (column < 1 || row < 1 || x > st.right || y > st.bottom) return;
    put_cursor(x, y);
}

int where_x() {
    return cursor_x() - st.left + 1;
}
int where_y() {
    return cursor_y() - st.top + 1;
}

namespace {

constexpr bool is_control(std::uint8_t c) {
    return c == kBel || c == kBs || c == kLf || c == kCr;
}

// Any write_char: the write goes where the cursor is, also when it was placed
// outside the window (the status bar rows); wrapping and scrolling follow the window.
[[gnu::noinline]] void write_char_at(std::uint8_t c, int x, int y) {
    switch (c) {
        case kBel:
            speaker::sound(kBellHz);
            speaker::no_sound();
            return;
        case kBs:
            if (x > st.left) --x;
            break;
        case kLf:
            ++y;
            break;
        case kCr:
            x = st.left;
            break;
        default:
            put_cell(x, y, c);
            // In a window of columns 1 to 80, a character drawn at 80 makes x 81, which becomes
            // column 1 of the next row; from the bottom row that leads to the scroll below.
            if (++x > st.right) {
                x = st.left;
                ++y;
            }
    }
    // This also holds for a cursor placed below the window: the character stays on its own row,
    // the window scrolls once, and the cursor lands on the window's last row.
    if (y > st.bottom) {
        scroll_window();
        y = st.bottom;
    }
    put_cursor(x, y);
}

}  // namespace

void write_char(std::uint8_t c) {
    const int x = cursor_x(), y = cursor_y();
    // Most characters: drawn straight into video memory with room after them
    // on their row, so neither a wrap nor a scroll can follow.
    if (!is_control(c) && st.direct && x < st.right && y <= st.bottom) {
        // The 1-based x is already the 0-based column after the cell: at x = 5 the cell is column
        // 4 and the cursor goes to 5.
        video::write_cell(x - 1, y - 1, c, st.attribute);
        video::set_cursor(x, y - 1);
        return;
    }
    write_char_at(c, x, y);
}

namespace {
PlainOutputHook g_plain_hook = nullptr;

void draw(std::string_view text) {
    for (char c : text) write_char(static_cast<std::uint8_t>(c));
}
}  // namespace

void set_plain_output_hook(PlainOutputHook hook) {
    g_plain_hook = hook;
}

void write(std::string_view text) {
    draw(text);
    if (g_plain_hook) g_plain_hook(text);
}

void write_line(std::string_view text) {
    draw(text);
    draw("\r\n");
    // The hook gets the text and the line end in two calls, so a hook that works by lines must
    // keep the text between them.
    if (g_plain_hook) {
        g_plain_hook(text);
        g_plain_hook("\r\n");
    }
}

void clear_window() {
    for (int y = st.top; y <= st.bottom; ++y) fill(st.left, st.right, y);
    put_cursor(st.left, st.top);
}

void clear_to_end_of_line() {
    int x, y;
    // A cursor outside the window is first brought to the nearest cell inside it, and stays there
    // afterwards.
    cursor_in_window(&x, &y);
    fill(x, st.right, y);
    put_cursor(x, y);
}

void set_text_mode(int mode) {
    if (st.direct) {
        video::set_mode(mode);
    } else {
        Registers r;
        r.set_ah(0x00);
        r.set_al(static_cast<std::uint8_t>(mode));
        interrupt(0x10, r);
    }
    st.left = st.top = 1;
    st.right = video::kColumns;
    // Asked for after the mode set, since the new mode decides the height.
    st.bottom = video::rows();
    st.attribute = st.start_attribute;
    st.direct = true;
}

// Keeps the current attribute and the direct flag, unlike set_text_mode().
void screen_changed() {
    st.left = st.top = 1;
    st.right = video::kColumns;
    st.bottom = video::rows();
    put_cursor(1, 1);
}

void set_direct_writes(bool direct) {
    st.direct = direct;
}
bool direct_writes() {
    return st.direct;
}

}  // namespace pc::crt
