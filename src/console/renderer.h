// The local ANSI renderer: draws the caller's byte stream, control sequences
// included, on the local text screen through the screen driver.
#pragma once

#include <cstdint>
#include <string_view>

namespace kvl {

constexpr int kHeldBytes = 10;       // bytes of a sequence kept after its ESC
constexpr int kParameters = 5;       // parameters a sequence may carry
constexpr int kParameterDigits = 5;  // digits kept of each parameter
constexpr int kEraseWidth = 80;      // erasing assumes an 80x25 screen
constexpr int kEraseHeight = 25;

// Feeds one byte of the caller stream; a sequence may be split over calls.
void render_char(std::uint8_t c);
// render_char for each character in order.
void render_text(std::string_view text);
// Parser back to plain text; bold, blink, reverse and the saved cursor stay.
void reset_renderer();

// The local console's start: resets the renderer, clears bold, blink and
// reverse, puts the saved cursor at 1,1 and the cursor shape back to underline.
void init_console();

}  // namespace kvl
