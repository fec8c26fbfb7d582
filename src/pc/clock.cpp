/*
 * Turns one of three time sources into a day number, a time of day and the BIOS tick count. init()
 * stores the setting and the host time from which spans are measured, so it comes before the
 * reads. Day and time-of-day reads share emulated_total_us(), a single count of microseconds since
 * 1 January 1980, and the tick functions build on the time of day. now_us() measures from init
 * instead, so daylight-saving jumps do not reach it.
 */
#include "pc/clock.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "pc/machine.h"

namespace pc::clock {

namespace {

// A virtual clock moves this much at every read, so a loop that only watches
// the clock still sees it move.
constexpr std::int64_t kVirtualReadStepUs = 1;

struct State {
    Setting setting;
    std::int64_t host_origin_us = 0;  // host monotonic time at init
    std::int64_t virtual_us = 0;      // emulated microseconds since init (virtual mode)
};
State st;

// Local midnight of the current day, cached: converting to local time on
// every clock read would cost the waiting door more than everything else.
struct LocalDay {
    std::int64_t midnight_us = 0;       // host real time of local midnight
    std::int64_t next_midnight_us = 0;  // and of the next one
    std::int64_t checked_us = 0;        // when the cache was made
    int days = 0;                       // days since 1980-01-01
};
LocalDay local_day;
constexpr std::int64_t kLocalDayRecheckUs =
    60'000'000;  // DST and zone changes are seen within a minute

// Finds the midnight that begins t's local day, and counts days from noon to noon. Daylight saving
// can make the two noons an hour off a whole number of days, and the added 43200 seconds round
// that away: (86400 - 3600 + 43200) / 86400 = 1.
std::int64_t local_midnight_of(std::time_t t, int* days) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::time_t midnight = ::mktime(&tm);
    std::tm base{};
    base.tm_year = 80;
    base.tm_mday = 1;
    base.tm_hour = 12;
    base.tm_isdst = -1;
    std::tm noon = tm;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    *days = static_cast<int>((::mktime(&noon) - ::mktime(&base) + 43200) / 86400);
    return std::int64_t{midnight} * 1'000'000;
}

// Host local time: microseconds since local midnight and days since 1980-01-01.
void host_local(std::int64_t* tod_us, int* days) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::int64_t now = std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
    // A host clock that was set back gives a time before checked_us, which makes the cache stale
    // just as midnight does.
    if (now < local_day.midnight_us || now >= local_day.next_midnight_us ||
        now - local_day.checked_us >= kLocalDayRecheckUs || now < local_day.checked_us) {
        local_day.midnight_us = local_midnight_of(ts.tv_sec, &local_day.days);
        int next_days;
        // 26 hours after midnight lies in the next day whether this one lasts 23, 24 or 25 hours:
        // at 03:00, 02:00 or 01:00.
        local_day.next_midnight_us = local_midnight_of(
            static_cast<std::time_t>(local_day.midnight_us / 1'000'000 + 26 * 3600), &next_days);
        local_day.checked_us = now;
    }
    *tod_us = std::min(now - local_day.midnight_us, kMicrosPerDay - 1);
    *days = local_day.days;
}

// Emulated microseconds since the clock's origin (start of its start day).
std::int64_t emulated_total_us() {
    switch (st.setting.mode) {
        case Mode::real: {
            std::int64_t tod;
            int days;
            host_local(&tod, &days);
            return std::int64_t{days} * kMicrosPerDay + tod;
        }
        case Mode::started:
            // At speed 10, 6 host seconds add one emulated minute. Running past midnight carries
            // into the day part of the sum.
            return std::int64_t{st.setting.day_number} * kMicrosPerDay + st.setting.start_us +
                   (host_monotonic_us() - st.host_origin_us) * st.setting.speed;
        case Mode::virtual_:
            st.virtual_us += kVirtualReadStepUs;
            return std::int64_t{st.setting.day_number} * kMicrosPerDay + st.setting.start_us +
                   st.virtual_us;
    }
    return 0;
}

// Rounds down, so a tick counts once it is complete: 54925 us give 0 and 54926 us give 1. The end
// of a day reaches 1573043, beyond kTicksPerDay - 1, and callers must allow for that.
std::uint32_t ticks_of(std::int64_t tod_us) {
    return static_cast<std::uint32_t>(tod_us * kTickNumerator / (kTickDenominator * 1'000'000));
}

}  // namespace

// Splits at the 'x' first, then at the colons: "12:30x10" gives speed 10 and start_us
// 45,000,000,000. An hour, minute or second that is empty, longer than two characters or followed
// by other text fails the whole value. The start day is the host's current one.
std::optional<Setting> parse_setting(std::string_view text) {
    Setting s;
    if (text == "real") return s;
    auto number = [&](std::string_view part, int max, int* out) {
        if (part.empty() || part.size() > 2) return false;
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), *out);
        return ec == std::errc{} && p == part.data() + part.size() && *out <= max;
    };
    std::string_view time = text;
    int speed = 1;
    if (auto x = text.find('x'); x != std::string_view::npos) {
        time = text.substr(0, x);
        std::string_view n = text.substr(x + 1);
        auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), speed);
        if (n.empty() || ec != std::errc{} || p != n.data() + n.size() || speed < 1 ||
            speed > 100000)
            return std::nullopt;
    }
    int h = 0, mi = 0, se = 0;
    auto c1 = time.find(':');
    if (c1 == std::string_view::npos) return std::nullopt;
    std::string_view rest = time.substr(c1 + 1);
    auto c2 = rest.find(':');
    if (!number(time.substr(0, c1), 23, &h)) return std::nullopt;
    if (!number(rest.substr(0, c2), 59, &mi)) return std::nullopt;
    if (c2 != std::string_view::npos && !number(rest.substr(c2 + 1), 59, &se)) return std::nullopt;
    s.mode = Mode::started;
    s.start_us = (std::int64_t{h} * 3600 + mi * 60 + se) * 1'000'000;
    s.speed = speed;
    std::int64_t tod;
    host_local(&tod, &s.day_number);
    return s;
}

void init(const Setting& setting) {
    st = State{};
    st.setting = setting;
    st.host_origin_us = host_monotonic_us();
}

Mode mode() {
    return st.setting.mode;
}

std::int64_t now_us() {
    switch (st.setting.mode) {
        case Mode::real:
            return host_monotonic_us() - st.host_origin_us;
        case Mode::started:
            return (host_monotonic_us() - st.host_origin_us) * st.setting.speed;
        case Mode::virtual_:
            return st.virtual_us;
    }
    return 0;
}

std::int64_t time_of_day_us() {
    return emulated_total_us() % kMicrosPerDay;
}

int day_number() {
    return static_cast<int>(emulated_total_us() / kMicrosPerDay);
}

std::uint32_t bios_ticks() {
    service(false);
    std::uint32_t t = ticks_of(time_of_day_us());
    // A day holds about 1573043.5 ticks but the count ends at 1573039, so it stands still for
    // roughly the last quarter of a second.
    if (t >= kTicksPerDay) t = kTicksPerDay - 1;
    poke16(bda::kSegment, bda::kTickCount, static_cast<std::uint16_t>(t & 0xFFFF));
    poke16(bda::kSegment, bda::kTickCount + 2, static_cast<std::uint16_t>(t >> 16));
    return t;
}

std::int64_t us_to_next_tick() {
    return us_to_ticks_passed(1);
}

// Rounds up where ticks_of() rounds down: from midnight, one tick takes (92,000,000 + 1674) / 1675
// = 54926 us. The result is at least 1, so a wait for it always has a length.
std::int64_t us_to_ticks_passed(std::uint32_t ticks) {
    std::int64_t tod = time_of_day_us();
    std::int64_t next = std::int64_t{ticks_of(tod)} + ticks;
    // First microsecond at which the tick count reaches `next`.
    std::int64_t at = (next * kTickDenominator * 1'000'000 + kTickNumerator - 1) / kTickNumerator;
    if (at > kMicrosPerDay) at = kMicrosPerDay;
    return std::max<std::int64_t>(at - tod, 1);
}

void advance_us(std::int64_t us) {
    if (st.setting.mode == Mode::virtual_ && us > 0) st.virtual_us += us;
}

// An earlier time means the next day: from 23:00 to 01:00, delta is -22 h + 24 h = 2 h forward.
// The read of tod steps the clock before delta is added, so the clock still lands exactly on us.
void set_time_of_day_us(std::int64_t us) {
    if (st.setting.mode != Mode::virtual_) return;
    std::int64_t tod = time_of_day_us();
    std::int64_t delta = us - tod;
    if (delta < 0) delta += kMicrosPerDay;
    st.virtual_us += delta;
}

std::int64_t host_monotonic_us() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

// Whole division drops the remainder: at speed 10, 54926 us become 5492, and a span shorter than
// the speed becomes 0.
std::int64_t host_us_for(std::int64_t emulated_us) {
    if (st.setting.mode == Mode::started) return emulated_us / st.setting.speed;
    return emulated_us;
}

}  // namespace pc::clock
