// The sysop's log when no console shows the local screen: what the door
// writes there outside the caller's mirror (help screen, usage banner, error
// reports, fatal messages) goes to standard error as plain lines. Notices of
// the emulated PC itself (a line waiting for its caller, a line local mode
// leaves unused) go there too, whether or not a console is open.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc::console_log {

enum class Notices {
    now,            // standard error is a log of its own
    after_console,  // standard error is the console's terminal: after it closes
    nowhere,        // standard error is the caller's line
};

// screen: the plain console output goes to standard error too. unused_lines:
// the configured lines, named for the local-mode notice.
void init(bool screen, Notices notices, std::vector<std::string> unused_lines = {});

// The screen driver's plain output, bytes of the PC character set.
void plain(std::string_view text);

// One line of the program's own.
void notice(const std::string& line);

// The door runs in local mode for the reason given: with a line configured,
// one notice says which line goes unused and why.
void local_mode(const std::string& why);

// The console's terminal went away: standard error, where it is a log of
// its own, takes the screen's text from now on.
void console_gone();

// The end: a line left unfinished, and the notices held for after the console.
void finish();

// The bytes of a CP437 text as UTF-8, without control codes.
std::string to_utf8(std::string_view text);

}  // namespace pc::console_log
