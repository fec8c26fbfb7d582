// The door state: the one record of flags and values of a door run that
// start-up fills in and every part of the door reads.
#pragma once

#include <cstdint>

#include "console/short_string.h"

namespace kvl {

constexpr const char* kKitVersion = "2.22";
constexpr int kInactivitySeconds = 300;      // inactivity in all
constexpr int kInactivityLeadSeconds = 120;  // of which after the warning

struct DoorState {
    bool ansi_enabled = false;
    bool local_mode = true;
    bool quiet_local_mode = false;
    bool carrier_watch = true;
    bool direct_screen_writes = true;
    bool monochrome_display = false;

    std::uint8_t bar_normal_colour = 7;
    std::uint8_t bar_highlight_colour = 15;
    std::uint8_t bar_background = 1;
    std::uint8_t bar_page = 0;
    bool bar_shown = false;
    bool bar_highlight_state = false;
    bool extended_line_mode = false;

    String door_title;
    ShortString<79> bbs_home_directory;
    ShortString<79> door_data_directory;
    char node_digit = '0';

    bool door_data_loaded = false;
    bool configuration_loaded = false;

    bool time_accounting = false;
    std::int16_t time_limit = 0;
    std::uint16_t start_hour = 0;
    std::uint16_t start_minute = 0;

    bool in_chat = false;
    bool chat_end_requested = false;

    std::uint16_t saved_video_mode = 0;
    std::uint8_t saved_text_attribute = 0;
};

DoorState& door();
// Back to the values before start-up.
void reset_door_state();

// Minutes the caller has left, from the time limit and the DOS time of day.
std::int16_t time_left();

}  // namespace kvl
