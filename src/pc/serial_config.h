// The serial ports of the emulated PC from KVL_COM1 .. KVL_COM8: which line
// backend is behind each COM port, and where its UART sits on the bus.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Opens the host side of a line. listen: waits here for the caller.
std::shared_ptr<line::Line> open_line(const LineSpec& spec, std::string* error);

// Reads KVL_COM1..KVL_COM8 and installs a 16550A with its line for each one
// set. Run after pc::reset(), pic::init() and uart::init(). On a bad value or
// a line that cannot be opened returns false with a one-line message naming
// the variable.
bool init(bool ps2, std::string* error);

// A configured line uses standard input or output (stdio, fd:0..2), so the
// console should not draw on the terminal.
bool uses_standard_io();

}  // namespace pc::serial_config
