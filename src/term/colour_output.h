// Colour-coded text for the caller: pipe and attribute codes turned into
// ANSI sequences (or dropped without ANSI), sent byte by byte to the port and
// mirrored on the local screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/short_string.h"

namespace kvl {

// ANSI colour digit of each PC colour 0..7.
constexpr char kAnsiColourDigits[] = "04261537";
constexpr std::uint8_t kBlinkColour = 128;  // added to a colour value for blinking
constexpr char kEsc = 27;
constexpr char kBel = 7;

// Configured colours: 1..4 for |51..|54 and @X03..@X06, 5 the sysop's and
// 6 the caller's chat colour.
constexpr int kConfiguredColourCount = 6;
constexpr int kSysopChatColour = 5;
constexpr int kCallerChatColour = 6;
using ColourString = ShortString<10>;
// n from 1 to 6; anything else gives a spare empty string.
ColourString& configured_colour(int n);
// The defaults used when the node configuration was not read: the sequences
// of colours 7, 9, 15, 1, 14 and 11.
void set_default_colours();

// ESC "[" with "0;" or "5;" (blinking), "1;" for bright, "3" and the digit;
// no final "m".
String ansi_colour_prefix(std::uint8_t colour);
// ESC "[4" and the ANSI digit of PC colour 0..7; no final "m".
String ansi_background_prefix(std::uint8_t colour);

// Convert in place; the result is cut at 255 characters.
void expand_pipe_codes(String& text);
void expand_at_codes(String& text);

// Both codes converted, pipe codes first, as write_text does.
String convert_colour_codes(const String& text);

void write_text(const String& text);
void write_line(const String& text);  // with CR LF, within 255 characters
void new_line();
void clear_screen();
void save_cursor();
void restore_cursor();

// Waits for room in the transmit buffer, then queues the byte. While it
// waits the call watch runs (watch_call_while_sending); once the call is
// ending it waits a short grace in all and then drops what does not fit.
void send_byte(std::uint8_t byte);
// The call is ending: from now on output never waits long for room.
void begin_call_end();
void give_up_time_slice();

// Records every converted text that write_text and write_line produce for
// the caller (whether or not a port is open), for tests and comparisons.
// With mute_local set, nothing is drawn on the local screen meanwhile.
class CallerCapture {
  public:
    explicit CallerCapture(bool mute_local = false);
    ~CallerCapture();
    CallerCapture(const CallerCapture&) = delete;
    CallerCapture& operator=(const CallerCapture&) = delete;

    const std::string& bytes() const { return bytes_; }
    void clear() { bytes_.clear(); }
    void append(const std::uint8_t* bytes, std::size_t count);
    bool mute_local() const { return mute_local_; }
    // The innermost capture alive, or nil.
    static CallerCapture* active();

  private:
    std::string bytes_;
    CallerCapture* outer_;
    bool mute_local_;
};

// Terminal I/O's initialisation: colours empty, port handle nil, input
// flags cleared.
void init_terminal_io();

}  // namespace kvl
