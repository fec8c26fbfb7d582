// DOS program services: the environment, the command-line words, the time
// and date, and program exit through the exit procedure chain.
// File services are in dos_files.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc::dos {

// ---- Environment and command line ------------------------------------------

// Takes the program's environment and arguments. The command tail is the
// arguments joined by blanks, cut to the 127 bytes DOS keeps.
void init(const std::vector<std::string>& arguments, char** environment);

// Value of an environment variable; empty when unset.
std::string get_env(std::string_view name);
bool has_env(std::string_view name);

constexpr std::size_t kCommandTailMax = 127;
std::string_view command_tail();
// The blank-separated words of the command tail; there is no quoting.
int param_count();
std::string param_str(int index);  // 1-based; empty beyond the count

// ---- Time and date (INT 21h 2Ah/2Ch) ------------------------------------------

struct Time {
    std::uint8_t hour, minute, second, hundredths;
};
struct Date {
    std::uint16_t year;
    std::uint8_t month, day, day_of_week;
};
Time get_time();
Date get_date();

// ---- Program exit --------------------------------------------------------------

// Ends the program: thrown up to main, which runs the exit chain.
struct ProgramExit {
    int code;
};
[[noreturn]] void exit_program(int code);

// The exit procedure chain. main calls the procedure in exit_proc until it is
// nil, clearing it before each call; a procedure that chains on puts back the
// one it saved when it was installed.
using ExitProcedure = void (*)();
ExitProcedure& exit_proc();
int& exit_code();
// Runs the chain for the given code and returns the code the program ends with.
int run_exit_chain(int code);

}  // namespace pc::dos
