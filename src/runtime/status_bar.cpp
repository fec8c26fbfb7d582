/*
 * Keeps a two-row status bar at the top of the local screen while the caller's text scrolls in a
 * window below it. Drawing follows one pattern: save cursor and colour, hide the cursor, widen the
 * window to the whole screen, write, then put window and cursor back. Page texts are built from
 * the door data record with carets marking highlighted parts, and the small markers and number
 * boxes are written over them afterwards. The saved cursor has a single slot, so these drawing
 * sequences must not be nested.
 */
#include "runtime/status_bar.h"

#include "console/screen_control.h"
#include "console/text_format.h"
#include "pc/crt.h"
#include "pc/video.h"
#include "runtime/credits.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"

namespace kvl {

namespace {

// A caret in a bar text switches between the normal and the highlight colour and takes up no
// column itself.
constexpr std::uint8_t kCaret = '^';
constexpr std::int32_t kBytesPerMegabyte = 1'000'000;
constexpr int kNameWidth = 30;
constexpr int kCommentWidth = 45;
constexpr int kCountWidth = 5;
constexpr int kAmountWidth = 11;
constexpr int kRateWidth = 4;
constexpr int kCallerWindowTop = kBarRows + 1;

struct ScreenState {
    int column = 1;
    int row = 1;
    std::uint8_t attribute = 7;
};
// Column and row count from the corner of the window in force when they were taken, so a change of
// window means correcting the row before it is restored.
ScreenState saved;

struct Window {
    int left, top, right, bottom;
};

Window current_window() {
    return {pc::crt::window_left(), pc::crt::window_top(), pc::crt::window_right(),
            pc::crt::window_bottom()};
}
void set_window(const Window& w) {
    pc::crt::window(w.left, w.top, w.right, w.bottom);
}
// The driver keeps its cursor inside the window, so the bar rows are drawn
// with the whole screen as the window for a moment.
void whole_screen() {
    pc::crt::window(1, 1, pc::video::kColumns, pc::video::rows());
}
void caller_window() {
    pc::crt::window(1, kCallerWindowTop, pc::video::kColumns, pc::video::rows());
}

// Writes at the cursor while it stays on the row: a text that fills the row
// must not spill into the caller's window below.
void write_on_row(std::uint8_t c, int row) {
    // Compares against a screen row, which holds only while the whole screen is the window. Once
    // the last column is written the cursor wraps to the next row, and the rest of the text is
    // dropped.
    if (pc::crt::where_y() == row) pc::crt::write_char(c);
}

struct BarPen {
    std::uint8_t foreground;
    std::uint8_t background;
    void apply() const { pc::crt::set_attribute(bar_attribute(foreground, background)); }
};

// "[^Bob^]" shows the brackets in the normal colour and Bob highlighted. The highlight state lives
// in DoorState and the pen is shared by both rows, so carets must come in pairs or the switched
// colour carries over into the next text.
void draw_bar_text(const String& text, int row, BarPen& pen) {
    DoorState& d = door();
    pc::crt::go_to(1, row);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == kCaret) {
            pen.foreground = d.bar_highlight_state ? d.bar_normal_colour : d.bar_highlight_colour;
            d.bar_highlight_state = !d.bar_highlight_state;
            pen.apply();
        } else {
            write_on_row(text[i], row);
        }
    }
    // Skipped when the text filled the row, because the cursor has then moved on and the clear
    // would wipe the row below.
    if (pc::crt::where_y() == row) pc::crt::clear_to_end_of_line();
}

// Monochrome screens show the bar in grey and white on black.
std::uint8_t monochrome_foreground(std::uint8_t c) {
    // Dim colours turn grey and bright ones white, so 12 becomes 15. The ranges from 128 do the
    // same for the blinking versions: 130 becomes 135, 140 becomes 143.
    if (c <= 6) return 7;
    if (c >= 8 && c <= 14) return 15;
    if (c >= 128 && c <= 134) return 135;
    if (c >= 136 && c <= 142) return 143;
    return c;
}

String join(std::initializer_list<std::string_view> pieces) {
    String s;
    for (std::string_view p : pieces) s += p;
    return s;
}

// Fixed widths hold the labels in place whatever the record contains, which the markers and number
// boxes rely on, as they are written at fixed columns.
String field(std::string_view text, int width) {
    return pad_text(text, width, ' ');
}
String number(std::int32_t value, int width) {
    return number_text(value, width);
}

// The brackets after Vip and Chat are left blank here and marked by show_bar_page once the row is
// drawn.
BarPage page_1() {
    const DoorDataRecord& r = door_data_record();
    return {join({" User [^", field(r.user_name(), kNameWidth), "^][^",
                  field(r.second_user_name(), kNameWidth), "^]  Vip [ ]"}),
            join({" Comment [^", field(r.comment(), kCommentWidth), "^]  Help F5-F8   Chat [ ]"})};
}

// Totals are shown in whole megabytes of a million bytes, rounded down: 2,500,000 shows as 2. The
// Min box stays blank until show_minutes_left_box fills it, and the Kill User box until a marker
// is set.
BarPage page_2() {
    const DoorDataRecord& r = door_data_record();
    return {join({" Cnf [123456789] Acx [^", number(r.access_level(), 3), "^] UL(#/Mb) [^",
                  number(r.upload_count(), kCountWidth), "^/^",
                  number(r.upload_total() / kBytesPerMegabyte, kCountWidth), "^] Posted  [^",
                  number(r.posted_count(), kCountWidth), "^] Calls [^",
                  number(r.number_of_calls(), kCountWidth), "^]"}),
            join({" Acx [^", "-REMOVED-", "^] Min [   ] DL(#/Mb) [^",
                  number(r.download_count(), kCountWidth), "^/^",
                  number(r.download_total() / kBytesPerMegabyte, kCountWidth), "^] Recived [^",
                  number(r.received_count(), kCountWidth), "^] Kill User [ ]"})};
}

BarPage page_3() {
    const DoorDataRecord& r = door_data_record();
    return {join({" UL Week [^", number(r.upload_week(), kAmountWidth), "^]      UL Month [^",
                  number(r.upload_month(), kAmountWidth), "^]      Byte Cred [^",
                  number(r.byte_credit(), kAmountWidth), "^]"}),
            join({" DL Week [^", number(r.download_week(), kAmountWidth), "^]      DL Month [^",
                  number(r.download_month(), kAmountWidth), "^]      File Cred [^",
                  number(r.file_credit(), kAmountWidth), "^]"})};
}

BarPage page_4() {
    const DoorDataRecord& r = door_data_record();
    return {join({" Baud Rate [^", number(r.baud_rate(), kCountWidth), "^] Top UL CPS [^",
                  number(r.top_upload_cps(), kRateWidth), "^] Last Date [^", r.last_date(),
                  "^] First Date [^", r.first_date(), "^]"}),
            join({" Lock Rate [^", number(r.lock_rate(), kCountWidth), "^] Top DL CPS [^",
                  number(r.top_download_cps(), kRateWidth), "^] Last Time [^", r.last_time(),
                  "^] Birth Date [^", r.birth_date(), "^]"})};
}

constexpr std::string_view kAboutKit = " ** DoorKit for Kv-Lantern v1.05 - v1.17 / ";

BarPage page_9() {
    return {door().door_title,
            join({"KvlKit v", kKitVersion, kAboutKit, kBarBuildTag, kAuthorCredit})};
}

// Carets are left out of the count because they are never drawn.
constexpr std::size_t visible_length(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += c != '^';
    return n;
}
// A version or credit text of another length stops the build here, instead of being cut off or
// leaving a gap on screen.
static_assert(visible_length("KvlKit v") + visible_length(kKitVersion) + visible_length(kAboutKit) +
                      visible_length(kBarBuildTag) + visible_length(kAuthorCredit) ==
                  kBarColumns,
              "the about row fills the bar");

void write_marker(bool set, std::uint8_t colour, int row) {
    DoorState& d = door();
    // Character 4 is the diamond of the PC character set. Clearing writes a space over it, so the
    // rest of the row need not be redrawn.
    if (set)
        write_on_bar(colour, d.bar_background, kMarkerColumn, row, String("\x04"));
    else
        write_on_bar(d.bar_normal_colour, d.bar_background, kMarkerColumn, row, String(" "));
}

bool bar_shows(int page) {
    // Both tests are needed, since remove_bar leaves bar_page at the last page shown.
    return door().bar_shown && door().bar_page == page;
}

}  // namespace

std::uint8_t bar_attribute(std::uint8_t foreground, std::uint8_t background) {
    // Blink is bit 7 of the attribute, which leaves three bits for the background. Without blink,
    // foreground 12 on background 1 gives 0x1C.
    std::uint8_t blink = foreground >= kBlinkingColours ? 0x80 : 0;
    return static_cast<std::uint8_t>(blink | (foreground & 0x0F) | ((background & 0x07) << 4));
}

BarPage bar_page_texts(int n) {
    // Codes 0x18 to 0x1B are the arrows of the PC character set. The closing zero lets join take
    // these arrays as string views.
    char arrow_up[] = {'\x18', 0}, arrow_right[] = {'\x1A', 0}, arrow_down[] = {'\x19', 0},
         arrow_left[] = {'\x1B', 0};
    switch (n) {
        case 1:
            return page_1();
        case 2:
            return page_2();
        case 3:
            return page_3();
        case 4:
            return page_4();
        case 5:
            return {
                " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean "
                "[^S^]creen",
                "      [^F1^]..[^F10^] Toggle Conference Flags      [^T^]ype File    [^Z^]end "
                "File"};
        case 6:
            return {join({" Shift: [^", arrow_up, "^] Inc Time 1 Min    [^", arrow_right,
                          "^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]"}),
                    join({"        [^", arrow_down, "^] Dec Time 1 Min    [^", arrow_left,
                          "^] Dec Time 5 Min    To Dec Acx 5 [^Page Down^]"})};
        case 7:
            return {
                " Shift: [^Insert^] Toggle vip  user    [^Home^] Will send bell to wake user up ;)",
                "        [^Delete^] Toggle kill user    [^End^]  Toggle 25/43/50 screen lines "
                "mode"};
        case 8:
            return {
                " [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: "
                "Arrow/PgUp/PgDn Keys",
                " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The "
                "Bar"};
        case 9:
            return page_9();
        // An unknown page gives two empty rows; show_bar_page filters such numbers out before
        // asking.
        default:
            return {};
    }
}

void save_screen_state() {
    saved = {pc::crt::where_x(), pc::crt::where_y(), pc::crt::attribute()};
}

void restore_screen_state() {
    // The position is relative to the window, so callers must have set the final window first.
    pc::crt::go_to(saved.column, saved.row);
    pc::crt::set_attribute(saved.attribute);
}

void draw_bar(const String& row1, const String& row2) {
    DoorState& d = door();
    // Has to come before whole_screen, while the cursor is still measured in the caller's window.
    save_screen_state();
    hide_cursor();
    Window before = current_window();
    whole_screen();
    BarPen pen{d.bar_normal_colour, d.bar_background};
    pen.apply();
    draw_bar_text(row1, 1, pen);
    draw_bar_text(row2, 2, pen);
    // When the bar first appears the caller's window moves down by the bar's rows, so the saved
    // row drops by as many to keep the cursor on the same screen line: with two bar rows, row 10
    // becomes row 8. On a redraw the window is already right and is put back as it was.
    if (!d.bar_shown) {
        caller_window();
        saved.row -= kBarRows;
    } else {
        set_window(before);
    }
    d.bar_shown = true;
    restore_screen_state();
    restore_cursor_shape();
}

void remove_bar() {
    DoorState& d = door();
    // Guards the row correction below, which would shift the cursor wrongly if applied with no bar
    // shown.
    if (!d.bar_shown) return;
    save_screen_state();
    hide_cursor();
    whole_screen();
    for (int row = 1; row <= kBarRows; ++row) {
        pc::crt::go_to(1, row);
        pc::crt::clear_to_end_of_line();
    }
    // The reverse of the step in draw_bar: the window stays the whole screen, so row 8 of the
    // caller's window becomes row 10 again.
    saved.row += kBarRows;
    d.bar_shown = false;
    restore_screen_state();
    restore_cursor_shape();
}

void write_on_bar(std::uint8_t foreground, std::uint8_t background, int column, int row,
                  const String& text) {
    // A position outside the bar is ignored, which keeps a caller from writing into the text
    // window.
    if ((row != 1 && row != 2) || column < 1 || column > kBarColumns) return;
    // Marker colours are fixed constants and need mapping here; draw_bar does not, as start_up
    // already picks grey and white for the bar on such screens.
    if (door().monochrome_display) {
        background = 0;
        foreground = monochrome_foreground(foreground);
    }
    save_screen_state();
    hide_cursor();
    Window before = current_window();
    whole_screen();
    pc::crt::set_attribute(bar_attribute(foreground, background));
    pc::crt::go_to(column, row);
    for (std::size_t i = 0; i < text.size(); ++i) write_on_row(text[i], row);
    set_window(before);
    restore_screen_state();
    restore_cursor_shape();
}

void show_bar_page(int n) {
    if (n == kRemoveBar) {
        remove_bar();
        return;
    }
    if (n < 1 || n > kLastBarPage) return;
    BarPage page = bar_page_texts(n);
    // Redraws both rows and wipes earlier markers, so the flags are written again afterwards. A
    // flag that is not set needs no call, its box being blank already.
    draw_bar(page.row1, page.row2);
    DoorState& d = door();
    d.bar_page = static_cast<std::uint8_t>(n);
    const DoorDataRecord& r = door_data_record();
    if (n == 1) {
        if (r.vip_user()) write_marker(true, kVipMarkerColour, 1);
        if (r.chat_flag()) write_marker(true, kAlertMarkerColour, 2);
    } else if (n == 2) {
        if (r.kill_user()) write_marker(true, kAlertMarkerColour, 2);
    }
}

void show_minutes_left_box() {
    // Without time accounting there is no limit, and the time left is
    // counted from midnight: nothing to show.
    if (!door().time_accounting || !bar_shows(2)) return;
    // Overwrites just the number, in the highlight colour the page text uses, so a changing value
    // does not redraw the bar.
    write_on_bar(door().bar_highlight_colour, door().bar_background, kNumberBoxColumn, 2,
                 number_text(time_left(), kNumberBoxWidth));
}

void show_access_level_box() {
    // Row 1 of page 2 holds the access level, in the same column as the minutes on row 2.
    if (!bar_shows(2)) return;
    write_on_bar(door().bar_highlight_colour, door().bar_background, kNumberBoxColumn, 1,
                 number_text(door_data_record().access_level(), kNumberBoxWidth));
}

void show_vip_marker() {
    // Unlike show_bar_page this passes a false flag on as well, which erases a marker set earlier.
    if (bar_shows(1)) write_marker(door_data_record().vip_user(), kVipMarkerColour, 1);
}

void show_kill_marker() {
    if (bar_shows(2)) write_marker(door_data_record().kill_user(), kAlertMarkerColour, 2);
}

void init_status_bar() {
    // Start values are the top left corner in grey, used if a restore comes before the first save.
    saved = ScreenState{};
}

}  // namespace kvl
