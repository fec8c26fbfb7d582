// Placeholder until the timers land.
#include "comm/timers.h"

namespace kvl {

std::uint16_t loops_per_millisecond = 0;
std::int32_t bios_tick_count() { return 0; }
std::uint16_t bios_tick_low() { return 0; }
std::int32_t ticks_to_seconds(std::int32_t) { return 0; }
std::int32_t seconds_to_ticks(std::int32_t) { return 0; }
void timer_start_ticks(TickTimer&, std::int32_t) {}
void timer_start_seconds(TickTimer&, std::int32_t) {}
bool timer_expired(const TickTimer&) { return false; }
std::int32_t timer_elapsed_ticks(const TickTimer&) { return 0; }
void calibrate_delay() {}
void delay_ms(std::uint16_t) {}

}  // namespace kvl
