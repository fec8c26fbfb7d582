// The BIOS tick count and the DOS time of day, from the host clock in local
// time, from a clock started at a given time of day (optionally running
// faster), or from a virtual clock that tests set and advance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc::clock {

// 1675/92 ticks per second from local midnight, wrapping at one day.
constexpr std::uint32_t kTicksPerDay = 0x1800B0;
constexpr std::int64_t kTickNumerator = 1675;  // ticks = microseconds * 1675 / (92 * 10^6)
constexpr std::int64_t kTickDenominator = 92;
constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;

enum class Mode {
    real,     // host local time
    started,  // KVL_CLOCK=HH:MM[:SS][xN]: starts at a time of day, runs N times host speed
    virtual_  // tests: moves only when advanced, or when the idle machine skips ahead
};

struct Setting {
    Mode mode = Mode::real;
    std::int64_t start_us = 0;  // time of day at start, for started and virtual
    int speed = 1;              // for started
    int day_number = 0;         // days since 1 January 1980 at start, for started and virtual
};

// Parses a KVL_CLOCK value: "real", or HH:MM[:SS] optionally followed by xN.
std::optional<Setting> parse_setting(std::string_view text);

void init(const Setting& setting);
Mode mode();

// Microseconds since local midnight of the emulated clock's current day (0 .. one day).
std::int64_t time_of_day_us();
// Days since 1 January 1980 of the emulated clock's current day.
int day_number();
// Monotonic emulated microseconds since init (never wraps).
std::int64_t now_us();

// BIOS tick count since midnight, 0 .. kTicksPerDay - 1; also stored at 0040:006C.
std::uint32_t bios_ticks();
// Emulated microseconds until the tick count next changes.
std::int64_t us_to_next_tick();
// Emulated microseconds until the tick count has moved on by `ticks`, or
// until midnight, where it starts again, if that is sooner.
std::int64_t us_to_ticks_passed(std::uint32_t ticks);

// Virtual clock only: move time forward.
void advance_us(std::int64_t us);
// Virtual clock only: set the time of day (same day, or the next one when earlier).
void set_time_of_day_us(std::int64_t us);

// The host's monotonic clock in microseconds, whatever the emulated clock does.
std::int64_t host_monotonic_us();

// Host microseconds per emulated microsecond divided out: converts an emulated
// span to host time for sleeping (started mode runs N times faster).
std::int64_t host_us_for(std::int64_t emulated_us);

}  // namespace pc::clock
