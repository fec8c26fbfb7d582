#include "transfer/status_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "comm/timers.h"
#include "console/screen_control.h"
#include "console/text_format.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "runtime/status_bar.h"
#include "term/input.h"

namespace kvl {

String transfer_window_title;
std::int32_t last_shown_transfer_count = 0;

namespace {

constexpr std::uint8_t kRule = 0xC4;
constexpr std::uint8_t kTopLeft = 0xDA, kTopRight = 0xBF, kBottomLeft = 0xC0, kBottomRight = 0xD9;
constexpr std::uint8_t kSide = 0xB3;
constexpr int kTitleRuleLength = 76;  // the blank and the rule together, with the title's length
constexpr int kBoxInside = 76;
constexpr double kTicksPerSecond = 18.2;
constexpr std::int32_t kSecondsPerMinute = 60;

// Value fields: column, row.
struct Field {
    int column, row;
};
constexpr Field kFileNameField{12, 2};
constexpr int kFileNameWidth = 68;  // to column 79, where the rows end
constexpr int kTimeColumn = 18;
constexpr int kCountColumn = 38;
constexpr int kCountWidth = 8;
constexpr int kRateColumn = 69;
constexpr int kRateWidth = 5;
constexpr int kEstimatedRow = 4, kElapsedRow = 5, kRemainingRow = 6;

constexpr std::size_t kSavedBytes = std::size_t{kSavedRows} * pc::video::kColumns * 2;

// The sysop's F-keys work during a transfer, and showing or removing the
// bar moves the caller's window. So the transfer window keeps the screen
// rows it was drawn on, the cursor is kept as a screen position, and the
// end gives back only the window's rows that are not the bar's now.
struct SavedScreen {
    std::uint8_t cells[kSavedBytes] = {};
    int top = 1;  // the screen row of the window's row 1
    int column = 1;
    int screen_row = 1;  // of the cursor
    std::uint8_t attribute = 7;
};
SavedScreen saved;
// The transfer whose window is drawn, or nil.
TransferHandle shown_for = nullptr;

// The screen row of a window row.
int screen_row_of(int row) {
    return saved.top + row - 1;
}

// Whether a screen row lies in the caller's window as it is now.
bool in_window(int screen_row) {
    return screen_row >= pc::crt::window_top() && screen_row <= pc::crt::window_bottom();
}

String repeated(std::uint8_t c, int n) {
    String s;
    for (int i = 0; i < n; ++i) s.push_back(c);
    return s;
}

String title_rule() {
    const int title = static_cast<int>(transfer_window_title.size());
    String s(" ");
    s += repeated(kRule, std::max(0, kTitleRuleLength - title - 1));
    s += "[";
    s += transfer_window_title;
    s += "]-";
    return s;
}

String boxed(std::uint8_t left, std::string_view inside, std::uint8_t right) {
    String s(" ");
    s.push_back(left);
    s += inside;
    s.push_back(right);
    return s;
}

// The frame and labels, rows 1 to 9.
void window_rows(String (&rows)[kWindowRows]) {
    rows[0] = title_rule();
    rows[1] = " FileName-:";
    rows[2] = " ";
    rows[2] += repeated(kRule, 78);
    rows[3] =
        " Estimated-Time\xC4:       FileSize\xC4\xC4--:         Bytes   TroughPut\xC4\xC4--:      "
        "CPS";
    rows[4] = " Elapsed-Time\xC4--:       Transferred-:         Bytes   Efficiency\xC4--:      %";
    rows[5] = " Remaining-Time-:       Remaining\xC4--:         Bytes   Total-Errors-:      #";
    rows[6] = boxed(kTopLeft, repeated(kRule, kBoxInside), kTopRight);
    String bar(" ");
    bar += repeated(kProgressEmpty, kProgressWidth);
    bar += " ";
    rows[7] = boxed(kSide, bar, kSide);
    rows[8] = boxed(kBottomLeft, repeated(kRule, kBoxInside), kBottomRight);
}

std::uint8_t window_attribute(std::uint8_t foreground) {
    return bar_attribute(foreground, door().bar_background);
}

// A refresh comes after every subpacket and mostly rewrites what is there:
// a field the screen already shows, in the colour in effect, is left alone.
bool shown(int column, int row, std::string_view text) {
    const int x = pc::crt::window_left() + column - 1;
    const int y = screen_row_of(row);
    if (x + static_cast<int>(text.size()) - 1 > pc::video::kColumns || y > pc::video::rows())
        return false;
    const std::uint8_t* cell =
        pc::video::text_memory() + 2 * ((y - 1) * pc::video::kColumns + x - 1);
    const std::uint8_t attribute = pc::crt::attribute();
    for (std::size_t i = 0; i < text.size(); ++i, cell += 2)
        if (cell[0] != static_cast<std::uint8_t>(text[i]) || cell[1] != attribute) return false;
    return true;
}

// A row the bar covers now is left to the bar.
void write_at(int column, int row, std::string_view text) {
    const int y = screen_row_of(row);
    if (!in_window(y) || shown(column, row, text)) return;
    pc::crt::go_to(column, y - pc::crt::window_top() + 1);
    pc::crt::write(text);
}

// A value wider than its field is written in full over the label to its
// right; once a value there is narrower again, the label comes back. The
// width last written at each place of the window.
int value_widths[kWindowRows + 1][pc::video::kColumns + 1] = {};

void write_value(int column, int row, std::string_view text) {
    write_at(column, row, text);
    const int width = static_cast<int>(text.size());
    int& last = value_widths[row][column];
    if (width < last) {
        String rows[kWindowRows];
        window_rows(rows);
        const std::string_view label = rows[row - 1].view();
        const std::size_t from = std::min(label.size(), std::size_t(column - 1 + width));
        const DoorState& d = door();
        pc::crt::set_attribute(window_attribute(d.bar_normal_colour));
        write_at(column + width, row, label.substr(from, std::size_t(last - width)));
        pc::crt::set_attribute(window_attribute(d.bar_highlight_colour));
    }
    last = width;
}

void save_screen() {
    saved.top = pc::crt::window_top();
    saved.column = pc::crt::where_x();
    saved.screen_row = pc::crt::window_top() + pc::crt::where_y() - 1;
    saved.attribute = pc::crt::attribute();
    std::memcpy(saved.cells, pc::video::text_memory(), kSavedBytes);
}

void restore_screen() {
    constexpr std::size_t kRowBytes = std::size_t{pc::video::kColumns} * 2;
    for (int row = 1; row <= kWindowRows; ++row) {
        const int y = screen_row_of(row);
        if (y > kSavedRows || !in_window(y)) continue;
        const std::size_t at = static_cast<std::size_t>(y - 1) * kRowBytes;
        std::memcpy(pc::video::text_memory() + at, saved.cells + at, kRowBytes);
    }
    pc::video::touch();
    pc::crt::go_to(saved.column, saved.screen_row - pc::crt::window_top() + 1);
    pc::crt::set_attribute(saved.attribute);
    restore_cursor_shape();
}

void draw_window() {
    DoorState& d = door();
    std::memset(value_widths, 0, sizeof value_widths);
    pc::crt::set_attribute(window_attribute(d.bar_normal_colour));
    pc::crt::go_to(1, 1);
    String rows[kWindowRows];
    window_rows(rows);
    for (int i = 0; i < kWindowRows; ++i) {
        pc::crt::clear_to_end_of_line();
        if (i + 1 < kWindowRows)
            pc::crt::write_line(rows[i]);
        else
            pc::crt::write(rows[i]);
    }
    pc::crt::set_attribute(window_attribute(d.bar_highlight_colour));
}

void refresh(TransferHandle h) {
    const std::int32_t size = file_size(h);
    const std::int32_t remaining = bytes_remaining(h);
    const std::int32_t transferred = bytes_transferred(h);
    const std::int32_t elapsed = elapsed_ticks(h);

    write_at(kFileNameField.column, kFileNameField.row,
             pad_text(display_file_name(h), kFileNameWidth, ' '));
    write_value(kTimeColumn, kEstimatedRow, format_minutes_seconds(estimate_seconds(h, size)));
    write_value(kTimeColumn, kElapsedRow, format_minutes_seconds(ticks_to_seconds(elapsed)));
    write_value(kTimeColumn, kRemainingRow, format_minutes_seconds(estimate_seconds(h, remaining)));
    write_value(kCountColumn, kEstimatedRow, number_text(size, kCountWidth));
    write_value(kCountColumn, kElapsedRow, number_text(transferred, kCountWidth));
    write_value(kCountColumn, kRemainingRow, number_text(remaining, kCountWidth));

    // Only what this call sent counts: a resumed file started at its offset.
    double throughput = 0;
    if (elapsed > 0)
        throughput = (double(transferred) - double(start_offset(h))) / (elapsed / kTicksPerSecond);
    write_value(kRateColumn, kEstimatedRow,
                number_text(static_cast<std::int32_t>(std::trunc(throughput)), kRateWidth));
    const double rate = h->protocol->port->baud / 10.0;
    const double efficiency = rate > 0 ? throughput / rate * 100 : 0;
    write_value(kRateColumn, kElapsedRow, real_text(efficiency, kRateWidth, 0));
    write_value(kRateColumn, kRemainingRow, number_text(total_errors(h), kRateWidth));

    // A count that went down (the receiver asked for an earlier position)
    // leaves a bar too long: clear it before drawing the shorter one.
    if (transferred == 0 || transferred < last_shown_transfer_count) clear_progress_bar();
    last_shown_transfer_count = transferred;
    draw_progress_bar(size == 0 ? 0.0 : 1.0 - double(remaining) / double(size));
}

bool local_key_waiting() {
    pc::Registers regs;
    regs.ax = 0x0100;
    pc::interrupt(0x16, regs);
    return !regs.zero;
}

// The window drawn over the screen as it stands, which it keeps to put back.
void show_window() {
    save_screen();
    hide_cursor();
    draw_window();
}

}  // namespace

void transfer_status_proc(TransferHandle h, bool starting, bool ending) {
    if (starting) {
        show_window();
        shown_for = h;
    } else if (ending) {
        restore_screen();
        shown_for = nullptr;
    } else {
        refresh(h);
    }
}

void beneath_transfer_window(void (*change)()) {
    if (shown_for == nullptr) {
        change();
        return;
    }
    restore_screen();
    change();
    show_window();
    refresh(shown_for);
}

bool local_escape_pressed() {
    if (!local_key_waiting()) return false;
    return get_key() == kKeyEscape;
}

String format_minutes_seconds(std::int32_t seconds) {
    String s = number_text(seconds / kSecondsPerMinute, 3);
    const std::int32_t rest = seconds % kSecondsPerMinute;
    s += ':';
    s += static_cast<char>('0' + rest / 10);
    s += static_cast<char>('0' + rest % 10);
    return s;
}

void draw_progress_bar(double fraction) {
    const int n = std::min(kProgressWidth, static_cast<int>(std::floor(fraction * kProgressWidth)));
    if (n > 0) write_at(kProgressColumn, kProgressRow, repeated(kProgressFull, n));
}

void clear_progress_bar() {
    DoorState& d = door();
    pc::crt::set_attribute(window_attribute(d.bar_normal_colour));
    write_at(kProgressColumn, kProgressRow, repeated(kProgressEmpty, kProgressWidth));
    pc::crt::set_attribute(window_attribute(d.bar_highlight_colour));
}

void init_status_window() {
    transfer_window_title.clear();
    last_shown_transfer_count = 0;
    saved = SavedScreen{};
    shown_for = nullptr;
}

}  // namespace kvl
