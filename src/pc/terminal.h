// The sysop's terminal as the PC's local console: the screen drawn by the
// presenter, the keys decoded into the BIOS keyboard, the speaker heard as
// the terminal bell. It is a host device of the machine: it reads keys
// without blocking when pumped, redraws at most kFramesPerSecond times a
// second while the door is busy, and at once when the door goes idle.
#pragma once

#include <cstdint>
#include <string>

namespace pc::terminal {

constexpr int kFramesPerSecond = 60;
constexpr std::int64_t kFrameUs = 1'000'000 / kFramesPerSecond;
// A terminal that is not the controlling one sends no resize signal: its
// size is looked at this often.
constexpr std::int64_t kSizeCheckUs = 250'000;
// While the door is busy, the terminal's input is read at most this often
// (a system call each time); after the machine slept it is read at once.
constexpr std::int64_t kInputCheckUs = 1'000;

// Opens the terminal (empty device: the controlling terminal), puts it in raw
// mode and starts drawing on it. term_type empty: TERM from the environment.
// False when there is no such terminal or it cannot be driven; the console
// is then headless.
bool open(const std::string& device, const std::string& term_type = "");
enum class ConsoleState {
    open,
    none,          // asked for none, or there is no such terminal: headless
    cannot_drive,  // a terminal whose type (TERM) ncurses has no description of
};
// For a KVL_CONSOLE value: "none" opens nothing, "" and "tty" the controlling
// terminal, anything else that device. cannot_drive comes with a line for
// the sysop in why.
ConsoleState open_console(const std::string& setting, std::string* why = nullptr);
// Draws the last frame and ends: the door's last screen stays visible, the
// cursor goes to the line below the door's cursor, and the terminal is back
// in its normal modes. Safe to call when not open.
void close();
bool is_open();
// The terminal went away (end of file or a hang-up on it) since the last
// call: true once.
bool went_away();
// The terminal was hung up (or lost before): a hang-up signal came from it.
bool hung_up();
// The terminal is the program's controlling terminal, so a hang-up signal
// is its own: it may come before the hang-up shows, as a terminal window
// that closes signals its processes first.
bool is_controlling();
// The terminal is gone: nothing more is read or drawn.
void lose();
// The descriptor is the console's terminal, so writing there would draw over it.
bool shares_device(int fd);
// A line of the program's own on the console's last row; empty removes it.
void show_note(const std::string& text);
// Frames drawn since the terminal was opened, for benchmarks.
std::uint64_t frames_drawn();

// The host clock for key waits and frame pacing, in microseconds; tests may
// replace it. nullptr restores the monotonic host clock.
using HostClock = std::int64_t (*)();
void set_host_clock(HostClock clock);

}  // namespace pc::terminal
