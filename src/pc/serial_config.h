// The serial ports of the emulated PC from KVL_COM1 .. KVL_COM8: which line
// backend is behind each COM port, and where its UART sits on the bus.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/line/line.h"

namespace pc::serial_config {

constexpr int kPortCount = 8;

enum class Kind { stdio, fd, listen, connect, pty, tty };

// One KVL_COMn value: a backend and its options (",telnet", ",paced", ",utf8").
struct LineSpec {
    Kind kind = Kind::stdio;
    int fd = -1;       // fd:N
    std::string host;  // listen:, connect:
    std::string port;  // listen:, connect: (1..65535)
    std::string path;  // pty:LINK, tty:DEVICE
    line::Options options;
};

// Parses a value; nullopt when it is not one of the forms.
std::optional<LineSpec> parse(std::string_view value);

struct PortAddress {
    std::uint16_t base;
    int irq;
};
// Base address and IRQ of COM1..COM8 (com 0..7) on an AT or a PS/2.
PortAddress address(int com, bool ps2);

// Opens the host side of a line. listen: and pty: lines take their caller
// whenever the caller comes, without waiting here.
std::shared_ptr<line::Line> open_line(const LineSpec& spec, std::string* error);

// Reads and checks KVL_COM1..KVL_COM8, opening nothing yet. On a bad value
// returns false with a one-line message naming the variable.
bool read_lines(bool ps2, std::string* error);

// How the program waits for the caller of the door's own line, when that is
// a listen: or a pty: line.
struct Waiting {
    // The base address of the UART the door will open; 0: none, and no wait.
    std::uint16_t base = 0;
    // Told once per line before its wait, with a line saying what it waits for.
    void (*announce)(const std::string& text) = nullptr;
    // Polled during the wait: a non-zero exit code ends it (a signal).
    int (*stop)() = nullptr;
    // Called when the wait is over, for whoever showed the announcement.
    void (*done)() = nullptr;
};
// Opens the lines read and installs a 16550A with its line for each. With
// waiting, the line at waiting->base waits here for its caller if it is a
// listen: or pty: line; the others take theirs when they come. The wait can
// be stopped, and then *stopped gets the code and the result is false with
// an empty message. On a line that cannot be opened returns false with a
// one-line message naming the variable.
bool open_lines(const Waiting* waiting, std::string* error, int* stopped = nullptr);

// read_lines, then open_lines without waiting. Run after pc::reset(),
// pic::init() and uart::init().
bool init(bool ps2, std::string* error);

// A configured line uses standard input or output (stdio, fd:0..2), so the
// console should not draw on the terminal. Known after read_lines.
bool uses_standard_io();

// The variables set, as "KVL_COM1 (listen:127.0.0.1:2323)", after read_lines.
std::vector<std::string> configured_lines();

// The descriptor reaches the same file or device as a configured line, so
// that what is written there would reach the caller. After read_lines.
bool reaches_a_line(int fd);

// A configured line is the door's controlling terminal: its hang-up signal
// is the caller's. After open_lines.
bool line_is_controlling_terminal();

}  // namespace pc::serial_config
