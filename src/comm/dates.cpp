/*
 * Converts between calendar dates and 16-bit day counts, and does arithmetic on pairs of day and
 * seconds. Functions that take a year pass it through expand_year(), which leaves a full year
 * alone, so repeating it along a chain of calls is harmless. date_to_day_number() lets
 * valid_date() reject bad input before it computes. Both directions treat January and February
 * 1900 apart and count later years from March.
 */
#include "comm/dates.h"

#include <utility>

namespace kvl {

namespace {

// 1900-01-01 to 1900-02-28 are days 0..58; later days use the March-based
// formula, which would otherwise give 1900 a 29 February.
constexpr DayNumber kLastDayOfFebruary1900 = 58;

}  // namespace

std::int16_t expand_year(std::int16_t year) {
    if (year >= 0 && year < 100) {
        year = static_cast<std::int16_t>(year + 1900);
        if (year < kTwoDigitYearBase) year = static_cast<std::int16_t>(year + 100);
    }
    return year;
}

bool is_leap_year(std::int16_t year) {
    year = expand_year(year);
    if (year % 4 != 0) return false;
    // Year 4000 counts as a common year; it lies beyond kLastYear, so no valid date depends on it.
    if (year % 4000 == 0) return false;
    if (year % 100 != 0) return true;
    return year % 400 == 0;
}

std::int16_t days_in_month(std::int16_t month, std::int16_t year) {
    year = expand_year(year);
    switch (month) {
        case 1:
        case 3:
        case 5:
        case 7:
        case 8:
        case 10:
        case 12:
            return 31;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        case 2:
            return is_leap_year(year) ? 29 : 28;
        default:
            // With 0 days in an unknown month, no day can pass as valid.
            return 0;
    }
}

bool valid_date(std::int16_t day, std::int16_t month, std::int16_t year) {
    year = expand_year(year);
    if (day < 1 || year < kFirstYear || year > kLastYear || month < 1 || month > 12) return false;
    return day <= days_in_month(month, year);
}

DayNumber date_to_day_number(std::int16_t day, std::int16_t month, std::int16_t year) {
    year = expand_year(year);
    if (!valid_date(day, month, year)) return kInvalidDay;
    if (year == 1900 && month == 1) return static_cast<DayNumber>(day - 1);
    if (year == 1900 && month == 2) return static_cast<DayNumber>(day + 30);
    std::int32_t m, y;
    if (month > 2) {
        // March is month 0, so a leap day falls at the end of the counting year, and January and
        // February belong to the year before.
        m = month - 3;
        y = year;
    } else {
        m = month + 9;
        y = year - 1;
    }
    y -= 1900;
    // Days in whole years, then days in the months since March. For 1 January 1970, y is 69 and m
    // is 10: 25202 + 306 + 1 + 58 = 25567.
    std::int32_t n = y * 1461 / 4 + (153 * m + 2) / 5 + day + 58;
    return static_cast<DayNumber>(n & 0xFFFF);
}

void day_number_to_date(DayNumber number, std::int16_t& day, std::int16_t& month,
                        std::int16_t& year) {
    if (number == kInvalidDay) {
        day = month = year = 0;
        return;
    }
    if (number <= kLastDayOfFebruary1900) {
        year = 1900;
        if (number <= 30) {
            month = 1;
            day = static_cast<std::int16_t>(number + 1);
        } else {
            month = 2;
            day = static_cast<std::int16_t>(number - 30);
        }
        return;
    }
    // Undoes that formula. For 25567, t is 102035, so y is 69 with 1226 left; t becomes 1532, so m
    // is 10 and the day 1, which is January of the following year, 1970.
    std::int32_t t = 4 * (std::int32_t{number} - 58) - 1;
    std::int32_t y = t / 1461;
    t = ((t % 1461) / 4) * 5 + 2;
    std::int32_t m = t / 153;
    day = static_cast<std::int16_t>(((t % 153) + 5) / 5);
    if (m < 10) {
        month = static_cast<std::int16_t>(m + 3);
    } else {
        month = static_cast<std::int16_t>(m - 9);
        ++y;
    }
    year = static_cast<std::int16_t>(y + 1900);
}

void datetime_diff(DateTime a, DateTime b, std::uint16_t& days, std::int32_t& seconds) {
    if (a.day > b.day || (a.day == b.day && a.seconds > b.seconds)) std::swap(a, b);
    days = static_cast<std::uint16_t>(b.day - a.day);
    // Borrows a day: from 23:00 to 1:00 the next day, days drops to 0 and seconds is 90000 - 82800
    // = 7200.
    if (b.seconds < a.seconds) {
        --days;
        b.seconds += kSecondsPerDay;
    }
    seconds = b.seconds - a.seconds;
}

void datetime_add(const DateTime& a, DateTime& result, std::int16_t days, std::int32_t seconds) {
    // a is not read after this copy, so result may be the same object.
    result = a;
    result.day = static_cast<DayNumber>(result.day + days);
    if (seconds < 0) {
        std::int32_t s = -seconds;
        result.day = static_cast<DayNumber>(result.day - s / kSecondsPerDay);
        s %= kSecondsPerDay;
        // Whole days are already off, so one borrowed day is enough. Adding -90000 seconds to
        // 0:10:00 goes back two days to 23:10:00.
        if (s > result.seconds) {
            --result.day;
            result.seconds += kSecondsPerDay;
        }
        result.seconds -= s;
    } else {
        result.seconds += seconds;
        result.day = static_cast<DayNumber>(result.day + result.seconds / kSecondsPerDay);
        result.seconds %= kSecondsPerDay;
    }
}

void seconds_to_hms(std::int32_t seconds, std::uint8_t& hours, std::uint8_t& minutes,
                    std::uint8_t& secs) {
    if (seconds == -1) {
        hours = minutes = secs = 0;
        return;
    }
    std::int32_t h = seconds / 3600;
    seconds -= h * 3600;
    std::int32_t m = seconds / 60;
    hours = static_cast<std::uint8_t>(h);
    minutes = static_cast<std::uint8_t>(m);
    secs = static_cast<std::uint8_t>(seconds - m * 60);
}

std::int32_t hms_to_seconds(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds) {
    return ((hours % 24) * 3600 + minutes * 60 + seconds) % kSecondsPerDay;
}

}  // namespace kvl
