// The transfer window: the sysop's view of a file transfer over the top
// rows of the local screen, with live values and a progress bar, and the
// local ESC that cancels the transfer.
#pragma once

#include <cstdint>

#include "console/short_string.h"
#include "transfer/transfer_records.h"

namespace kvl {

// Rows of the local screen the window may cover: its 9 rows below the two
// bar rows.
constexpr int kSavedRows = 11;
constexpr int kWindowRows = 9;
constexpr int kProgressColumn = 4;
constexpr int kProgressRow = 8;
constexpr int kProgressWidth = 74;
constexpr std::uint8_t kProgressEmpty = 0xB1;  // light shade
constexpr std::uint8_t kProgressFull = 0xDB;   // full block

// Shown in the window's top rule.
extern String transfer_window_title;

// The status procedure of a transfer: starting draws the window, ending
// removes it and puts the screen back as it was, anything else refreshes
// the values.
void transfer_status_proc(TransferHandle h, bool starting, bool ending);
// A change that reaches the screen under the transfer window (a clear, a
// line-mode switch): the window gives its rows back first and is drawn
// again, with its values, on the screen the change leaves, so that the end
// of the transfer leaves the screen as the change alone would have.
void beneath_transfer_window(void (*change)());
// The port's abort function during a transfer: a local ESC. Other local keys
// go through get_key, so hot keys and the call watch keep working.
bool local_escape_pressed();

// Minutes (3 wide, wider when needed), a colon, two digits of seconds.
String format_minutes_seconds(std::int32_t seconds);
void draw_progress_bar(double fraction);
void clear_progress_bar();

// The bytes_transferred drawn at the last refresh: a drop clears the bar.
extern std::int32_t last_shown_transfer_count;

// Module start: no window saved, nothing shown yet.
void init_status_window();

}  // namespace kvl
