// All key input of the door, from the caller and the local keyboard, with
// the call watch: time limit, carrier, inactivity warning and hang-up.
#pragma once

#include <cstdint>

#include "console/short_string.h"
#include "runtime/door_state.h"

namespace kvl {

// The inactivity timer runs this long to the warning, then the lead time to
// the hang-up.
constexpr int kWarningSeconds = kInactivitySeconds - kInactivityLeadSeconds;

constexpr std::uint8_t kKeyNone = 0;
constexpr std::uint8_t kKeyBackspace = 8;
constexpr std::uint8_t kKeyReturn = 13;
constexpr std::uint8_t kKeyEscape = 27;

constexpr std::uint8_t kExitTimeUp = 97;
constexpr std::uint8_t kExitInactive = 98;
constexpr std::uint8_t kExitCarrierLost = 99;

// Set by read_local_key when the key was an extended one.
extern bool extended_key_flag;
// True while get_key waits and for a key from the caller; false when the
// key came from the local keyboard.
extern bool key_source_flag;
// Set when ESC ended read_line, cleared when RETURN did.
extern bool line_escaped_flag;

// The key value of an extended key's scan code (128..255 for the keys the
// door knows, the scan code itself otherwise).
std::uint8_t map_extended_scan(std::uint8_t scan);

// Waits for a local key.
std::uint8_t read_local_key();
// The next non-zero key from either side; may end the door (97, 98, 99).
std::uint8_t get_key();
// Waits for a byte from the port; a line error discards the rest received.
void receive_byte(std::uint8_t& key);

// Line editing of text up to max_length characters; RETURN or ESC ends it.
void read_line(String& text, std::uint8_t max_length, bool clear_first);
template <std::size_t N>
void read_line(ShortString<N>& text, std::uint8_t max_length, bool clear_first) {
    String line(text.view());
    read_line(line, max_length, clear_first);
    text.assign(line.view());
}

// The call watch while send_byte waits for room: the time limit (97),
// carrier (99) and the caller's inactivity, counted from the last key or the
// last byte taken (98), end the call; the sysop's hot keys that end it or
// stay on the local screen act; other local keys are held for the next read.
void watch_call_while_sending();
// A transmit wait begins / the caller took output again.
void start_transmit_wait();
void note_caller_took_output();
// Drops the output the caller never took and puts the output in its ending mode.
void end_call_while_sending();

// Drops pending local keys (they never reach the hot keys) and what the port
// has received.
void flush_input();

// Resets the flags above.
void init_input();

}  // namespace kvl
