// Calendar arithmetic on day numbers since 1 January 1900, and times of day.
#pragma once

#include <cstdint>

namespace kvl {

using DayNumber = std::uint16_t;
constexpr DayNumber kInvalidDay = 0xFFFF;
constexpr DayNumber kUnixEpochDay = 25567;  // 1 January 1970
constexpr std::int16_t kTwoDigitYearBase = 1900;
constexpr std::int16_t kFirstYear = 1900;
constexpr std::int16_t kLastYear = 2078;
constexpr std::int32_t kSecondsPerDay = 86400;

struct DateTime {
    DayNumber day = 0;
    std::int32_t seconds = 0;  // since midnight, 0..86399 when normalised
};

// A year below 100 becomes 1900 + year, and 100 more while below the base.
std::int16_t expand_year(std::int16_t year);

bool is_leap_year(std::int16_t year);
std::int16_t days_in_month(std::int16_t month, std::int16_t year);
bool valid_date(std::int16_t day, std::int16_t month, std::int16_t year);
// kInvalidDay for an invalid date.
DayNumber date_to_day_number(std::int16_t day, std::int16_t month, std::int16_t year);
// kInvalidDay gives 0/0/0.
void day_number_to_date(DayNumber number, std::int16_t& day, std::int16_t& month,
                        std::int16_t& year);

// The absolute difference.
void datetime_diff(DateTime a, DateTime b, std::uint16_t& days, std::int32_t& seconds);
void datetime_add(const DateTime& a, DateTime& result, std::int16_t days, std::int32_t seconds);

// -1 gives 0:00:00.
void seconds_to_hms(std::int32_t seconds, std::uint8_t& hours, std::uint8_t& minutes,
                    std::uint8_t& secs);
std::int32_t hms_to_seconds(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds);

}  // namespace kvl
