#include "comm/timers.h"

#include <gtest/gtest.h>

#include "comm/checksums.h"
#include "comm/memory.h"
#include "pc/clock.h"
#include "pc/machine.h"
#include "support/test_machine.h"

namespace kvl {
namespace {

// Puts the virtual clock in the middle of the given tick of the day (the
// next day when that is earlier than now).
void go_to_tick(std::int32_t tick) {
    std::int64_t start = (std::int64_t{tick} * 92 * 1'000'000 + 1674) / 1675;
    pc::clock::set_time_of_day_us(start + 20'000);
    ASSERT_EQ(bios_tick_count(), tick);
}

TEST(Timers, TickSecondConversions) {
    struct Case {
        std::int32_t ticks, seconds;
    };
    for (Case c : {Case{9, 0}, Case{10, 1}, Case{182, 10}, Case{0, 0}, Case{kTicksPerDay, 86400}})
        EXPECT_EQ(ticks_to_seconds(c.ticks), c.seconds) << c.ticks;
    for (Case c : {Case{182, 10}, Case{18, 1}, Case{0, 0}, Case{1092, 60}, Case{1573043, 86400}})
        EXPECT_EQ(seconds_to_ticks(c.seconds), c.ticks) << c.seconds;
}

TEST(Timers, ExpiryAndElapsedAcrossMidnight) {
    constexpr std::int32_t K = kTicksPerDay;
    struct Case {
        std::int32_t start, duration, now;
        bool expired;
        std::int32_t elapsed;
    };
    const Case cases[] = {
        {K - 100, 200, 50, false, 150},   // 50 ticks after midnight
        {K - 100, 200, 100, false, 200},  // at the expiry: not yet past it
        {K - 100, 200, 101, true, 201},   // 101 ticks after midnight
        {K - 10, 100, 20, false, 30},
        {1000, 0, 1000, false, 0},  // a 0-tick timer expires at
                                    // the next tick
        {1000, 0, 1001, true, 1},
        {1000, 18, 1018, false, 18},
        {1000, 18, 1019, true, 19},
        {1000, 18, 5, true, K - 995},  // the next day
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "start " << c.start << " for " << c.duration << ", now " << c.now);
        kvl::test::boot_machine();
        go_to_tick(c.start);
        TickTimer timer;
        timer_start_ticks(timer, c.duration);
        EXPECT_EQ(timer.start, c.start);
        EXPECT_EQ(timer.expiry, c.start + c.duration);
        if (c.now != c.start) go_to_tick(c.now);
        EXPECT_EQ(timer_expired(timer), c.expired);
        EXPECT_EQ(timer_elapsed_ticks(timer), c.elapsed);
    }
}

TEST(Timers, ADayOrMoreIsClampedAndNeverExpires) {
    kvl::test::boot_machine();
    go_to_tick(1000);
    TickTimer timer;
    timer_start_ticks(timer, kTicksPerDay + 5);
    EXPECT_EQ(timer.expiry, 1000 + kTicksPerDay);
    for (std::int32_t now : {1001, kTicksPerDay - 1, 0, 999, 1000}) {
        go_to_tick(now);
        EXPECT_FALSE(timer_expired(timer)) << now;
    }
}

TEST(Timers, StartSecondsUsesTicks) {
    kvl::test::boot_machine();
    go_to_tick(5000);
    TickTimer timer;
    timer_start_seconds(timer, 10);
    EXPECT_EQ(timer.expiry - timer.start, 182);
    go_to_tick(5182);
    EXPECT_FALSE(timer_expired(timer));
    go_to_tick(5183);
    EXPECT_TRUE(timer_expired(timer));
}

TEST(Timers, TickCountIsTheBiosDataAreaCount) {
    kvl::test::boot_machine();  // 08:00
    std::int32_t t = bios_tick_count();
    EXPECT_EQ(t, 8 * 3600 * 1675 / 92);
    std::uint32_t bda = pc::peek16(pc::bda::kSegment, pc::bda::kTickCount) |
                        std::uint32_t{pc::peek16(pc::bda::kSegment, pc::bda::kTickCount + 2)} << 16;
    EXPECT_EQ(bda, static_cast<std::uint32_t>(t));
    EXPECT_EQ(bios_tick_low(), static_cast<std::uint16_t>(t & 0xFFFF));
}

// On the virtual clock every read moves time on by 1 us, so one loop of 24
// polls takes 24 us and a tick of 54.9 ms holds about 2288 loops.
TEST(Timers, CalibratedDelayOnTheVirtualClock) {
    kvl::test::boot_machine();
    pc::set_interrupt_flag(false);
    calibrate_delay();
    EXPECT_TRUE(pc::interrupts_enabled());
    EXPECT_NEAR(loops_per_millisecond, 41, 1);

    struct Case {
        std::uint16_t ms;
        std::int64_t low_us, high_us;
    };
    // Each tick boundary cuts its millisecond short, so delays run a little short.
    for (Case c : {Case{200, 190'000, 201'000}, Case{1000, 960'000, 1'001'000}, Case{1, 1, 1'100},
                   Case{0, 0, 10}}) {
        std::int64_t t0 = pc::clock::now_us();
        delay_ms(c.ms);
        std::int64_t spent = pc::clock::now_us() - t0;
        EXPECT_GE(spent, c.low_us) << c.ms;
        EXPECT_LE(spent, c.high_us) << c.ms;
    }
}

TEST(Timers, InitTimersDoesTheStartUpSteps) {
    kvl::test::boot_machine();
    crc32_table = nullptr;
    install_allocation_policy(false);
    fail_allocations_after(0);
    loops_per_millisecond = 7;
    init_timers();
    // The loop is measured at the first delay, not at start.
    EXPECT_EQ(loops_per_millisecond, 0);
    delay_ms(1);
    EXPECT_NEAR(loops_per_millisecond, 41, 1);
    EXPECT_TRUE(allocation_policy_installed());
    ASSERT_EQ(crc32_table, kCrc32Table.data());
    EXPECT_EQ(crc32_table[1], 0x77073096u);
    void* p = nullptr;
    EXPECT_TRUE(mem_alloc(p, 16));  // test shortages do not outlive a restart
    mem_free(p, 16);
}

}  // namespace
}  // namespace kvl
