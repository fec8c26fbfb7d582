#include "term/input.h"

#include <algorithm>
#include <array>

#include "comm/port.h"
#include "comm/timers.h"
#include "console/text_format.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "runtime/hot_keys.h"
#include "runtime/status_bar.h"
#include "term/colour_output.h"
#include "term/door_port.h"
#include "term/fatal.h"

namespace kvl {

bool extended_key_flag = false;
bool key_source_flag = false;
bool line_escaped_flag = false;

namespace {

constexpr std::uint8_t kBarTimePage = 2;

constexpr std::string_view kTimeUpMessage = "Times up 4 today... Hanging upp phone!";
constexpr std::string_view kInactiveMessage = "User got lame (fingers)... Hanging upp phone!";
constexpr std::string_view kCarrierLostMessage = "No carrier or carrier lost...";

// Without an open port there is no caller: no carrier and nothing received.
bool carrier_present() {
    return door_port() != nullptr && port_carrier_detect(door_port());
}

bool caller_byte_ready() {
    return door_port() != nullptr && port_char_ready(door_port());
}

// A key as the keyboard BIOS gives it.
struct RawKey {
    std::uint8_t character = 0;
    std::uint8_t scan = 0;
};

// Keys the sysop typed while the caller held the line, kept in order for the
// next key read; the BIOS buffer behind them is only 15 keys deep.
constexpr std::size_t kHeldKeyMax = 32;
std::array<RawKey, kHeldKeyMax> held_keys;
std::size_t held_count = 0;

// Restarted by every key taken and every byte the caller takes from us.
TickTimer caller_idle;
// What the minutes-left box showed when the transmit wait last looked.
std::int16_t minutes_shown_while_sending = 0;

bool bios_key_pending() {
    pc::Registers regs;
    regs.ax = 0x0100;
    pc::interrupt(0x16, regs);
    return !regs.zero;
}

RawKey bios_read_key() {
    pc::Registers regs;
    regs.ax = 0x0000;
    pc::interrupt(0x16, regs);
    return {regs.al(), regs.ah()};
}

bool local_key_pending() {
    return held_count > 0 || bios_key_pending();
}

void note_caller_activity() {
    timer_start_seconds(caller_idle, kInactivitySeconds);
}

// These talk to the caller at length or open a prompt: they wait for the
// next key wait, when the caller reads again.
bool waits_for_key_wait(std::uint8_t key) {
    return key == kKeyAltC || key == kKeyAltG || key == kKeyAltT || key == kKeyAltZ;
}

// The sysop's keys while send_byte waits: hot keys that end the call or stay
// on the local screen act now; every other key is held for later.
void take_local_keys_while_sending() {
    while (held_count < kHeldKeyMax && bios_key_pending()) {
        const RawKey raw = bios_read_key();
        if (raw.character == 0) {
            std::uint8_t key = map_extended_scan(raw.scan);
            if (key != kKeyNone && !waits_for_key_wait(key)) {
                if (key == kKeyAltH || key == kKeyAltQ) end_call_while_sending();
                extended_key_flag = true;
                sysop_hot_key(key);
                extended_key_flag = false;
                if (key == kKeyNone) {  // taken by the hot keys
                    note_caller_activity();
                    continue;
                }
            }
        }
        held_keys[held_count++] = raw;
    }
}

void show_inactivity_warning() {
    constexpr int kLead = kInactivityLeadSeconds;
    String text = "\x1b[1A\x1b[80DHit me! (Within ";
    if (kLead >= 60) {
        text += number_text(kLead / 60, 0).view();
        text += " min. ";
    } else {
        text += number_text(kLead, 0).view();
        text += " sec. ";
    }
    text += "pleas...)";
    text += kBel;
    save_cursor();
    write_text(text);
    restore_cursor();
}

// Releases the time slice, telling the machine how long nothing the key wait
// watches can change unless a key or a byte arrives: until the inactivity
// timer runs out or the clock reaches its next minute (time left, the bar).
void release_until_change(const TickTimer& inactivity) {
    const std::int32_t to_timeout =
        inactivity.expiry - inactivity.start + 1 - timer_elapsed_ticks(inactivity);
    const pc::dos::Time now = pc::dos::get_time();
    const std::int32_t hundredths_to_minute = (60 - now.second) * 100 - now.hundredths;
    // Rounded up, and a tick more so the minute has surely turned.
    const std::int32_t to_minute = seconds_to_ticks(hundredths_to_minute) / 100 + 2;
    const std::int32_t ticks = std::max<std::int32_t>(1, std::min(to_timeout, to_minute));
    pc::Registers regs;
    regs.ax = 0x1000;
    regs.cx = static_cast<std::uint16_t>(ticks >> 16);
    regs.dx = static_cast<std::uint16_t>(ticks & 0xFFFF);
    pc::interrupt(0x15, regs);
}

}  // namespace

std::uint8_t map_extended_scan(std::uint8_t s) {
    const bool known = s == 15 || (s >= 16 && s <= 25) || (s >= 30 && s <= 38) ||
                       (s >= 44 && s <= 50) || (s >= 59 && s <= 68) || (s >= 71 && s <= 73) ||
                       s == 75 || s == 77 || (s >= 79 && s <= 127);
    if (known) return static_cast<std::uint8_t>(s + 128);
    if (s >= 128 && s <= 140) return static_cast<std::uint8_t>(s + 6);
    return s;
}

std::uint8_t read_local_key() {
    extended_key_flag = false;
    RawKey raw;
    if (held_count > 0) {
        raw = held_keys[0];
        std::copy(held_keys.begin() + 1, held_keys.begin() + held_count, held_keys.begin());
        --held_count;
    } else {
        raw = bios_read_key();
    }
    if (raw.character != 0) return raw.character;
    extended_key_flag = true;
    return map_extended_scan(raw.scan);
}

void end_call_while_sending() {
    // What the caller never took is dropped: the end's own words go first.
    if (door_port() != nullptr) port_flush_output(door_port());
    begin_call_end();
}

void watch_call_while_sending() {
    DoorState& d = door();
    if (d.time_accounting && time_left() <= 0) {
        end_call_while_sending();
        fatal_caller(kExitTimeUp, kTimeUpMessage);
    }
    if (d.time_accounting && d.bar_shown && d.bar_page == kBarTimePage &&
        time_left() != minutes_shown_while_sending) {
        minutes_shown_while_sending = time_left();
        show_minutes_left_box();
    }
    if (d.carrier_watch && !d.local_mode && !carrier_present())
        fatal_local(kExitCarrierLost, kCarrierLostMessage);
    if (timer_expired(caller_idle)) {
        end_call_while_sending();
        fatal_caller(kExitInactive, kInactiveMessage);
    }
    take_local_keys_while_sending();
}

void start_transmit_wait() {
    minutes_shown_while_sending = time_left();
}

void note_caller_took_output() {
    note_caller_activity();
}

std::uint8_t get_key() {
    DoorState& d = door();
    TickTimer inactivity;
    timer_start_seconds(inactivity, kWarningSeconds);
    bool warned = false;
    std::int16_t last_minutes = time_left();
    extended_key_flag = false;
    key_source_flag = true;

    if (d.time_accounting && time_left() <= 0) fatal_caller(kExitTimeUp, kTimeUpMessage);

    std::uint8_t key = kKeyNone;
    while (key == kKeyNone) {
        if (d.time_accounting && d.bar_shown && d.bar_page == kBarTimePage) {
            const std::int16_t minutes = time_left();
            if (minutes != last_minutes) {
                last_minutes = minutes;
                show_minutes_left_box();
            }
        }
        if (d.carrier_watch && !d.local_mode && !carrier_present())
            fatal_local(kExitCarrierLost, kCarrierLostMessage);
        if (timer_expired(inactivity)) {
            if (warned) fatal_caller(kExitInactive, kInactiveMessage);
            show_inactivity_warning();
            timer_start_seconds(inactivity, kInactivityLeadSeconds);
            warned = true;
        }
        if (local_key_pending()) {
            key = read_local_key();
            if (extended_key_flag) sysop_hot_key(key);
            if (key != kKeyNone)
                key_source_flag = false;
            else
                timer_start_seconds(inactivity, kWarningSeconds);
            warned = false;
            note_caller_activity();
        } else if (!d.local_mode && caller_byte_ready()) {
            receive_byte(key);
            if (key != kKeyNone) note_caller_activity();
        } else {
            release_until_change(inactivity);
        }
    }
    return key;
}

void receive_byte(std::uint8_t& key) {
    PortHandle port = door_port();
    if (port == nullptr) return;
    while (!port_char_ready(port)) give_up_time_slice();
    port_get_char(port, key);
    if (comm_status != kOk) port_flush_input(port);
}

void read_line(String& text, std::uint8_t max_length, bool clear_first) {
    if (clear_first) text.clear();
    if (text.size() > max_length) text.resize(max_length);
    if (!text.empty()) write_text(text);
    while (true) {
        const std::uint8_t key = get_key();
        if (key == kKeyReturn || key == kKeyEscape) {
            line_escaped_flag = key == kKeyEscape;
            break;
        }
        if (key == kKeyBackspace) {
            if (!text.empty()) {
                text.pop_back();
                write_text("\b \b");
            }
        } else if (key != kKeyNone && text.size() < max_length) {
            text.push_back(key);
            String echo;
            echo.push_back(key);
            write_text(echo);
        }
    }
    if (line_escaped_flag) text.clear();
    new_line();
}

void flush_input() {
    held_count = 0;
    while (local_key_pending()) read_local_key();
    if (!door().local_mode && door_port() != nullptr) port_flush_input(door_port());
}

void init_input() {
    extended_key_flag = false;
    key_source_flag = false;
    line_escaped_flag = false;
    held_count = 0;
    minutes_shown_while_sending = 0;
    note_caller_activity();
}

}  // namespace kvl
