/*
 * Emulates the text-mode video BIOS: INT 10h calls arrive at bios_video, which picks a service by
 * AH, and the service edits character cells in text memory or fields in the BIOS data area. Mode,
 * row count, character height and cursor shape are kept in that data area, while the adapter is
 * held here and decides the mode, the cell height and whether the font services exist. init() has
 * to run first, since it stores the adapter, hooks the interrupt and sets the first mode. The
 * scrolls, the blanking and the teletype service share one clipped rectangle and one set of
 * row-moving helpers.
 */
#include "pc/video.h"

#include <algorithm>
#include <cstring>

#include "pc/machine.h"
#include "pc/speaker.h"

namespace pc::video {

std::uint64_t detail::generation = 0;

namespace {

constexpr std::uint8_t kCursorHidden = 0x20;  // start-line bit that switches the cursor off
constexpr std::uint8_t kKeepMemory = 0x80;    // mode-set bit that leaves video memory as it is

struct State {
    Adapter adapter = Adapter::vga;
};
State st;

std::uint8_t& bda8(std::uint16_t offset) {
    return memory()[linear(bda::kSegment, offset)];
}
void bda16(std::uint16_t offset, std::uint16_t v) {
    poke16(bda::kSegment, offset, v);
}

bool has_ega_bios() {
    return st.adapter == Adapter::vga || st.adapter == Adapter::ega;
}

// 8-line characters on the VGA's 400 scan lines give 50 rows; on the EGA's 350 they give 43, with
// 6 lines left over. load_8x8_font() lets no other adapter get here.
int rows_for_font() {
    return st.adapter == Adapter::vga ? 50 : 43;
}

// The data area holds the number of the last row, so 25 rows are stored as 24. With 80 columns the
// page size is then 25 * 80 * 2 = 4000 bytes.
void set_rows(int rows, std::uint8_t char_height) {
    bda8(bda::kVideoRows) = static_cast<std::uint8_t>(rows - 1);
    bda8(bda::kCharHeight) = char_height;
    bda16(bda::kVideoPageSize, static_cast<std::uint16_t>(rows * kColumns * 2));
}

// count cells from cell on, each the character and the attribute.
void fill_cells(std::uint8_t* cell, int count, std::uint8_t character, std::uint8_t attribute) {
    if (count <= 0) return;
    cell[0] = character;
    cell[1] = attribute;
    // Each copy doubles the cells filled: a row takes seven.
    for (int done = 1; done < count; done *= 2)
        std::memcpy(cell + 2 * done, cell,
                    2 * static_cast<std::size_t>(std::min(done, count - done)));
}

// Covers kMaxRows rows whatever row count is set, so cells below the visible screen are blanked
// too.
void clear_screen_memory() {
    fill_cells(text_memory(), kMaxRows * kColumns, ' ', 0x07);
}

// The rectangle of a BIOS scroll, clipped to the screen, and its line count:
// 0 or more than the height clears it.
struct ScrollArea {
    int top, left, bottom, right, lines;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};
// Only bottom and right are clipped; a top or left beyond them makes the area empty and returns
// false. On success lines is at least 1 for any count from 0 up: 0 or 9 lines on rows 5 to 10 both
// become 6, which leaves no rows to move and all 6 to blank.
bool scroll_area(int lines, int top, int left, int bottom, int right, ScrollArea& a) {
    a = ScrollArea{top, left, std::min(bottom, rows() - 1), std::min(right, kColumns - 1), lines};
    if (a.top > a.bottom || a.left > a.right) return false;
    if (a.lines == 0 || a.lines > a.height()) a.lines = a.height();
    return true;
}

// Moves `count` rows of the area from row `from` to row `to`, as a block.
void move_rows(const ScrollArea& a, int from, int to, int count) {
    if (count <= 0) return;
    if (a.width() == kColumns) {  // whole rows lie one after another in memory
        std::memmove(cell_at(0, to), cell_at(0, from),
                     static_cast<std::size_t>(count) * kColumns * 2);
        return;
    }
    const std::size_t span = static_cast<std::size_t>(a.width()) * 2;
    // Source and target rows can overlap, so the order matters: moving up copies the top row
    // first, moving down the bottom row first, and each row is read before it is overwritten.
    // Single rows can use memcpy because the two row numbers differ by at least one line.
    if (to < from) {
        for (int i = 0; i < count; ++i)
            std::memcpy(cell_at(a.left, to + i), cell_at(a.left, from + i), span);
    } else {
        for (int i = count - 1; i >= 0; --i)
            std::memcpy(cell_at(a.left, to + i), cell_at(a.left, from + i), span);
    }
}

void blank_rows(const ScrollArea& a, int first, int count, std::uint8_t attribute) {
    for (int y = first; y < first + count; ++y)
        fill_cells(cell_at(a.left, y), a.width(), ' ', attribute);
}

void scroll_down(int lines, int top, int left, int bottom, int right, std::uint8_t attribute) {
    ScrollArea a;
    if (scroll_area(lines, top, left, bottom, right, a)) {
        // Scrolling rows 5 to 10 down by 2 moves rows 5 to 8 onto 7 to 10, then blanks 5 and 6.
        // Blanking first would lose the rows still to be moved.
        move_rows(a, a.top, a.top + a.lines, a.height() - a.lines);
        blank_rows(a, a.top, a.lines, attribute);
    }
    touch();
}

// ---- INT 10h, one function per service ------------------------------------------

void set_mode_service(Registers& r) {
    // Bit 7 is not part of the mode number: AL = 83h sets mode 3 and keeps the screen contents.
    set_mode(r.al() & 0x7F, (r.al() & kKeepMemory) == 0);
}

void set_cursor_shape(Registers& r) {
    poke8(bda::kSegment, bda::kCursorShape, r.cl());
    poke8(bda::kSegment, bda::kCursorShape + 1, r.ch());
    touch();
}

void set_cursor_service(Registers& r) {
    // Only page 0 has a cursor here; a call for another page changes nothing.
    if (r.bh() == 0) set_cursor(r.dl(), r.dh());
}

void read_cursor(Registers& r) {
    r.dx = static_cast<std::uint16_t>((cursor_row() << 8) | cursor_column());
    r.cx = static_cast<std::uint16_t>((cursor_start() << 8) | cursor_end());
}

void scroll_service(Registers& r) {
    if (r.ah() == 0x06)
        scroll_up(r.al(), r.ch(), r.cl(), r.dh(), r.dl(), r.bh());
    else
        scroll_down(r.al(), r.ch(), r.cl(), r.dh(), r.dl(), r.bh());
}

void read_cell(Registers& r) {
    const std::uint8_t* cell = cell_at(cursor_column(), cursor_row());
    r.ax = static_cast<std::uint16_t>((cell[1] << 8) | cell[0]);
}

// 09h writes character and attribute, 0Ah the character only; CX times from
// the cursor on, which stays where it is.
void write_cells(Registers& r) {
    int x = cursor_column(), y = cursor_row();
    // Wraps at the right edge but stops after the last row without scrolling, so a large CX can't
    // write past the screen. CX = 0 writes nothing.
    for (int n = 0; n < r.cx && y < rows(); ++n) {
        std::uint8_t* cell = cell_at(x, y);
        cell[0] = r.al();
        if (r.ah() == 0x09) cell[1] = r.bl();
        if (++x >= kColumns) {
            x = 0;
            ++y;
        }
    }
    touch();
}

void teletype(Registers& r) {
    int x = cursor_column(), y = cursor_row();
    switch (r.al()) {
        case kBel:
            speaker::sound(kBellHz);
            speaker::no_sound();
            break;
        case kBs:
            // Backspace only moves the cursor: it erases nothing and stops at column 0.
            if (x > 0) --x;
            break;
        case kLf:
            ++y;
            break;
        case kCr:
            x = 0;
            break;
        default:
            // Only the character is stored; the cell keeps the attribute it had.
            cell_at(x, y)[0] = r.al();
            if (++x >= kColumns) {
                x = 0;
                ++y;
            }
    }
    // Reached by a line feed on the bottom row or a character in its last column. With 25 rows, y
    // becomes 25, the screen scrolls by one and the cursor goes to row 24.
    if (y >= rows()) {
        // The new bottom row takes the attribute of the old one.
        std::uint8_t attr = cell_at(0, rows() - 1)[1];
        scroll_up(1, 0, 0, rows() - 1, kColumns - 1, attr);
        y = rows() - 1;
    }
    set_cursor(x, y);
}

void read_mode(Registers& r) {
    r.set_al(static_cast<std::uint8_t>(mode()));
    r.set_ah(kColumns);
    r.set_bh(0);
}

void character_generator(Registers& r) {
    if (!has_ega_bios()) return;
    if (r.al() == 0x12 || r.al() == 0x02) load_8x8_font();
    // Setting the current mode again brings back 25 rows and the adapter's own character height.
    if (r.al() == 0x14 || r.al() == 0x04 || r.al() == 0x11 || r.al() == 0x01) set_mode(mode());
}

void alternate_select(Registers& r) {
    // Without an EGA BIOS the registers come back unchanged; BL still holding 10h is how programs
    // tell.
    if (r.bl() == 0x10 && has_ega_bios()) {
        // EGA information: colour mode, 256K, no feature bits or switches of note.
        r.set_bh(st.adapter == Adapter::mono ? 1 : 0);
        r.set_bl(3);
        r.cx = 0x0009;
    }
}

void bios_video(Registers& r) {
    switch (r.ah()) {
        case 0x00:
            return set_mode_service(r);
        case 0x01:
            return set_cursor_shape(r);
        case 0x02:
            return set_cursor_service(r);
        case 0x03:
            return read_cursor(r);
        case 0x06:
        case 0x07:
            return scroll_service(r);
        case 0x08:
            return read_cell(r);
        case 0x09:
        case 0x0A:
            return write_cells(r);
        case 0x0E:
            return teletype(r);
        case 0x0F:
            return read_mode(r);
        case 0x11:
            return character_generator(r);
        case 0x12:
            return alternate_select(r);
        default:
            // Unsupported functions return with the registers as they were.
            return;
    }
}

}  // namespace

std::optional<Adapter> parse_adapter(std::string_view text) {
    if (text == "vga") return Adapter::vga;
    if (text == "ega") return Adapter::ega;
    if (text == "cga") return Adapter::cga;
    if (text == "mono") return Adapter::mono;
    return std::nullopt;
}

void init(Adapter adapter) {
    st = State{};
    detail::generation = 0;
    // Must precede set_mode(), which takes the mode and character height from the adapter.
    st.adapter = adapter;
    set_bios_service(0x10, bios_video);
    set_mode(adapter == Adapter::mono ? kMonoMode : kColourMode);
}

Adapter adapter() {
    return st.adapter;
}

std::uint8_t cursor_start() {
    return peek8(bda::kSegment, bda::kCursorShape + 1);
}
std::uint8_t cursor_end() {
    return peek8(bda::kSegment, bda::kCursorShape);
}
bool cursor_visible() {
    return (cursor_start() & kCursorHidden) == 0;
}

void set_mode(int new_mode, bool clear) {
    if (new_mode != kMonoMode) new_mode = kColourMode;
    // A mono adapter has only mode 7; the others only the colour modes.
    if (st.adapter == Adapter::mono) new_mode = kMonoMode;
    if (st.adapter != Adapter::mono) new_mode = kColourMode;
    bda8(bda::kVideoMode) = static_cast<std::uint8_t>(new_mode);
    bda16(bda::kVideoColumns, kColumns);
    bda16(bda::kCrtcBase, new_mode == kMonoMode ? 0x3B4 : 0x3D4);
    // 25 rows fill the adapter's scan lines: 25 * 8 = 200 on CGA, 25 * 14 = 350 on EGA, 25 * 16 =
    // 400 on VGA.
    set_rows(25, st.adapter == Adapter::cga ? 8 : (st.adapter == Adapter::ega ? 14 : 16));
    if (clear) clear_screen_memory();
    // Underline cursor: the last two scan lines of the cell.
    poke8(bda::kSegment, bda::kCursorShape + 1, 6);
    poke8(bda::kSegment, bda::kCursorShape, 7);
    set_cursor(0, 0);
}

void load_8x8_font() {
    if (!has_ega_bios()) return;
    set_rows(rows_for_font(), 8);
    clear_screen_memory();
    set_cursor(0, 0);
}

void scroll_up(int lines, int top, int left, int bottom, int right, std::uint8_t attribute) {
    ScrollArea a;
    if (!scroll_area(lines, top, left, bottom, right, a)) return;
    // Scrolling rows 5 to 10 up by 2 moves rows 7 to 10 onto 5 to 8, then blanks 9 and 10.
    move_rows(a, a.top + a.lines, a.top, a.height() - a.lines);
    blank_rows(a, a.bottom - a.lines + 1, a.lines, attribute);
    touch();
}

}  // namespace pc::video
