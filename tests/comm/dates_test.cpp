/*
 * Checks the calendar functions at the edges of their range, 1 January 1900 to 31 December 2078,
 * and the arithmetic on day and second pairs. Most tests run a table of cases through one
 * function, and one test walks the whole range against std::chrono.
 */
#include "comm/dates.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kvl {
namespace {

TEST(Dates, LeapYearsAndMonthLengths) {
    struct Leap {
        std::int16_t year;
        bool leap;
    };
    // Years divisible by 4000 are expected not to be leap years, which goes beyond the Gregorian
    // rule; year 0 is not one either.
    for (Leap c : {Leap{1900, false}, Leap{2000, true}, Leap{2004, true}, Leap{2100, false},
                   Leap{4000, false}, Leap{1999, false}, Leap{0, false}, Leap{4, true}})
        EXPECT_EQ(is_leap_year(c.year), c.leap) << c.year;

    struct Month {
        std::int16_t month, year, days;
    };
    // Year 96 is taken as 1996 and so has a 29 February. A month outside 1 to 12 has 0 days.
    for (Month c : {Month{1, 2001, 31}, Month{4, 2001, 30}, Month{2, 1900, 28}, Month{2, 2000, 29},
                    Month{2, 96, 29}, Month{12, 2078, 31}, Month{0, 2000, 0}, Month{13, 2000, 0}})
        EXPECT_EQ(days_in_month(c.month, c.year), c.days) << c.month << "/" << c.year;
}

TEST(Dates, ValidDates) {
    struct Case {
        std::int16_t day, month, year;
        bool valid;
    };
    const Case cases[] = {
        {29, 2, 1900, false}, {29, 2, 2000, true},  {1, 1, 2079, false},   {1, 1, 99, true},
        {31, 12, 2078, true}, {1, 1, 1900, true},   {31, 12, 1899, false}, {0, 1, 2000, false},
        {31, 4, 2000, false}, {1, 13, 2000, false}, {1, 0, 2000, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(valid_date(c.day, c.month, c.year), c.valid)
            << c.day << "." << c.month << "." << c.year;
}

TEST(Dates, DayNumbers) {
    struct Case {
        std::int16_t day, month, year;
        DayNumber number;
    };
    // 1900 has no 29 February, so 28 February is day 58 and 1 March is day 59. Year 70 gives the
    // same number as 1970.
    const Case cases[] = {
        {1, 1, 1900, 0},      {28, 2, 1900, 58},         {1, 3, 1900, 59},
        {1, 1, 1970, 25567},  {31, 12, 2078, 65378},     {30, 2, 2000, kInvalidDay},
        {31, 1, 1900, 30},    {1, 2, 1900, 31},          {1, 1, 70, 25567},
        {29, 2, 2000, 36583}, {1, 1, 2079, kInvalidDay},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(date_to_day_number(c.day, c.month, c.year), c.number)
            << c.day << "." << c.month << "." << c.year;
    }
    // Preset to 9 so that the zeros expected for kInvalidDay must have been written by the call.
    std::int16_t d = 9, m = 9, y = 9;
    day_number_to_date(kInvalidDay, d, m, y);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(y, 0);
}

// Every representable day, both ways, against the civil calendar.
TEST(Dates, DayNumbersAreExactInversesAndGregorian) {
    using namespace std::chrono;
    const sys_days base = sys_days{year{1900} / January / 1};
    // 65378 is 31 December 2078, the last valid day, so the loop covers the whole range.
    for (std::uint32_t n = 0; n <= 65378; ++n) {
        year_month_day ymd{base + days{n}};
        auto yy = static_cast<std::int16_t>(int(ymd.year()));
        auto mm = static_cast<std::int16_t>(unsigned(ymd.month()));
        auto dd = static_cast<std::int16_t>(unsigned(ymd.day()));
        ASSERT_EQ(date_to_day_number(dd, mm, yy), n) << dd << "." << mm << "." << yy;
        std::int16_t d, m, y;
        day_number_to_date(static_cast<DayNumber>(n), d, m, y);
        ASSERT_EQ(d, dd) << n;
        ASSERT_EQ(m, mm) << n;
        ASSERT_EQ(y, yy) << n;
    }
}

TEST(Dates, DateTimeArithmetic) {
    std::uint16_t days = 9;
    std::int32_t seconds = 9;
    struct Diff {
        DateTime a, b;
        std::uint16_t days;
        std::int32_t seconds;
    };
    // From second 86000 of day 10 to second 400 of day 11 is 400 + 86400 - 86000 = 800 seconds and
    // no whole day. Swapping the two gives the same result.
    const Diff diffs[] = {
        {{10, 86000}, {11, 400}, 0, 800},
        {{11, 400}, {10, 86000}, 0, 800},
        {{10, 100}, {10, 100}, 0, 0},
        {{kUnixEpochDay, 0}, {kUnixEpochDay + 3, 3600}, 3, 3600},
    };
    for (const Diff& c : diffs) {
        datetime_diff(c.a, c.b, days, seconds);
        EXPECT_EQ(days, c.days) << c.a.day << "/" << c.a.seconds;
        EXPECT_EQ(seconds, c.seconds) << c.a.day << "/" << c.a.seconds;
    }

    struct Add {
        DateTime a;
        std::int16_t days;
        std::int32_t seconds;
        DateTime result;
    };
    // Seconds carry into days both ways: 100 - 200 is -100, which becomes second 86300 of day 9.
    // In the fifth case 5 days and three days' worth of seconds take day 10 to 18.
    const Add adds[] = {
        {{10, 100}, 0, -200, {9, 86300}},         {{10, 100}, 0, -100, {10, 0}},
        {{10, 100}, 0, -86400 * 2 - 50, {8, 50}}, {{10, 86300}, 0, 200, {11, 100}},
        {{10, 100}, 5, 86400 * 3, {18, 100}},     {{10, 100}, -3, 0, {7, 100}},
    };
    for (const Add& c : adds) {
        DateTime r;
        datetime_add(c.a, r, c.days, c.seconds);
        EXPECT_EQ(r.day, c.result.day) << c.days << " " << c.seconds;
        EXPECT_EQ(r.seconds, c.result.seconds) << c.days << " " << c.seconds;
    }
}

TEST(Dates, HoursMinutesSeconds) {
    struct Hms {
        std::int32_t seconds;
        std::uint8_t h, m, s;
    };
    // Negative seconds give 0:00:00.
    for (Hms c : {Hms{-1, 0, 0, 0}, Hms{0, 0, 0, 0}, Hms{3661, 1, 1, 1}, Hms{86399, 23, 59, 59}}) {
        std::uint8_t h = 9, m = 9, s = 9;
        seconds_to_hms(c.seconds, h, m, s);
        EXPECT_EQ(h, c.h) << c.seconds;
        EXPECT_EQ(m, c.m) << c.seconds;
        EXPECT_EQ(s, c.s) << c.seconds;
    }
    // Totals wrap at 24 hours: 25 hours leave 3600 seconds, and 23:59:60 comes to 86400 and so to
    // 0.
    EXPECT_EQ(hms_to_seconds(25, 0, 0), 3600);
    EXPECT_EQ(hms_to_seconds(23, 59, 59), 86399);
    EXPECT_EQ(hms_to_seconds(23, 59, 60), 0);
    EXPECT_EQ(hms_to_seconds(1, 2, 3), 3723);
}

}  // namespace
}  // namespace kvl
