// The PC speaker: tones and silence. Each change is recorded with the
// emulated time, for tests; a tone is heard as the terminal bell.
#pragma once

#include <cstdint>
#include <vector>

namespace pc::speaker {

struct Event {
    std::int64_t at_us;  // emulated clock, clock::now_us()
    unsigned hz;         // 0 = silence
};

void init();
void sound(unsigned hz);
void no_sound();
const std::vector<Event>& log();
void clear_log();
// Where a tone is heard: called at most a few times a second (the presenter rings the bell).
using BellHook = void (*)();
void set_bell_hook(BellHook hook);

}  // namespace pc::speaker
