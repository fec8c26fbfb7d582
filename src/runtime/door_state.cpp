#include "runtime/door_state.h"

#include "pc/dos.h"

namespace kvl {

namespace {
DoorState state;
}

DoorState& door() {
    return state;
}

void reset_door_state() {
    state = DoorState{};
}

std::int16_t time_left() {
    constexpr int kMinutesPerDay = 24 * 60;
    pc::dos::Time now = pc::dos::get_time();
    // Minutes since the start, counted on past midnight from any hour. A time
    // of day more than half a day before the start is the next day; a little
    // before it is the clock set back (summer time ending), as on the same day.
    int elapsed = (now.hour * 60 + now.minute) - (state.start_hour * 60 + state.start_minute);
    if (elapsed < -kMinutesPerDay / 2) elapsed += kMinutesPerDay;
    return static_cast<std::int16_t>(state.time_limit - elapsed);
}

}  // namespace kvl
