// Draws one byte stream with our renderer and with libvterm, both at 80x25
// from a blank screen, and lists the cells where they differ. Colours are
// compared as PC attributes: ANSI index to PC colour, bold brightening the
// foreground (after reverse, as our renderer does), blink as bit 7.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "console/renderer.h"
#include "pc/crt.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "support/test_machine.h"

namespace kvl::test {

struct CellMismatch {
    int column, row;  // 1-based
    std::uint8_t ours_char, vterm_char;
    std::uint8_t ours_attribute, vterm_attribute;
};

struct VtermOptions {
    // The PC screen moves to the next row as soon as the last column is
    // written; a VT100 waits for the next character. With this set, libvterm
    // is given CR LF at that moment too, so 80-column lines compare.
    bool wrap_at_once = false;
    // Rows kept out of the text window at the top, as the status bar does;
    // libvterm then has only the window's rows. Rows are window rows.
    int bar_rows = 0;
};

struct VtermComparison {
    std::vector<CellMismatch> cells;
    int ours_x = 0, ours_y = 0, vterm_x = 0, vterm_y = 0;  // 1-based cursors
    bool bar_rows_untouched = true;
    bool cursor_agrees() const { return ours_x == vterm_x && ours_y == vterm_y; }
};

namespace vterm_detail {

constexpr int kScreenRows = 25;
constexpr std::uint8_t kBarMarker = 0xB1;
constexpr std::uint8_t kBarAttribute = 0x1F;
constexpr int kColumns = 80;
// PC glyph bytes travel to libvterm as private-use code points, so it draws
// them as single cells instead of taking them for C1 controls or Latin-1.
constexpr std::uint32_t kGlyphBase = 0xE000;
constexpr std::uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

inline std::string as_utf8(const std::string& bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            out += static_cast<char>(b);
            continue;
        }
        std::uint32_t cp = kGlyphBase + b;
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Feeds libvterm one byte at a time, following a VT100's own parse so that
// only text in the ground state counts for the wrap.
inline void feed(VTerm* vt, const std::string& bytes, bool wrap_at_once) {
    if (!wrap_at_once) {
        std::string utf8 = as_utf8(bytes);
        vterm_input_write(vt, utf8.data(), utf8.size());
        return;
    }
    enum { ground, escape, csi } state = ground;
    VTermState* vs = vterm_obtain_state(vt);
    for (char ch : bytes) {
        unsigned char b = static_cast<unsigned char>(ch);
        VTermPos before;
        vterm_state_get_cursorpos(vs, &before);
        std::string one = as_utf8(std::string(1, ch));
        vterm_input_write(vt, one.data(), one.size());
        if (state == ground) {
            if (b == 27) {
                state = escape;
            } else if (b >= 0x20 && b != 0x7F && before.col == kColumns - 1) {
                vterm_input_write(vt, "\r\n", 2);
            }
        } else if (state == escape) {
            state = b == '[' ? csi : ground;
        } else if (b >= 0x40 && b <= 0x7E) {
            state = ground;
        }
    }
}

inline std::uint8_t pc_colour(const VTermColor& c, bool foreground) {
    if (foreground && VTERM_COLOR_IS_DEFAULT_FG(&c)) return 7;
    if (!foreground && VTERM_COLOR_IS_DEFAULT_BG(&c)) return 0;
    if (!VTERM_COLOR_IS_INDEXED(&c) || c.indexed.idx > 15) return 0xFF;  // no PC colour
    std::uint8_t idx = c.indexed.idx;
    return static_cast<std::uint8_t>(kPcColour[idx & 7] | (idx & 8));
}

inline std::uint8_t pc_attribute(const VTermScreenCell& cell) {
    std::uint8_t fg = pc_colour(cell.fg, true), bg = pc_colour(cell.bg, false);
    if (fg == 0xFF || bg == 0xFF) return 0xFF;
    if (cell.attrs.reverse) std::swap(fg, bg);
    std::uint8_t a = static_cast<std::uint8_t>((fg & 0x0F) | (bg & 0x07) << 4);
    if (cell.attrs.bold) a |= 0x08;
    if (cell.attrs.blink) a |= 0x80;
    return a;
}

inline std::uint8_t pc_char(const VTermScreenCell& cell) {
    std::uint32_t cp = cell.chars[0];
    if (cp == 0) return ' ';
    if (cp >= kGlyphBase && cp < kGlyphBase + 0x100)
        return static_cast<std::uint8_t>(cp - kGlyphBase);
    return cp < 0x80 ? static_cast<std::uint8_t>(cp) : '?';
}

}  // namespace vterm_detail

// Boots a fresh machine, renders bytes, feeds the same bytes to libvterm and
// compares. A blank cell shows only its background, so blanks compare that alone.
inline VtermComparison compare_with_vterm(const std::string& bytes,
                                          const VtermOptions& options = {}) {
    using namespace vterm_detail;
    boot_machine();
    reset_door_state();
    init_console();
    const int bar = options.bar_rows, rows = kScreenRows - bar;
    if (bar > 0) {
        for (int i = 0; i < bar * kColumns; ++i)
            pc::video::write_cell(i % kColumns, i / kColumns, kBarMarker, kBarAttribute);
        pc::crt::window(1, bar + 1, kColumns, kScreenRows);
    }
    render_text(bytes);

    VTerm* vt = vterm_new(rows, kColumns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    feed(vt, bytes, options.wrap_at_once);
    vterm_screen_flush_damage(screen);

    VtermComparison result;
    for (int row = 1; row <= bar; ++row)
        for (int column = 1; column <= kColumns; ++column)
            if (char_at(column, row) != kBarMarker || attribute_at(column, row) != kBarAttribute)
                result.bar_rows_untouched = false;
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
            CellMismatch m{column,
                           row,
                           char_at(column, row + bar),
                           pc_char(cell),
                           attribute_at(column, row + bar),
                           pc_attribute(cell)};
            bool same = m.ours_char == m.vterm_char;
            if (same && m.ours_char == ' ') {
                same = (m.ours_attribute & 0x70) == (m.vterm_attribute & 0x70);
            } else if (same) {
                same = m.ours_attribute == m.vterm_attribute;
            }
            if (!same) result.cells.push_back(m);
        }
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
    result.vterm_x = pos.col + 1;
    result.vterm_y = pos.row + 1;
    result.ours_x = pc::crt::where_x();
    result.ours_y = pc::crt::where_y();
    vterm_free(vt);
    return result;
}

inline std::string describe(const VtermComparison& c, std::size_t limit = 12) {
    std::ostringstream os;
    os << c.cells.size() << " cells differ";
    for (std::size_t i = 0; i < c.cells.size() && i < limit; ++i) {
        const CellMismatch& m = c.cells[i];
        os << "\n  (" << m.column << "," << m.row << ") ours '" << m.ours_char << "' 0x" << std::hex
           << int(m.ours_attribute) << ", vterm '" << m.vterm_char << "' 0x"
           << int(m.vterm_attribute) << std::dec;
    }
    os << "\n  cursor ours (" << c.ours_x << "," << c.ours_y << "), vterm (" << c.vterm_x << ","
       << c.vterm_y << ")";
    return os.str();
}

}  // namespace kvl::test
