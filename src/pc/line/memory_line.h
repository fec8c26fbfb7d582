// A line for unit tests: the caller is this object. It records what the door
// sent, injects received bytes with line errors and breaks, and can drop
// carrier, force the modem-status lines and stall its reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/line/line.h"

namespace pc::line {

class MemoryLine : public Line {
  public:
    explicit MemoryLine(Options options = {});

    // ---- the caller sends ----
    void inject(std::string_view bytes);
    void inject_byte(std::uint8_t byte, std::uint8_t flags = 0);  // flags: kParity, kFraming, ...
    void inject_break();  // a 00h with the break and framing conditions

    // ---- the caller's reader ----
    // What the door sent and the reader took, in order.
    const std::string& sent() const { return sent_; }
    // Takes and clears what was sent so far.
    std::string take_sent();
    // A stalled reader takes nothing: output stays pending and CTS drops at
    // the high-water mark, as on a network line whose caller stopped reading.
    void stall(bool stalled) { stalled_ = stalled; }

    // ---- modem lines ----
    // Carrier on or off (off: as if the caller hung up).
    void set_carrier(bool on);
    // Forces CTS, DSR or RI to a level; nullopt gives CTS and DSR back to the
    // line's own rule and RI back to low.
    void force_cts(std::optional<bool> level);
    void force_dsr(std::optional<bool> level);
    void force_ri(std::optional<bool> level);
    // The caller's sender honours RTS (default off: bytes arrive regardless,
    // as from a sender without flow control).
    void honour_rts(bool on) {
        honour_rts_ = on;
        note_input_news();
    }

    // What the UART drove, and how often DTR dropped (hang-ups).
    int hang_ups() const { return hang_ups_; }
    std::uint16_t divisor() const { return divisor_; }
    std::uint8_t line_control() const { return line_control_; }
    bool break_on() const { return break_on_; }
    int breaks_sent() const { return breaks_sent_; }

    bool pump() override;
    void hang_up() override;
    void set_format(std::uint16_t divisor, std::uint8_t line_control) override;
    void set_break(bool on) override;

  private:
    void apply_overrides();

    std::string sent_;
    bool stalled_ = false;
    std::optional<bool> cts_, dsr_, ri_;
    int hang_ups_ = 0;
    std::uint16_t divisor_ = 0;
    std::uint8_t line_control_ = 0;
    bool break_on_ = false;
    int breaks_sent_ = 0;
};

}  // namespace pc::line
