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
    pc::dos::Time now = pc::dos::get_time();
    int hour = now.hour;
    // A call that began in the last hour before midnight goes on counting into hour 24.
    if (state.start_hour == 23 && hour == 0) hour = 24;
    int left = state.time_limit + state.start_minute - now.minute - (hour - state.start_hour) * 60;
    return static_cast<std::int16_t>(left);
}

}  // namespace kvl
