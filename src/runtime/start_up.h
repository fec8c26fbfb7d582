// Start-up of the door kit: the environment, the command-line switches, both
// node records, local or remote mode, default colours and the exit handler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/short_string.h"

namespace kvl {

constexpr std::string_view kHomeVariable = "KVLANTERN";
constexpr std::string_view kNodeConfigBaseName = "LANTERN.CF";
constexpr std::string_view kDoorDataBaseName = "KVLDOOR.DA";
constexpr std::size_t kDirectoryCapacity = 79;
constexpr int kNodeFileOpenAttempts = 21;
constexpr int kMaxTimeLimitOverride = 60;

constexpr int kExitUnknownArgument = 2;
constexpr int kExitBadNumber = 3;
constexpr int kExitBadNode = 4;
constexpr int kExitShortNodeFile = 100;

constexpr std::string_view kUnknownArgumentText = "Unknown or incorrect argument on command line.";
constexpr std::string_view kBadNumberText =
    "Invalid or missing value in /T:n. 'n' should be a number.";
constexpr std::string_view kBadNodeText = "Invalid or missing value in /N:n. 'n' should be 0..9";

// The lines a start-up error writes before the program ends with its code.
std::vector<std::string> start_up_error_lines(int code, std::string_view message);
// The lines of the help screen -? shows, from the empty one above its box.
std::vector<std::string> help_screen_lines();

// Runs once, after every other module has initialised. Ends the program
// itself on a start-up error or after the help screen.
void start_up();

// The port the door will open for its caller, foreseen before anything has
// started from the same KVLANTERN, command line and node files, changing
// nothing: the emulated PC waits for the caller of that line alone.
struct ForeseenPort {
    int com = -1;            // 0..7; -1: the door will run locally, or stop at start-up
    std::uint16_t base = 0;  // the node configuration's base address; 0: the COM port's own
};
ForeseenPort foresee_port();

// The file names start-up built; the exit handler writes to the same one.
const String& door_data_file_name();
const String& node_config_file_name();

}  // namespace kvl
