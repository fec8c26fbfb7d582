// The console's unit tests stand on a fresh machine with the door state
// reset and the console initialised.
#pragma once

#include "comm/timers.h"
#include "console/renderer.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "support/test_machine.h"

namespace kvl::test {

inline void boot_console(pc::video::Adapter adapter = pc::video::Adapter::vga) {
    MachineOptions options;
    options.adapter = adapter;
    boot_machine(options);
    reset_door_state();
    init_console();
    loops_per_millisecond = 1;  // the bell's delays cost nothing here
}

}  // namespace kvl::test
