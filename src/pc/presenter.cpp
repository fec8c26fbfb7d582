// Shows the emulated PC's text screen on a terminal through curses, repainting only cells that
// differ from a shadow copy of what was drawn last. Everything hangs on the one State object:
// start() resets it and picks a colour scheme from the terminal's capabilities, draw() records in
// it what it put on the terminal, and changed() compares the PC's video state with that record
// without altering it. Setting `full` makes the next draw() repaint everything. The macro has to
// stand before the curses header, which declares the wide-character calls used here only then.
#define NCURSES_WIDECHAR 1
#include "pc/presenter.h"

#include <ncursesw/curses.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "pc/cp437.h"
#include "pc/video.h"

namespace pc::presenter {

namespace {

constexpr int kCellBytes = 2;
constexpr int kScreenBytes = video::kMaxRows * video::kColumns * kCellBytes;
// PC colours have blue in bit 0 and red in bit 2, ANSI colours the reverse, so the table swaps
// those two bits: 1 (blue) becomes 4, 6 becomes 3.
constexpr std::array<int, 8> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};
constexpr std::uint8_t kBlinkBit = 0x80;
constexpr std::uint8_t kBrightBit = 0x08;

struct State {
    bool started = false;
    Capabilities caps;
    int palette = 0;           // 16, 8 or 0 foreground colours in pairs
    bool pair_zero = false;    // 8 colours in 64 pairs: light grey on black is pair 0
    bool blink_attr = false;   // blink shown as blink
    bool bright_back = false;  // blink shown as a bright background
    // Character and attribute bytes as last drawn, indexed by place on the PC screen, not on the
    // terminal.
    std::array<std::uint8_t, kScreenBytes> shadow{};
    bool full = true;
    // Zero matches no result of screen_rows(), which is at least 1, so the first draw() takes in
    // the real size and mode.
    int rows = 0;
    int mode = -1;
    int cursor_column = -1;
    int cursor_row = -1;
    bool cursor_shown = false;
    int top = 0, left = 0;  // the view of the last frame
    std::string note;       // shown on the last row while set
};
State st;

// The upper bound keeps cell offsets inside the shadow.
int screen_rows() {
    return std::clamp(video::rows(), 1, video::kMaxRows);
}

// The terminal is too small for the PC screen: it shows the part that holds
// the cursor, with a note of the size needed on its last row.
bool too_small() {
    return LINES < screen_rows() || COLS < video::kColumns;
}

bool has_note() {
    return !st.note.empty() || too_small();
}

std::string note_text() {
    if (!st.note.empty()) return st.note;
    if (!too_small()) return "";
    return "helpdoor needs " + std::to_string(video::kColumns) + "x" +
           std::to_string(screen_rows()) + "; this terminal is " + std::to_string(COLS) + "x" +
           std::to_string(LINES) + ", showing the cursor's part";
}

// The part of the PC screen on the terminal, and where the note goes.
struct View {
    int top = 0, left = 0;  // first PC row and column shown
    int rows = 0, columns = 0;
    int note_row = -1;  // terminal row of the note, -1 none
};

// Moves a window of size `shown` over `total` cells as little as keeps `at` in it.
int follow(int offset, int at, int shown, int total) {
    // With 23 of 25 rows shown from offset 0, a cursor on row 24 gives 24 - 23 + 1 = 2. The final
    // clamp yields 0 when everything fits.
    if (at < offset) offset = at;
    if (at >= offset + shown) offset = at - shown + 1;
    return std::clamp(offset, 0, std::max(total - shown, 0));
}

// Works from st.rows, not the live row count, so draw() must refresh that first and changed() must
// compare it first. A note takes one terminal row away from the PC screen.
View view() {
    View v;
    bool note = has_note();
    int room = std::max(LINES - (note ? 1 : 0), 1);
    v.rows = std::min(st.rows, room);
    v.columns = std::min(video::kColumns, std::max(COLS, 1));
    if (note) v.note_row = LINES - 1;
    v.top = follow(st.top, std::clamp(video::cursor_row(), 0, std::max(st.rows - 1, 0)), v.rows,
                   st.rows);
    v.left = follow(st.left, std::clamp(video::cursor_column(), 0, video::kColumns - 1), v.columns,
                    video::kColumns);
    return v;
}

// The cursor in terminal coordinates.
struct Cursor {
    int column, row;
    bool shown;
};
Cursor wanted_cursor(const View& v) {
    Cursor c{video::cursor_column() - v.left, video::cursor_row() - v.top, video::cursor_visible()};
    if (c.row < 0 || c.row >= v.rows || c.column < 0 || c.column >= v.columns) c.shown = false;
    // A hidden cursor gets one fixed place, so its moves while hidden don't count as a change.
    if (!c.shown) c.column = c.row = 0;
    return c;
}

void draw_note(const View& v) {
    if (v.note_row < 0) return;
    std::string text = note_text();
    // The last cell would scroll some terminals.
    text.resize(static_cast<std::size_t>(std::max(COLS - 1, 0)), ' ');
    attrset(A_REVERSE);
    mvaddstr(v.note_row, 0, text.c_str());
    attrset(A_NORMAL);
}

// Pair 0 is left alone where there are pairs enough. With only 64, the foreground is counted
// backwards so that 7 on 0 lands on pair 0 and 0 on 7 on pair 63.
short pair_of(int fg, int bg) {
    if (st.palette == 16) return static_cast<short>(1 + bg * 16 + fg);
    if (st.pair_zero) return static_cast<short>(bg * 8 + (7 - fg));
    return static_cast<short>(1 + bg * 8 + fg);
}

void init_pairs() {
    if (st.palette == 0) return;
    start_color();
    if (st.palette == 16) {
        int backgrounds = st.bright_back ? 16 : 8;
        for (int bg = 0; bg < backgrounds; ++bg)
            for (int fg = 0; fg < 16; ++fg)
                init_pair(pair_of(fg, bg),
                          static_cast<short>(ansi_colour(static_cast<std::uint8_t>(fg))),
                          static_cast<short>(ansi_colour(static_cast<std::uint8_t>(bg))));
        return;
    }
    // init_pair() can't set pair 0, so its colours are given this way and the loop below skips it.
    if (st.pair_zero) assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg) {
            short p = pair_of(fg, bg);
            if (p != 0)
                init_pair(p, static_cast<short>(kAnsiOfPc[fg]), static_cast<short>(kAnsiOfPc[bg]));
        }
}

// Takes terminal coordinates. The mode comes from st, so draw() stores it before any cell is put.
void put_cell(int y, int x, std::uint8_t character, std::uint8_t attribute) {
    Style s = style_of(attribute, st.mode == video::kMonoMode);
    attr_t a = A_NORMAL;
    short pair = 0;
    int bg = s.background;
    if (s.blink) {
        if (st.blink_attr) {
            a |= A_BLINK;
        } else if (st.bright_back) {
            // Background 1 becomes 9, for example. Where neither way of showing blink is
            // available, it is dropped.
            bg |= kBrightBit;
        }
    }
    if (s.underline) a |= A_UNDERLINE;
    char32_t glyph = cp437::to_unicode(character);
    if (st.palette == 16) {
        pair = pair_of(s.foreground, bg);
    } else if (st.palette == 8) {
        // Only eight colours exist, so brightness turns into bold: foreground 14 is drawn as 6
        // with A_BOLD.
        pair = pair_of(s.foreground & 7, bg & 7);
        if (s.foreground & kBrightBit) a |= A_BOLD;
    } else {
        // Without colours, any background but black becomes reverse video. Text in its own
        // background colour is invisible on the PC, so it is drawn as a space.
        if (s.background != 0) a |= A_REVERSE;
        if (s.foreground & kBrightBit) a |= A_BOLD;
        if (s.foreground == s.background) glyph = U' ';
    }
    wchar_t text[2] = {static_cast<wchar_t>(glyph), 0};
    cchar_t cell;
    setcchar(&cell, text, a, pair, nullptr);
    mvadd_wch(y, x, &cell);
}

}  // namespace

Style style_of(std::uint8_t attribute, bool mono) {
    Style s;
    s.blink = (attribute & kBlinkBit) != 0;
    if (!mono) {
        s.foreground = attribute & 0x0F;
        s.background = (attribute >> 4) & 0x07;
        return s;
    }
    // Monochrome attributes don't select colours: 0x01 gives underlined 7, 0x09 underlined 15,
    // 0x70 reverse, and 0x1E merely bright on black. With both colour fields zero the cell is
    // blank even if the bright bit is set.
    std::uint8_t fg = attribute & 0x07;
    std::uint8_t bg = (attribute >> 4) & 0x07;
    std::uint8_t bright = attribute & kBrightBit;
    if (fg == 0 && bg == 0) {
        s.foreground = s.background = 0;  // blank
    } else if (fg == 0 && bg == 7) {
        s.foreground = 0;  // reverse
        s.background = 7;
    } else {
        s.foreground = static_cast<std::uint8_t>(7 | bright);
        s.background = 0;
        s.underline = fg == 1;
    }
    return s;
}

int ansi_colour(std::uint8_t pc_colour) {
    return kAnsiOfPc[pc_colour & 7] + ((pc_colour & kBrightBit) ? 8 : 0);
}

void start(const Capabilities& caps) {
    // Clears the note and the shadow too, so a restart repaints from nothing.
    st = State{};
    st.caps = caps;
    // One more than the colour combinations, as pair 0 stays unused: 129 here, and 257 below once
    // backgrounds may be bright. Eight colours can manage with exactly 64 through pair_zero.
    if (caps.colours >= 16 && caps.pairs >= 1 + 16 * 8) {
        st.palette = 16;
    } else if (caps.colours >= 8 && caps.pairs >= 64) {
        st.palette = 8;
        st.pair_zero = caps.pairs < 1 + 8 * 8;
    }
    st.blink_attr = caps.blink;
    st.bright_back = !caps.blink && st.palette == 16 && caps.pairs >= 1 + 16 * 16;
    // Reads the palette, pair_zero and bright_back, so it comes after all three are settled.
    init_pairs();
    st.started = true;
}

// Only turns the drawing calls off; curses itself is not ended here.
void stop() {
    st.started = false;
}

bool started() {
    return st.started;
}

bool changed() {
    if (!st.started) return false;
    // Rows come before view(), which relies on them. A new note or a resize shows up here through
    // `full`.
    if (st.full || screen_rows() != st.rows || video::mode() != st.mode) return true;
    View v = view();
    if (v.top != st.top || v.left != st.left) return true;
    Cursor c = wanted_cursor(v);
    if (c.shown != st.cursor_shown || c.column != st.cursor_column || c.row != st.cursor_row)
        return true;
    const std::uint8_t* mem = video::text_memory();
    std::size_t span = static_cast<std::size_t>(v.columns) * kCellBytes;
    for (int y = v.top; y < v.top + v.rows; ++y) {
        std::size_t at = (static_cast<std::size_t>(y) * video::kColumns + v.left) * kCellBytes;
        if (std::memcmp(mem + at, st.shadow.data() + at, span) != 0) return true;
    }
    return false;
}

void draw() {
    if (!st.started) return;
    if (screen_rows() != st.rows || video::mode() != st.mode) {
        st.rows = screen_rows();
        st.mode = video::mode();
        st.full = true;
    }
    View v = view();
    // The shadow follows PC positions, so after a scroll it no longer tells what stands in a given
    // terminal cell.
    if (v.top != st.top || v.left != st.left) st.full = true;
    st.top = v.top;
    st.left = v.left;
    if (st.full) {
        erase();  // what lies outside the PC screen stays blank
        draw_note(v);
    }
    const std::uint8_t* mem = video::text_memory();
    for (int y = v.top; y < v.top + v.rows; ++y) {
        for (int x = v.left; x < v.left + v.columns; ++x) {
            std::size_t at = (static_cast<std::size_t>(y) * video::kColumns + x) * kCellBytes;
            if (!st.full && mem[at] == st.shadow[at] && mem[at + 1] == st.shadow[at + 1]) continue;
            st.shadow[at] = mem[at];
            st.shadow[at + 1] = mem[at + 1];
            put_cell(y - v.top, x - v.left, mem[at], mem[at + 1]);
        }
    }
    Cursor c = wanted_cursor(v);
    if (st.full || c.shown != st.cursor_shown) curs_set(c.shown ? 1 : 0);
    st.cursor_shown = c.shown;
    st.cursor_column = c.column;
    st.cursor_row = c.row;
    // Putting cells moves the curses cursor, so it is placed last.
    move(c.row, c.column);
    st.full = false;
    wnoutrefresh(stdscr);
    doupdate();
}

void resize(int rows, int columns) {
    if (!st.started) return;
    // Updates LINES and COLS, from which the view is worked out.
    resizeterm(rows, columns);
    st.full = true;
}

void ring_bell() {
    if (st.started) beep();
}

void set_note(const std::string& text) {
    if (text == st.note) return;
    st.note = text;
    st.full = true;
}

// Blanks the row on the terminal but keeps the note's text, so the next full draw() brings it
// back.
void clear_note_row() {
    if (!st.started) return;
    View v = view();
    if (v.note_row < 0) return;
    move(v.note_row, 0);
    clrtoeol();
    wnoutrefresh(stdscr);
    doupdate();
}

// Uses the view of the last draw(): with top at 2, PC row 24 is terminal row 22. Rows above the
// view come out negative.
int terminal_row(int pc_row) {
    return pc_row - st.top;
}

}  // namespace pc::presenter
