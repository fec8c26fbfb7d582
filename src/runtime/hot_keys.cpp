/*
 * Acts on the keys the sysop presses at the local keyboard during a door run. sysop_hot_key hands
 * a key to hot_key, which takes the function and Alt keys and passes the rest to shifted_hot_key;
 * the actions change the door data record, the time limit or the screen, hold a chat, or end the
 * program. chat and prompt_file_name run key loops of their own, and sysop_waits counts them from
 * in_chat and prompting. The generator state and prompting live here, and init_hot_keys resets
 * both.
 */
#include "runtime/hot_keys.h"

#include <algorithm>

#include "comm/port.h"
#include "comm/timers.h"
#include "console/file_primitives.h"
#include "console/screen_control.h"
#include "console/text_format.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/speaker.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"
#include "runtime/status_bar.h"
#include "term/colour_output.h"
#include "term/display_file.h"
#include "term/door_port.h"
#include "term/input.h"
#include "transfer/send_file.h"
#include "transfer/status_window.h"

namespace kvl {

namespace {

constexpr std::uint8_t kPromptFiller = 0xC4;  // horizontal line
constexpr std::uint8_t kPromptDot = 0xFA;     // small dot
// The carets in the input row are toggles and take no column, so the space is column 1, the
// bracket column 2 and the first dot column 3.
constexpr int kPromptColumn = 3;
constexpr std::uint8_t kFirstNameByte = 32;
constexpr std::uint8_t kLastNameByte = 154;
constexpr std::uint32_t kGarbageCountBase = 8;
constexpr std::uint32_t kGarbageCountRange = 15;
constexpr std::uint8_t kGarbageFirstChar = 33;
// 33 plus a draw of 0 to 221 gives 33 to 254, so the sum fits a byte and no space or control code
// below it is sent.
constexpr std::uint32_t kGarbageCharRange = 222;

// A linear congruential generator with a fixed seed.
constexpr std::uint32_t kGarbageMultiplier = 134775813;
constexpr std::uint32_t kGarbageSeed = 0;
std::uint32_t garbage_seed = kGarbageSeed;
bool prompting = false;

String one_char(std::uint8_t c) {
    String s;
    s.push_back(c);
    return s;
}

void toggle_vip() {
    DoorDataRecord& r = door_data_record();
    r.set_vip_user(!r.vip_user());
    show_vip_marker();
    click();
}

// Clearing the flag sweeps upwards and setting it sweeps downwards, so the sysop hears which way
// it went. The marker is redrawn only after the sweep has ended.
void toggle_kill() {
    DoorDataRecord& r = door_data_record();
    if (r.kill_user()) {
        r.set_kill_user(false);
        sweep(kSweepLowHz, kSweepHighHz);
    } else {
        r.set_kill_user(true);
        sweep(kSweepHighHz, kSweepLowHz);
    }
    show_kill_marker();
}

void change_access(int step) {
    DoorDataRecord& r = door_data_record();
    // The sum is taken as int so that it can go below zero before the clamp: 3 - 5 is -2 and
    // becomes 0, where 16 bits unsigned would wrap to 65534. A stored level above 255 drops to 255
    // on either key.
    int level = std::clamp(int{r.access_level()} + step, 0, kAccessMax);
    r.set_access_level(static_cast<std::uint16_t>(level));
    show_access_level_box();
    click();
}

void change_time(int minutes) {
    DoorState& d = door();
    // time_left subtracts the elapsed minutes from this limit, so moving the limit moves the time
    // left by the same amount.
    d.time_limit = static_cast<std::int16_t>(d.time_limit + minutes);
    show_minutes_left_box();
    click();
}

void type_file() {
    String name = prompt_file_name(kTypeFilePrompt);
    // An empty name is a cancelled prompt; a file that does not exist ends the action in the same
    // silent way.
    if (name.empty() || !file_exists(name)) return;
    new_line();
    display_file(name, true);
}

void send_file() {
    String name = prompt_file_name(kSendFilePrompt);
    if (name.empty() || !file_exists(name)) return;
    // No message either way: the screen is as it was, and the caller saw
    // only the transfer.
    send_file_to_caller(name);
}

// Shift-less keys are the door program's.
bool shifted_hot_key(std::uint8_t key) {
    if (!shift_held()) return false;
    switch (key) {
        case kKeyInsert:
            toggle_vip();
            return true;
        case kKeyDelete:
            toggle_kill();
            return true;
        case kKeyHome:
            write_text(one_char(kBel));
            return true;
        case kKeyEnd:
            beneath_transfer_window(toggle_line_mode);
            return true;
        case kKeyPgUp:
            change_access(kAccessStep);
            return true;
        case kKeyPgDn:
            change_access(-kAccessStep);
            return true;
        case kKeyUp:
            change_time(1);
            return true;
        case kKeyDown:
            change_time(-1);
            return true;
        case kKeyRight:
            change_time(5);
            return true;
        case kKeyLeft:
            change_time(-5);
            return true;
        default:
            return false;
    }
}

bool hot_key(std::uint8_t key) {
    if (key >= kKeyF1 && key <= kKeyF10) {
        // F1 to F10 are consecutive codes, so 187 gives page 1 and 196 gives page 10.
        show_bar_page(key - kKeyF1 + 1);
        return true;
    }
    switch (key) {
        case kKeyAltC:
            // Within a chat the key is swallowed. A nested chat would clear in_chat on its way out
            // while the outer loop was still running.
            if (!door().in_chat) chat();
            return true;
        case kKeyAltG:
            send_garbage();
            return true;
        case kKeyAltH:
            // Neither this call nor throw_out returns, so the cases need no break and do not run
            // into each other.
            hang_up();
        case kKeyAltQ:
            throw_out();
        case kKeyAltS:
            beneath_transfer_window(pc::crt::clear_window);
            return true;
        case kKeyAltT:
            type_file();
            return true;
        case kKeyAltZ:
            send_file();
            return true;
        default:
            return shifted_hot_key(key);
    }
}

}  // namespace

void sysop_hot_key(std::uint8_t& key) {
    if (!hot_key(key)) return;
    // Cleared after the action, since a chat or a prompt reads further keys in the meantime. For a
    // key that is not hot, both values stay as they were.
    key = 0;
    extended_key_flag = false;
}

void click() {
    pc::speaker::sound(kClickHz);
    delay_ms(kClickMs);
    pc::speaker::no_sound();
}

void sweep(unsigned from_hz, unsigned to_hz) {
    const int step = from_hz <= to_hz ? 1 : -1;
    // The end test follows the tone, so both end frequencies sound and equal ones give a single
    // tone. From 2000 to 4000 that is 2001 steps, and the call blocks for about two seconds.
    for (int hz = static_cast<int>(from_hz);; hz += step) {
        pc::speaker::sound(static_cast<unsigned>(hz));
        delay_ms(1);
        if (hz == static_cast<int>(to_hz)) break;
    }
    pc::speaker::no_sound();
}

std::uint32_t garbage_random(std::uint32_t range) {
    // The state wraps modulo 2^32, and the product's high half scales it to the range without a
    // division. A state of 0 steps to 1, which gives 0 for range 15; the next state, 134775814,
    // gives 6 for range 222.
    garbage_seed = garbage_seed * kGarbageMultiplier + 1;
    return static_cast<std::uint32_t>((std::uint64_t{garbage_seed} * range) >> 32);
}

void send_garbage() {
    // The length, 8 to 22 characters, is drawn first from the same sequence as the characters, so
    // the order of the draws decides what is sent.
    const std::uint32_t n = kGarbageCountBase + garbage_random(kGarbageCountRange);
    for (std::uint32_t i = 0; i < n; ++i)
        write_text(one_char(
            static_cast<std::uint8_t>(kGarbageFirstChar + garbage_random(kGarbageCharRange))));
}

// Borrows the two bar rows for a small line editor on the local keyboard, then puts back the
// window, the screen state and the bar page. Cursor and colour changes must stay between the save
// and the restore.
String prompt_file_name(std::string_view prompt) {
    DoorState& d = door();
    String row1(" ");
    row1 += centre_text(prompt, kBarColumns, static_cast<char>(kPromptFiller));
    String row2(" [^");
    for (std::size_t i = 0; i < kFileNameInputMax; ++i) row2.push_back(kPromptDot);
    row2 += "^]";
    draw_bar(row1, row2);

    save_screen_state();
    // The driver keeps its cursor inside the window, and the input row is
    // above it: the whole screen is the window while the prompt is up.
    pc::crt::window(1, 1, pc::video::kColumns, pc::video::rows());
    pc::crt::set_attribute(bar_attribute(d.bar_highlight_colour, d.bar_background));
    place_cursor(kPromptColumn, 2);

    String name;
    prompting = true;
    while (true) {
        const std::uint8_t key = read_local_key();
        // Extended keys are no characters of a name.
        if (extended_key_flag) continue;
        if (key == kKeyReturn) break;
        if (key == kKeyEscape) {
            // ESC discards what was typed, so callers need only test for an empty name. Return on
            // an empty row gives the same result.
            name.clear();
            break;
        }
        if (key == kKeyBackspace) {
            // With nothing typed the key is ignored; otherwise the cursor would step back over the
            // bracket.
            if (name.empty()) continue;
            name.pop_back();
            // Back one cell, the dot drawn again over the character, then back onto the dot.
            pc::crt::write_char(kKeyBackspace);
            pc::crt::write_char(kPromptDot);
            pc::crt::write_char(kKeyBackspace);
        } else if (key >= kFirstNameByte && key <= kLastNameByte &&
                   name.size() < kFileNameInputMax) {
            // Bytes outside 32 to 154, and anything typed after 76 characters, are dropped without
            // an echo.
            name.push_back(key);
            pc::crt::write_char(key);
        }
    }
    prompting = false;

    pc::crt::window(1, kBarRows + 1, pc::video::kColumns, pc::video::rows());
    restore_screen_state();
    show_bar_page(d.bar_page);
    return name;
}

int sysop_waits() {
    return (door().in_chat ? 1 : 0) + (prompting ? 1 : 0);
}

void chat() {
    DoorState& d = door();
    const String prefix(node_config_record().display_path_prefix());
    d.in_chat = true;
    display_file(std::string(prefix.view()) + std::string(kChatStartFile), false);
    new_line();
    // A colour is sent only when the speaker changes, so the first character gets one only if it
    // comes from the other side than the last key before the chat.
    bool caller_spoke_last = key_source_flag;
    do {
        const std::uint8_t key = get_key();
        const bool from_caller = key_source_flag;
        if (d.ansi_enabled) {
            if (from_caller && !caller_spoke_last) write_text(configured_colour(kCallerChatColour));
            if (!from_caller && caller_spoke_last) write_text(configured_colour(kSysopChatColour));
        }
        caller_spoke_last = from_caller;
        if (key == kKeyReturn) {
            new_line();
        } else if (key == kKeyEscape) {
            // ESC from the caller is ignored. The request is kept in the door state, and the loop
            // tests it after each key.
            if (!from_caller) d.chat_end_requested = true;
        } else if (key == kKeyBackspace) {
            write_text("\b \b");
        } else if (key >= ' ') {
            write_text(one_char(key));
        }
    } while (!d.chat_end_requested);
    // Left set, this would end the next chat after its first key.
    d.chat_end_requested = false;
    new_line();
    display_file(std::string(prefix.view()) + std::string(kChatEndFile), false);
    new_line();
    // Cleared last, so sysop_waits still counts the chat while the end file is shown.
    d.in_chat = false;
}

void throw_out() {
    begin_call_end();
    clear_screen();
    write_line(one_char(kBel));
    write_line(node_config_record().sysop_name() + " is throwing you out the door!");
    write_line("Standby as control returns to the bbs.");
    // Five steps of 200 ms, so the caller has about a second to read the message.
    for (int n = kCountdownFrom; n >= 1; --n) {
        write_text(number_text(n, 0) + " ");
        delay_ms(kCountdownStepMs);
    }
    write_text("Poff!");
    pc::dos::exit_program(kExitThrownOut);
}

void hang_up() {
    // The exit handler's close then drops the modem lines.
    if (!door().local_mode && door_port() != nullptr)
        port_set_options(door_port(), kOptDropModemLines);
    pc::dos::exit_program(kExitHungUp);
}

void init_hot_keys() {
    garbage_seed = kGarbageSeed;
    prompting = false;
}

}  // namespace kvl
