// Placeholder until the status bar lands.
#include "runtime/status_bar.h"

namespace kvl {

void show_bar_page(int) {}
void draw_bar(const String&, const String&) {}
void remove_bar() {}
void write_on_bar(std::uint8_t, std::uint8_t, int, int, const String&) {}
void save_screen_state() {}
void restore_screen_state() {}

}  // namespace kvl
