// Small controls of the local screen and keyboard around the renderer:
// cursor shape and placement, the Shift test, the local bell and the
// switch between 25 and 43/50 lines.
#pragma once

namespace kvl {

constexpr unsigned kBeepHighHz = 400;
constexpr unsigned kBeepHighMs = 150;
constexpr unsigned kBeepLowHz = 300;
constexpr unsigned kBeepLowMs = 100;

// Two falling tones on the speaker, then silence.
void beep_local();

// "B" block, "U" underline, "H" half, "N" none, in either case; other
// letters do nothing. Every shape but "N" is remembered.
void set_cursor_shape(char shape);
void hide_cursor();
void restore_cursor_shape();
// The remembered shape, upper case.
char cursor_shape();

// Hardware cursor at a screen position (1-based, page 0), ignoring the window.
void place_cursor(int column, int row);

bool shift_held();
bool has_ega();

// 25 lines <-> 43/50 lines; redraws the status bar when it is shown.
void toggle_line_mode();

// Remembered cursor shape back to underline.
void init_screen_control();

}  // namespace kvl
