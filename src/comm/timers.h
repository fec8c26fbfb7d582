// Time-outs on the BIOS tick clock, with the midnight rule, and the
// calibrated millisecond delay.
#pragma once

#include <cstdint>

namespace kvl {

constexpr std::int32_t kTicksPerDay = 0x1800B0;

struct TickTimer {
    std::int32_t start = 0;
    std::int32_t expiry = 0;
};

// The BIOS tick count (0040:006C), full and its low word. Each read is a
// service point.
std::int32_t bios_tick_count();
std::uint16_t bios_tick_low();

std::int32_t ticks_to_seconds(std::int32_t ticks);
std::int32_t seconds_to_ticks(std::int32_t seconds);
void timer_start_ticks(TickTimer& timer, std::int32_t ticks);
void timer_start_seconds(TickTimer& timer, std::int32_t seconds);
bool timer_expired(const TickTimer& timer);
std::int32_t timer_elapsed_ticks(const TickTimer& timer);

extern std::uint16_t loops_per_millisecond;
void calibrate_delay();
void delay_ms(std::uint16_t milliseconds);

// The serial layer's start-up: calibrates the delay, installs the
// allocation-failure policy and publishes the CRC-32 table.
void init_timers();

}  // namespace kvl
