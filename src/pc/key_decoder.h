// Turns the bytes a terminal sends for its keys into BIOS keys: characters
// with their scan codes, extended keys as character 0 and a scan code, with
// the shift flags each was typed with. xterm/VT220 sequences (and the rxvt
// and Linux console variants), Alt as an ESC prefix, UTF-8 text mapped to the
// PC character set. A sequence it does not know is dropped whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/keyboard.h"

namespace pc {

// Scan codes of the PC keyboard the decoder produces.
namespace scan {
constexpr std::uint8_t kEscape = 1;
constexpr std::uint8_t kBackspace = 14;
constexpr std::uint8_t kTab = 15;
constexpr std::uint8_t kEnter = 28;
constexpr std::uint8_t kF1 = 59;  // F1..F10 are 59..68
constexpr std::uint8_t kShiftF1 = 84;
constexpr std::uint8_t kCtrlF1 = 94;
constexpr std::uint8_t kAltF1 = 104;
constexpr std::uint8_t kF11 = 133;
constexpr std::uint8_t kF12 = 134;
constexpr std::uint8_t kShiftF11 = 135;
constexpr std::uint8_t kShiftF12 = 136;
constexpr std::uint8_t kCtrlF11 = 137;
constexpr std::uint8_t kCtrlF12 = 138;
constexpr std::uint8_t kAltF11 = 139;
constexpr std::uint8_t kAltF12 = 140;
constexpr std::uint8_t kHome = 71;
constexpr std::uint8_t kUp = 72;
constexpr std::uint8_t kPgUp = 73;
constexpr std::uint8_t kLeft = 75;
constexpr std::uint8_t kRight = 77;
constexpr std::uint8_t kEnd = 79;
constexpr std::uint8_t kDown = 80;
constexpr std::uint8_t kPgDn = 81;
constexpr std::uint8_t kIns = 82;
constexpr std::uint8_t kDel = 83;
constexpr std::uint8_t kAlt1 = 120;  // Alt-1..Alt-9, Alt-0 are 120..129
constexpr std::uint8_t kAltMinus = 130;
constexpr std::uint8_t kAltEquals = 131;
}  // namespace scan

class KeyDecoder {
  public:
    // A lone ESC is the ESC key once this long passes without another byte.
    static constexpr std::int64_t kEscapeWaitUs = 50'000;
    // A sequence left unfinished this long is dropped.
    static constexpr std::int64_t kSequenceWaitUs = 1'000'000;
    // Longer sequences are no keys: dropped.
    static constexpr std::size_t kMaxSequence = 32;

    // One byte from the terminal, received at host time now_us.
    void feed(std::uint8_t byte, std::int64_t now_us);
    // Ends a wait that has run out by now_us (a lone ESC becomes the ESC key).
    void timeout(std::int64_t now_us);
    // Host time by which timeout() should be called, or -1 when nothing waits.
    std::int64_t deadline_us() const;

    // Keys decoded so far, oldest first; taking them empties the list.
    std::vector<keyboard::Key> take();
    void reset();

  private:
    enum class State { ground, escape, csi, ss3, linux_fkey, utf8 };

    void ground(std::uint8_t byte);
    void after_escape(std::uint8_t byte);
    void in_csi(std::uint8_t byte);
    void in_ss3(std::uint8_t byte);
    void in_utf8(std::uint8_t byte);
    void finish_csi(char final_byte);
    void emit(std::uint8_t character, std::uint8_t scan, std::uint8_t shift);
    void to_ground();

    State state_ = State::ground;
    std::int64_t since_us_ = 0;  // when the pending wait began
    std::string sequence_;       // parameter and intermediate bytes of a sequence
    bool overlong_ = false;
    char32_t code_point_ = 0;
    int continuation_ = 0;    // UTF-8 bytes still to come
    bool drop_text_ = false;  // the UTF-8 character followed ESC: no key
    std::vector<keyboard::Key> keys_;
};

}  // namespace pc
