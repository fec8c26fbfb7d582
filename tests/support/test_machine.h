// A machine built from test devices: virtual clock, scripted keyboard,
// headless screen. Each test boots a fresh one, so no state leaks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/keyboard.h"
#include "pc/video.h"

namespace kvl::test {

struct MachineOptions {
    std::string clock = "08:00";  // time of day the virtual clock starts at
    pc::video::Adapter adapter = pc::video::Adapter::vga;
    std::vector<std::string> arguments;    // command-line words
    std::vector<std::string> environment;  // NAME=value
};

// Resets the machine and builds it: virtual clock, video, keyboard, speaker,
// DOS program services, text-screen driver.
void boot_machine(const MachineOptions& options = {});

// Keys typed at the local keyboard (characters, scan code 0 unless given).
void type_text(std::string_view text);
void press_key(std::uint8_t character, std::uint8_t scan, std::uint8_t shift = 0);
// An extended key: character 0 and its scan code.
void press_extended(std::uint8_t scan, std::uint8_t shift = 0);

// The local screen, from video memory; rows and columns 1-based.
std::string screen_row(int row);  // 80 characters, trailing blanks kept
std::string screen_text();        // every row with its trailing blanks removed, joined by '\n'
std::uint8_t attribute_at(int column, int row);
std::uint8_t char_at(int column, int row);

// Runs body until the program ends; returns the exit code after the exit
// chain ran. A body that returns ends with code -1.
int run_program(const std::function<void()>& body);

}  // namespace kvl::test
