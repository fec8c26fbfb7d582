#include "pc/video.h"

#include <cstring>

#include "pc/machine.h"
#include "pc/speaker.h"

namespace pc::video {

namespace {

constexpr std::uint8_t kCursorHidden = 0x20;  // start-line bit that switches the cursor off
constexpr std::uint8_t kKeepMemory = 0x80;    // mode-set bit that leaves video memory as it is
constexpr unsigned kBellHz = 896;             // the BIOS teletype bell

struct State {
    Adapter adapter = Adapter::vga;
    std::uint64_t generation = 0;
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

int rows_for_font() {
    return st.adapter == Adapter::vga ? 50 : 43;
}

void set_rows(int rows, std::uint8_t char_height) {
    bda8(bda::kVideoRows) = static_cast<std::uint8_t>(rows - 1);
    bda8(bda::kCharHeight) = char_height;
    bda16(bda::kVideoPageSize, static_cast<std::uint16_t>(rows * kColumns * 2));
}

void clear_screen_memory() {
    std::uint8_t* mem = text_memory();
    for (int i = 0; i < kMaxRows * kColumns; ++i) {
        mem[2 * i] = ' ';
        mem[2 * i + 1] = 0x07;
    }
}

void bios_video(Registers& r) {
    switch (r.ah()) {
        case 0x00:
            set_mode(r.al() & 0x7F, (r.al() & kKeepMemory) == 0);
            break;
        case 0x01:
            poke8(bda::kSegment, bda::kCursorShape, r.cl());
            poke8(bda::kSegment, bda::kCursorShape + 1, r.ch());
            touch();
            break;
        case 0x02:
            if (r.bh() == 0) set_cursor(r.dl(), r.dh());
            break;
        case 0x03:
            r.dx = static_cast<std::uint16_t>((cursor_row() << 8) | cursor_column());
            r.cx = static_cast<std::uint16_t>((cursor_start() << 8) | cursor_end());
            break;
        case 0x06:
        case 0x07: {
            int lines = r.al();
            int top = r.ch(), left = r.cl(), bottom = r.dh(), right = r.dl();
            if (r.ah() == 0x06) {
                scroll_up(lines, top, left, bottom, right, r.bh());
            } else {
                // Scroll down: move rows towards the bottom.
                if (bottom >= rows()) bottom = rows() - 1;
                if (right >= kColumns) right = kColumns - 1;
                int height = bottom - top + 1;
                if (lines == 0 || lines > height) lines = height;
                std::uint8_t* mem = text_memory();
                for (int y = bottom; y >= top; --y) {
                    for (int x = left; x <= right; ++x) {
                        int src = y - lines;
                        std::uint8_t* cell = mem + 2 * (y * kColumns + x);
                        if (src >= top) {
                            std::memcpy(cell, mem + 2 * (src * kColumns + x), 2);
                        } else {
                            cell[0] = ' ';
                            cell[1] = r.bh();
                        }
                    }
                }
                touch();
            }
            break;
        }
        case 0x08: {
            const std::uint8_t* cell =
                text_memory() + 2 * (cursor_row() * kColumns + cursor_column());
            r.ax = static_cast<std::uint16_t>((cell[1] << 8) | cell[0]);
            break;
        }
        case 0x09:
        case 0x0A: {
            int x = cursor_column(), y = cursor_row();
            for (int n = 0; n < r.cx && y < rows(); ++n) {
                std::uint8_t* cell = text_memory() + 2 * (y * kColumns + x);
                cell[0] = r.al();
                if (r.ah() == 0x09) cell[1] = r.bl();
                if (++x >= kColumns) {
                    x = 0;
                    ++y;
                }
            }
            touch();
            break;
        }
        case 0x0E: {  // teletype output
            int x = cursor_column(), y = cursor_row();
            switch (r.al()) {
                case 7:
                    speaker::sound(kBellHz);
                    speaker::no_sound();
                    break;
                case 8:
                    if (x > 0) --x;
                    break;
                case 10:
                    ++y;
                    break;
                case 13:
                    x = 0;
                    break;
                default:
                    text_memory()[2 * (y * kColumns + x)] = r.al();
                    if (++x >= kColumns) {
                        x = 0;
                        ++y;
                    }
            }
            if (y >= rows()) {
                std::uint8_t attr = text_memory()[2 * ((rows() - 1) * kColumns) + 1];
                scroll_up(1, 0, 0, rows() - 1, kColumns - 1, attr);
                y = rows() - 1;
            }
            set_cursor(x, y);
            break;
        }
        case 0x0F:
            r.set_al(static_cast<std::uint8_t>(mode()));
            r.set_ah(kColumns);
            r.set_bh(0);
            break;
        case 0x11:
            if ((r.al() == 0x12 || r.al() == 0x02) && has_ega_bios()) load_8x8_font();
            if ((r.al() == 0x14 || r.al() == 0x04 || r.al() == 0x11 || r.al() == 0x01) &&
                has_ega_bios())
                set_mode(mode());
            break;
        case 0x12:
            if (r.bl() == 0x10 && has_ega_bios()) {
                // EGA information: colour mode, 256K, no feature bits or switches of note.
                r.set_bh(st.adapter == Adapter::mono ? 1 : 0);
                r.set_bl(3);
                r.cx = 0x0009;
            }
            break;
        default:
            break;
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
    st.adapter = adapter;
    set_bios_service(0x10, bios_video);
    set_mode(adapter == Adapter::mono ? kMonoMode : kColourMode);
}

Adapter adapter() {
    return st.adapter;
}

int mode() {
    return peek8(bda::kSegment, bda::kVideoMode);
}

int rows() {
    return peek8(bda::kSegment, bda::kVideoRows) + 1;
}

std::uint16_t segment() {
    return mode() == kMonoMode ? kMonoSegment : kColourSegment;
}

std::uint8_t* text_memory() {
    return memory() + linear(segment(), 0);
}

int cursor_column() {
    return peek8(bda::kSegment, bda::kCursorPos);
}
int cursor_row() {
    return peek8(bda::kSegment, bda::kCursorPos + 1);
}

void set_cursor(int column, int row) {
    poke8(bda::kSegment, bda::kCursorPos, static_cast<std::uint8_t>(column));
    poke8(bda::kSegment, bda::kCursorPos + 1, static_cast<std::uint8_t>(row));
    touch();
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
    if (bottom >= rows()) bottom = rows() - 1;
    if (right >= kColumns) right = kColumns - 1;
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = height;
    std::uint8_t* mem = text_memory();
    std::size_t span = static_cast<std::size_t>(right - left + 1) * 2;
    for (int y = top; y <= bottom; ++y) {
        std::uint8_t* dst = mem + 2 * (y * kColumns + left);
        if (y + lines <= bottom) {
            std::memcpy(dst, mem + 2 * ((y + lines) * kColumns + left), span);
        } else {
            for (int x = 0; x <= right - left; ++x) {
                dst[2 * x] = ' ';
                dst[2 * x + 1] = attribute;
            }
        }
    }
    touch();
}

void write_cell(int column, int row, std::uint8_t character, std::uint8_t attribute) {
    if (column < 0 || column >= kColumns || row < 0 || row >= rows()) return;
    std::uint8_t* cell = text_memory() + 2 * (row * kColumns + column);
    cell[0] = character;
    cell[1] = attribute;
    touch();
}

std::uint64_t generation() {
    return st.generation;
}
void touch() {
    ++st.generation;
}

}  // namespace pc::video
