// The door kit's exit handler: the door data record written back, the port
// drained and closed, the local screen put back as it was at start.
#pragma once

namespace kvl {

constexpr int kDrainTicks = 10;
constexpr int kFontFlag = 0x100;  // added to the mode number in 43/50-line mode

// Writes the door data record back (when it was read), then drains and
// closes the port unless in local mode.
void save_on_exit();

// Runs once at every end of the program after start-up, then hands on to the
// exit procedure installed before it.
void exit_handler();

// Puts exit_handler in front of the exit procedures installed so far.
void install_exit_handler();

// The text mode in effect, with kFontFlag while the 8x8 font is loaded.
int current_video_mode();

}  // namespace kvl
