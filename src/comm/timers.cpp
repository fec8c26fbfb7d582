#include "comm/timers.h"

#include "comm/checksums.h"
#include "comm/memory.h"
#include "pc/clock.h"
#include "pc/machine.h"

namespace kvl {

namespace {

constexpr std::int32_t kRoundingTicks = 9;
constexpr std::int32_t kTickRateNumerator = 1675;  // ticks per second = 1675 / 92
constexpr std::int32_t kTickRateDenominator = 92;
// One poll round of the delay loop, and its length in milliseconds of one tick.
constexpr int kPollsPerLoop = 24;
constexpr std::uint16_t kMillisecondsPerTick = 55;

// One loop of the delay: polls the low tick word up to 24 times, stopping
// early when it has moved away from t.
bool poll_round(std::uint16_t t) {
    for (int i = 0; i < kPollsPerLoop; ++i)
        if (bios_tick_low() != t) return true;
    return false;
}

// Counts loops until the tick word leaves t or the count reaches limit.
std::uint16_t count_loops(std::uint16_t t, std::uint16_t limit) {
    std::uint16_t count = 0;
    bool moved = false;
    do {
        moved = poll_round(t);
        ++count;
    } while (count != limit && !moved);
    return count;
}

}  // namespace

std::uint16_t loops_per_millisecond = 0;

std::int32_t bios_tick_count() {
    return static_cast<std::int32_t>(pc::clock::bios_ticks());
}

std::uint16_t bios_tick_low() {
    return static_cast<std::uint16_t>(pc::clock::bios_ticks() & 0xFFFF);
}

std::int32_t ticks_to_seconds(std::int32_t ticks) {
    return static_cast<std::int32_t>((std::int64_t{ticks} + kRoundingTicks) * kTickRateDenominator /
                                     kTickRateNumerator);
}

std::int32_t seconds_to_ticks(std::int32_t seconds) {
    return static_cast<std::int32_t>(std::int64_t{seconds} * kTickRateNumerator /
                                     kTickRateDenominator);
}

void timer_start_ticks(TickTimer& timer, std::int32_t ticks) {
    if (ticks > kTicksPerDay) ticks = kTicksPerDay;
    timer.start = bios_tick_count();
    timer.expiry = timer.start + ticks;
}

void timer_start_seconds(TickTimer& timer, std::int32_t seconds) {
    timer_start_ticks(timer, seconds_to_ticks(seconds));
}

bool timer_expired(const TickTimer& timer) {
    std::int32_t now = bios_tick_count();
    if (now > timer.expiry) return true;
    if (now < timer.start) return now + kTicksPerDay > timer.expiry;  // past midnight
    return false;
}

std::int32_t timer_elapsed_ticks(const TickTimer& timer) {
    std::int32_t now = bios_tick_count();
    if (now >= timer.start) return now - timer.start;
    return (kTicksPerDay - timer.start) + now;
}

void calibrate_delay() {
    pc::set_interrupt_flag(true);  // the tick must run
    loops_per_millisecond = 0xFFFF;
    std::uint16_t first = bios_tick_low();
    std::uint16_t t = first;
    while (t == first) t = bios_tick_low();
    std::uint16_t count = count_loops(t, loops_per_millisecond);
    // A clock read slower than a millisecond's share would give 0, and a
    // zero count would only stop at the next tick.
    loops_per_millisecond = static_cast<std::uint16_t>(count / kMillisecondsPerTick);
    if (loops_per_millisecond == 0) loops_per_millisecond = 1;
}

void delay_ms(std::uint16_t milliseconds) {
    // Measuring takes up to two ticks, so it waits for the first delay rather
    // than holding up the door's start.
    if (loops_per_millisecond == 0 && milliseconds > 0) calibrate_delay();
    for (std::uint16_t i = 0; i < milliseconds; ++i)
        count_loops(bios_tick_low(), loops_per_millisecond);
}

void init_timers() {
    loops_per_millisecond = 0;  // measured at the first delay
    install_allocation_policy();
    set_allocation_failure_hook(nullptr);
    fail_allocations_after(-1);
    crc32_table = kCrc32Table.data();
}

}  // namespace kvl
