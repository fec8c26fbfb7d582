#include "runtime/door_state.h"

#include <gtest/gtest.h>

#include "pc/clock.h"
#include "pc/dos.h"
#include "support/test_machine.h"

namespace {

using kvl::door;

struct TimeCase {
    const char* start;  // time of day the door starts its accounting
    std::int16_t limit;
    const char* now;  // time of day asked
    std::int16_t left;
};

std::int64_t us_of(const char* hhmm) {
    return pc::clock::parse_setting(hhmm)->start_us;
}

TEST(TimeLeft, CountsMinutesFromTheStartAndAcrossMidnight) {
    for (const TimeCase& c : {
             TimeCase{"12:00", 30, "12:00", 30},
             TimeCase{"12:00", 30, "12:29:59", 1},  // seconds do not count
             TimeCase{"12:10", 30, "13:05", -25},
             TimeCase{"23:50", 20, "00:05", 5},  // the hour after midnight counts as 24
             TimeCase{"23:50", 20, "00:30", -20},
             TimeCase{"22:00", 5, "22:04", 1},
             TimeCase{"08:00", -3, "08:00", -3},  // a limit the sysop took below zero
             // Calls that run past midnight from an earlier hour, or past 01:00.
             TimeCase{"22:30", 120, "00:10", 20},
             TimeCase{"23:30", 120, "01:00", 30},
             TimeCase{"21:00", 60, "00:00", -120},
             // A clock set back an hour (summer time ending) gives the hour back,
             // rather than taking a day.
             TimeCase{"02:50", 30, "02:10", 70},
         }) {
        kvl::test::MachineOptions options;
        options.clock = c.start;
        kvl::test::boot_machine(options);
        kvl::reset_door_state();
        pc::dos::Time t = pc::dos::get_time();
        door().time_accounting = true;
        door().start_hour = t.hour;
        door().start_minute = t.minute;
        door().time_limit = c.limit;
        pc::clock::set_time_of_day_us(us_of(c.now));
        EXPECT_EQ(kvl::time_left(), c.left) << c.start << " + " << c.limit << " at " << c.now;
    }
}

TEST(TimeLeft, IsASigned16BitNumber) {
    kvl::test::MachineOptions options;
    options.clock = "00:00";
    kvl::test::boot_machine(options);
    kvl::reset_door_state();
    door().time_limit = -32768;
    pc::clock::set_time_of_day_us(us_of("00:01"));  // one minute more than the field holds
    EXPECT_EQ(kvl::time_left(), 32767);
    door().time_limit = 32767;
    pc::clock::set_time_of_day_us(us_of("00:00"));
    door().start_minute = 1;  // one more minute than the field holds
    EXPECT_EQ(kvl::time_left(), -32768);
}

}  // namespace
