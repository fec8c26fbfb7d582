// The sysop's status bar: two rows at the top of the local screen with facts
// about the caller, hot-key reminders and the about page.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/short_string.h"

namespace kvl {

constexpr int kBarRows = 2;
constexpr int kBarColumns = 80;
constexpr int kLastBarPage = 9;
constexpr int kRemoveBar = 10;

// Where the live boxes and markers sit.
constexpr int kNumberBoxColumn = 23;  // minutes left on row 2, access level on row 1
constexpr int kNumberBoxWidth = 3;
constexpr int kMarkerColumn = 78;
constexpr std::uint8_t kMarkerChar = 0x04;
constexpr std::uint8_t kVipMarkerColour = 138;    // blinking light green
constexpr std::uint8_t kAlertMarkerColour = 140;  // blinking light red: chat and kill
constexpr std::uint8_t kBlinkingColours = 16;     // a foreground this high or more blinks

constexpr std::string_view kBarBuildTag = "Build 95.12 ";

// 1..9 draw that page; 10 removes the bar; anything else does nothing.
void show_bar_page(int n);
void draw_bar(const String& row1, const String& row2);
void remove_bar();
// Row 1 or 2, column 1..80; no caret handling.
void write_on_bar(std::uint8_t foreground, std::uint8_t background, int column, int row,
                  const String& text);
void save_screen_state();
void restore_screen_state();

// The two rows of page n (1..9) as bar texts, before any marker.
struct BarPage {
    String row1;
    String row2;
};
BarPage bar_page_texts(int n);

// The live boxes: each writes only while the bar shows the page it belongs to.
void show_minutes_left_box();  // page 2
void show_access_level_box();  // page 2
void show_vip_marker();        // page 1
void show_kill_marker();       // page 2

// Text attribute of a bar colour pair: foregrounds of 16 and more blink.
std::uint8_t bar_attribute(std::uint8_t foreground, std::uint8_t background);

// Module start: no saved screen state.
void init_status_bar();

}  // namespace kvl
