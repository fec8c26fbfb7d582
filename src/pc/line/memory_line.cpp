/*
 * Stands in for a caller in memory: injected bytes go to the base Line's input, and pump() moves
 * its pending output into sent_ unless the reader is stalled. Forced modem levels are kept as
 * optionals and reapplied together on each change.
 */
#include "pc/line/memory_line.h"

namespace pc::line {

MemoryLine::MemoryLine(Options options) : Line(options) {
    honour_rts_ = false;
}

void MemoryLine::inject(std::string_view bytes) {
    host_received(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void MemoryLine::inject_byte(std::uint8_t byte, std::uint8_t flags) {
    queue_input(byte, flags);
}

void MemoryLine::inject_break() {
    queue_input(0, kBreak | kFraming);
}

std::string MemoryLine::take_sent() {
    // Takes pending output first, so no separate pump() is needed; while stalled, only bytes taken
    // earlier come back.
    MemoryLine::pump();
    std::string s;
    s.swap(sent_);
    return s;
}

bool MemoryLine::pump() {
    if (stalled_) return false;
    std::size_t n = 0;
    const std::uint8_t* p = host_pending(&n);
    if (n == 0) return false;
    sent_.append(reinterpret_cast<const char*>(p), n);
    host_written(n);
    return true;
}

void MemoryLine::hang_up() {
    ++hang_ups_;
    // As on a host line, the reader gets what it takes before the call drops.
    MemoryLine::pump();
    Line::hang_up();
}

void MemoryLine::set_carrier(bool on) {
    set_connected(on);
}

void MemoryLine::force_cts(std::optional<bool> level) {
    cts_ = level;
    apply_overrides();
}
void MemoryLine::force_dsr(std::optional<bool> level) {
    dsr_ = level;
    apply_overrides();
}
void MemoryLine::force_ri(std::optional<bool> level) {
    ri_ = level;
    apply_overrides();
}

void MemoryLine::apply_overrides() {
    // RI is in the mask even when unforced, which holds it low; CTS and DSR join only when forced.
    // force_cts(false) alone gives mask kRi | kCts, levels 0.
    std::uint8_t mask = kRi, levels = 0;
    if (cts_) mask |= kCts, levels |= *cts_ ? kCts : 0;
    if (dsr_) mask |= kDsr, levels |= *dsr_ ? kDsr : 0;
    if (ri_ && *ri_) levels |= kRi;
    override_status(mask, levels);
}

void MemoryLine::set_format(std::uint16_t divisor, std::uint8_t line_control) {
    divisor_ = divisor;
    line_control_ = line_control;
}

void MemoryLine::set_break(bool on) {
    // Counts only off-to-on changes: two set_break(true) calls in a row add one.
    if (on && !break_on_) ++breaks_sent_;
    break_on_ = on;
    Line::set_break(on);
}

}  // namespace pc::line
