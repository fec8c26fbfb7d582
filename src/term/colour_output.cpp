/*
 * Turns colour codes in text into ANSI sequences and delivers the result to the caller, the local
 * screen and an active capture. Text is converted in full first, then emit records it, sends it
 * byte by byte and draws it. A byte that finds the transmit buffer full goes through
 * wait_for_room, which keeps the call watched meanwhile. The flags for an ending call and a
 * running watch decide whether such a byte waits or is dropped.
 */
#include "term/colour_output.h"

#include <array>

#include "comm/port.h"
#include "comm/timers.h"
#include "console/renderer.h"
#include "pc/machine.h"
#include "runtime/door_state.h"
#include "term/door_port.h"
#include "term/input.h"

namespace kvl {

namespace {

std::array<ColourString, kConfiguredColourCount + 1> colours;  // 1-based
// Handed out for numbers out of range and cleared on each such request, so nothing written to it
// lasts.
ColourString spare_colour;
// Innermost live capture; the others hang behind it through outer_. Not owned.
CallerCapture* capture = nullptr;

bool is_digit(std::uint8_t c, char high) {
    return c >= '0' && c <= high;
}

// The one scan both code kinds share: `length` characters from the marker on
// form a code when `is_code` says so; `append_code` adds its replacement.
template <typename IsCode, typename AppendCode>
void expand_codes(String& text, char marker, std::size_t length, IsCode is_code,
                  AppendCode append_code) {
    String out;
    const std::string_view in = text.view();
    std::size_t pos = 0;
    while (true) {
        const std::size_t p = in.find(marker, pos);
        if (p == std::string_view::npos) break;
        // The length test comes first because is_code indexes all `length` characters. A marker
        // that starts no code is copied alone and the scan resumes right after it, so in "||15"
        // the first bar stays as text and "|15" is still found.
        if (p + length <= in.size() && is_code(in.substr(p, length))) {
            out += in.substr(pos, p - pos);
            append_code(out, in.substr(p, length));
            pos = p + length;
        } else {
            out += in.substr(pos, p + 1 - pos);
            pos = p + 1;
        }
    }
    out += in.substr(pos);
    text = out;
}

void append_sequence(String& out, std::string_view prefix_and_digit) {
    out += prefix_and_digit;
    out += 'm';
}

// Once the call is ending, output waits for room only this long in all:
// its last words must not hold the node for a caller who does not read.
constexpr std::int32_t kEndGraceTicks = 36;  // about two seconds
// Set by begin_call_end and cleared only by init_terminal_io.
bool ending = false;
TickTimer end_grace;
bool watching = false;  // the call watch runs inside a transmit wait

// Waits while the caller holds the line, watching the call as a key wait
// does; false when the byte is to be dropped.
bool wait_for_room(PortHandle port) {
    // A hot key's own output during the watch: only what fits.
    if (watching) return false;
    // The timer runs from begin_call_end, not from each byte: once it has expired, a byte that
    // finds the buffer full is dropped without waiting.
    if (ending) {
        do {
            if (timer_expired(end_grace) || !port_carrier_detect(port)) return false;
            give_up_time_slice();
        } while (!port_transmit_ready(port));
        return true;
    }
    struct Watching {
        Watching() { watching = true; }
        ~Watching() { watching = false; }
    } guard;
    // Notes the minutes left now, so the watch redraws the minutes box only when they change.
    start_transmit_wait();
    // Most waits are over after one time slice: the watch runs only for
    // the passes that must go on waiting.
    give_up_time_slice();
    while (!port_transmit_ready(port)) {
        watch_call_while_sending();
        give_up_time_slice();
    }
    // Room in the buffer means bytes went out, so the inactivity count starts afresh.
    note_caller_took_output();
    return true;
}

// Sends, records and draws one converted text.
void emit(String& text) {
    if (text.empty()) return;
    const std::string_view bytes = text.view();
    // Recorded before sending, so a capture also holds bytes that send_byte later drops.
    if (capture != nullptr)
        capture->append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (!door().local_mode)
        for (char c : bytes) send_byte(static_cast<std::uint8_t>(c));
    // Only the innermost capture is asked; an outer one that mutes has no say while an inner one
    // lives.
    if (capture != nullptr && capture->mute_local()) return;
    // The bell is taken out of the local drawing only; the caller and the capture have already
    // been given it.
    if (door().quiet_local_mode && bytes.find(kBel) != std::string_view::npos) {
        String quiet;
        for (char c : bytes)
            if (c != kBel) quiet += c;
        render_text(quiet);
        return;
    }
    render_text(text);
}

}  // namespace

ColourString& configured_colour(int n) {
    if (n < 1 || n > kConfiguredColourCount) {
        spare_colour.clear();
        return spare_colour;
    }
    return colours[static_cast<std::size_t>(n)];
}

void set_default_colours() {
    constexpr std::array<std::uint8_t, kConfiguredColourCount> kDefaults = {7, 9, 15, 1, 14, 11};
    for (int n = 1; n <= kConfiguredColourCount; ++n) {
        // The prefix lacks its final "m", added below. Colour 9 gives ESC "[0;1;34m", nine
        // characters, which fits the ten of a ColourString.
        String s = ansi_colour_prefix(kDefaults[static_cast<std::size_t>(n - 1)]);
        s += 'm';
        configured_colour(n).assign(s.view());
    }
}

String ansi_colour_prefix(std::uint8_t colour) {
    String s;
    s += kEsc;
    s += '[';
    // Blink comes off before the bright test, which expects 0..15. Colour 140 becomes 12 with
    // "5;", then 4 with "1;", and ends as ESC "[5;1;31".
    if (colour >= kBlinkColour) {
        s += "5;";
        colour = static_cast<std::uint8_t>(colour - kBlinkColour);
    } else {
        s += "0;";
    }
    if (colour > 7) {
        s += "1;";
        colour = static_cast<std::uint8_t>(colour - 8);
    }
    s += '3';
    s += kAnsiColourDigits[colour & 7];
    return s;
}

String ansi_background_prefix(std::uint8_t colour) {
    String s;
    s += kEsc;
    s += "[4";
    s += kAnsiColourDigits[colour & 7];
    return s;
}

void expand_pipe_codes(String& text) {
    const bool ansi = door().ansi_enabled;
    expand_codes(
        text, '|', 3,
        [](std::string_view code) {
            // The first digit stops at 5, so "|60" stays as text. Codes accepted here but matched
            // by no range below, such as "|16" or "|48", vanish from the text.
            return is_digit(static_cast<std::uint8_t>(code[1]), '5') &&
                   is_digit(static_cast<std::uint8_t>(code[2]), '9');
        },
        [ansi](String& out, std::string_view code) {
            if (!ansi) return;
            const int n = (code[1] - '0') * 10 + (code[2] - '0');
            if (n <= 15) {
                append_sequence(out, ansi_colour_prefix(static_cast<std::uint8_t>(n)));
            } else if (n >= 20 && n <= 35) {
                // "|32" gives 32 - 20 + 128 = 140, blinking light red.
                append_sequence(
                    out, ansi_colour_prefix(static_cast<std::uint8_t>(n - 20 + kBlinkColour)));
            } else if (n >= 40 && n <= 47) {
                // "|44" gives ESC "[41m". Foreground sequences start with "0;" or "5;", and the
                // "0;" resets all attributes, so a background code has to follow a plain
                // foreground code to survive.
                append_sequence(out, ansi_background_prefix(static_cast<std::uint8_t>(n - 40)));
            } else if (n >= 51 && n <= 54) {
                out += configured_colour(n - 50).view();
            }
        });
}

void expand_at_codes(String& text) {
    const bool ansi = door().ansi_enabled;
    expand_codes(
        text, '@', 4,
        [](std::string_view code) {
            // Accepts @X00 to @X27, with no closing "@".
            return (code[1] == 'X' || code[1] == 'x') &&
                   is_digit(static_cast<std::uint8_t>(code[2]), '2') &&
                   is_digit(static_cast<std::uint8_t>(code[3]), '7');
        },
        [ansi](String& out, std::string_view code) {
            if (!ansi) return;
            const char digit = code[3];
            switch (code[2]) {
                case '0':
                    switch (digit) {
                        case '0':
                            out += "\x1b[0m";
                            break;
                        case '1':
                            out += "\x1b[1m";
                            break;
                        case '2':
                            out += "\x1b[5m";
                            break;
                        // @X07 is swallowed and produces nothing.
                        case '7':
                            break;
                        default:
                            // Digits 3..6 select configured colours 1..4: '5' - '3' + 1 is 3.
                            out += configured_colour(digit - '3' + 1).view();
                            break;
                    }
                    break;
                case '1':
                    // The digit is already an ANSI one and is not mapped: @X14 gives blue (34),
                    // while "|04" gives red (31). No reset is sent, so other attributes stay.
                    out += "\x1b[3";
                    out += digit;
                    out += 'm';
                    break;
                default:
                    out += "\x1b[4";
                    out += digit;
                    out += 'm';
                    break;
            }
        });
}

String convert_colour_codes(const String& text) {
    String s = text;
    if (s.view().find('|') != std::string_view::npos) expand_pipe_codes(s);
    if (s.view().find('@') != std::string_view::npos) expand_at_codes(s);
    return s;
}

void write_text(const String& text) {
    String s = convert_colour_codes(text);
    emit(s);
}

void write_line(const String& text) {
    String s = convert_colour_codes(text);
    s += "\r\n";
    emit(s);
}

void new_line() {
    write_text("\r\n");
}

void clear_screen() {
    write_text("\x1b[2J");
}

void save_cursor() {
    write_text("\x1b[s");
}

void restore_cursor() {
    write_text("\x1b[u");
}

void begin_call_end() {
    // A repeated call must not restart the grace, or the end could be put off again and again.
    if (ending) return;
    ending = true;
    timer_start_ticks(end_grace, kEndGraceTicks);
}

void send_byte(std::uint8_t byte) {
    // Without an open port there is nobody to send to.
    PortHandle port = door_port();
    if (port == nullptr) return;
    // wait_for_room is entered only when the buffer is full; its false means the byte is dropped.
    if (!port_transmit_ready(port) && !wait_for_room(port)) return;
    port_put_char(port, byte);
}

// Makes both well-known release calls, the DESQview-style one on interrupt 15h and the Windows one
// on 2Fh, one after the other.
void give_up_time_slice() {
    pc::Registers regs;
    regs.ax = 0x1000;
    pc::interrupt(0x15, regs);
    regs = {};
    regs.ax = 0x1680;
    pc::interrupt(0x2F, regs);
}

// Captures nest and must end in reverse order of creation, since the destructor puts back the
// outer one noted here.
CallerCapture::CallerCapture(bool mute_local) : outer_(capture), mute_local_(mute_local) {
    capture = this;
}

CallerCapture::~CallerCapture() {
    capture = outer_;
}

void CallerCapture::append(const std::uint8_t* bytes, std::size_t count) {
    bytes_.append(reinterpret_cast<const char*>(bytes), count);
    // Passed outward, so each enclosing capture sees the same bytes.
    if (outer_ != nullptr) outer_->append(bytes, count);
}

CallerCapture* CallerCapture::active() {
    return capture;
}

// Forgets the port handle without closing the port, and unhooks any capture still alive. The grace
// timer needs no reset, as it is read only while `ending` is set.
void init_terminal_io() {
    for (ColourString& c : colours) c.clear();
    door_port() = nullptr;
    capture = nullptr;
    ending = false;
    watching = false;
    init_input();
}

}  // namespace kvl
