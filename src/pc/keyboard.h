// The BIOS keyboard: a key buffer of character and scan code words with the
// shift state each key was typed with, served through INT 16h, and the shift
// flags at 0040:0017. Keys come from a key source: the sysop's terminal or a
// script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc::keyboard {

constexpr std::uint8_t kRightShift = 0x01;
constexpr std::uint8_t kLeftShift = 0x02;
constexpr std::uint8_t kCtrl = 0x04;
constexpr std::uint8_t kAlt = 0x08;

// A BIOS key word: scan code in the high byte, character in the low byte;
// an extended key has character 0 (or 0xE0 for the grey keys, which the
// BIOS standard read turns into 0).
struct Key {
    std::uint8_t character = 0;
    std::uint8_t scan = 0;
    std::uint8_t shift = 0;  // shift flags while the key is handled
};

constexpr std::size_t kBufferSize = 16;  // BIOS type-ahead buffer: 15 keys

// Installs INT 16h and clears the buffer and shift flags.
void init();

// Adds a key to the type-ahead buffer; false when the buffer is full (the key is lost).
bool push(Key key);
bool pending();

// A scripted key source for tests: keys wait in order and move into the
// type-ahead buffer as it has room, like a typist who keeps on typing, so a
// script may be longer than the buffer.
void script(Key key);
void script_text(std::string_view text);  // characters with their scan code 0
std::size_t scripted();                   // keys of the script not yet in the buffer

// INT 16h services, also reachable directly:
// function 00h: waits for a key, takes it and sets the shift flags to its state.
// (Functions 10h and 11h give the grey keys' 0xE0 as it is.)
std::uint16_t read();
// function 01h: the next key word without taking it, or nothing.
bool peek(std::uint16_t* word);
// function 02h: the shift flags byte.
std::uint8_t shift_flags();

}  // namespace pc::keyboard
