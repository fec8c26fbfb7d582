// The emulated PC's settings, read from the KVL_* environment variables.
#pragma once

#include <string>

#include "pc/clock.h"
#include "pc/video.h"

namespace pc {

struct Settings {
    clock::Setting clock;
    video::Adapter video = video::Adapter::vga;
    bool ps2 = false;          // KVL_MACHINE
    std::string console = "";  // KVL_CONSOLE: "" = default, "tty", "none" or a device path
};

// Reads and checks every setting; on a bad value returns false with a
// one-line message naming the variable and its value.
bool read_settings(Settings* settings, std::string* error);

// The configuration error of sysexits.
constexpr int kConfigError = 78;

}  // namespace pc
