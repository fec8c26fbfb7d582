// The sysop's status bar: two rows at the top of the local screen with facts
// about the caller, hot-key reminders and the about page.
#pragma once

#include <cstdint>

#include "console/short_string.h"

namespace kvl {

constexpr int kBarRows = 2;
constexpr int kLastBarPage = 9;
constexpr int kRemoveBar = 10;

// 1..9 draw that page; 10 removes the bar; anything else does nothing.
void show_bar_page(int n);
void draw_bar(const String& row1, const String& row2);
void remove_bar();
void write_on_bar(std::uint8_t foreground, std::uint8_t background, int column, int row, const String& text);
void save_screen_state();
void restore_screen_state();

}  // namespace kvl
