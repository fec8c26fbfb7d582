// The caller's side of a terminal that speaks UTF-8. The door writes and
// reads code page 437; such a terminal would show its glyph bytes as garbage
// and sends DEL for Backspace and escape sequences for its cursor keys. This
// layer, between the UART and the host, puts that right both ways:
//   out: every byte the local renderer draws as a glyph goes as that glyph's
//        UTF-8 character (the same table the local screen uses); the bytes it
//        acts on (BEL, BS, LF, FF, CR, ESC) and so every escape sequence pass
//        unchanged; a clear screen (ESC[2J) is followed by a cursor home
//        (ESC[H), since a PC's screen, the sysop's among them, homes the
//        cursor on it and such a terminal leaves it where it was;
//   in:  a UTF-8 character becomes its CP437 byte, or nothing where the code
//        page has none; DEL becomes BS; a cursor or function key's escape
//        sequence is one key the door has no use for and is dropped; an ESC
//        with nothing after it within kEscapeWaitUs is the ESC key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::line::utf8 {

// Longest UTF-8 form of one door byte (the glyphs are all in the BMP).
constexpr std::size_t kMaxEncoded = 3;
// How long an ESC waits for the rest of a key's sequence. Terminals send a
// key's sequence in one write; a person does not type ESC [ this fast.
constexpr std::int64_t kEscapeWaitUs = 100'000;
// Longest escape sequence taken as one key; a longer one is dropped.
constexpr std::size_t kMaxSequence = 32;

// The cursor home sent after each clear screen.
constexpr std::size_t kHomeLength = 3;
// Room enough for what n door bytes become.
constexpr std::size_t encoded_room(std::size_t n) {
    return n * kMaxEncoded + kHomeLength;
}

// What the door writes, as the caller's terminal must get it.
class Encoder {
  public:
    // Writes the caller's bytes for n door bytes to out (room for
    // encoded_room(n)); returns how many it wrote. A clear screen may be
    // split across calls.
    std::size_t encode(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
    // Forgets a clear screen begun, for a switch to binary.
    void reset() { clear_matched_ = 0; }

  private:
    std::size_t clear_matched_ = 0;  // bytes of ESC[2J seen so far
};

// What the caller types, as keys for the door.
class Decoder {
  public:
    // The caller's bytes that arrived at host time now_us; keys are appended.
    void feed(const std::uint8_t* p, std::size_t n, std::int64_t now_us,
              std::vector<std::uint8_t>& keys);
    // A lone ESC whose wait is over becomes the ESC key, and a sequence torn
    // off half way is dropped; true if either happened.
    bool expire(std::int64_t now_us, std::vector<std::uint8_t>& keys);
    // Host time at which expire() has something to do, or -1.
    std::int64_t deadline_us() const;
    // Gives up what it holds (a lone ESC is still a key), for a switch to
    // binary.
    void finish(std::vector<std::uint8_t>& keys);

  private:
    enum class State : std::uint8_t {
        ground,    // between characters
        utf8,      // inside a multi-byte character
        escape,    // after ESC
        sequence,  // after ESC [: parameters up to the final byte
        last_byte  // after ESC O or ESC [ [: the one final byte
    };
    void step(std::uint8_t b, std::int64_t now_us, std::vector<std::uint8_t>& keys);
    void start_character(std::uint8_t b, std::vector<std::uint8_t>& keys);
    void continue_character(std::uint8_t b, std::int64_t now_us, std::vector<std::uint8_t>& keys);

    State state_ = State::ground;
    char32_t code_ = 0;           // the character so far
    std::uint8_t needed_ = 0;     // continuation bytes still to come
    std::uint8_t low_ = 0x80;     // range of the next continuation byte, which
    std::uint8_t high_ = 0xBF;    // shuts out overlong forms and surrogates
    std::size_t length_ = 0;      // bytes of the escape sequence so far
    std::int64_t escape_at_ = 0;  // when its ESC came
};

}  // namespace pc::line::utf8
