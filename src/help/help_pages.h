// The help page table: one page for each BBS main-menu command explained.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include "console/short_string.h"

namespace kvl {

// How a page is laid out around its body.
enum class PageForm {
    standard,         // "|51" and an empty line before the body
    blank_row,        // a row of blanks instead of that empty line
    blank_row_tight,  // as blank_row, and no empty line before the pause prompt
    coloured_lines,   // no "|51": every body line sets its own colours
    option_list,      // "|51" after each option line and before the prompt
};

enum class LineKind : std::uint8_t {
    text,    // write_line of the text
    empty,   // new_line
    option,  // write_line of the text, then "|51"
};

struct BodyLine {
    LineKind kind;
    std::string_view text;
};

struct HelpPage {
    std::string_view key;
    std::string_view second_key;  // empty for pages with one key
    std::string_view title;
    std::uint8_t title_blanks;  // blanks written after the title
    PageForm form;
    std::uint8_t blank_row;  // blanks in the row of the blank-row forms
    std::uint8_t width;      // text lines padded with blanks to this many columns; 0 none
    std::span<const BodyLine> body;
};

// Columns a colour-coded line takes on the screen.
std::size_t visible_length(std::string_view text);
// A body line as written: padded to the page width.
String body_line_text(const HelpPage& page, const BodyLine& line);
// The title line as written, its blanks included.
String title_line_text(const HelpPage& page);

constexpr int kHelpPageCount = 26;

std::span<const HelpPage> help_pages();
// The page whose key (or second key) equals key exactly, or nil.
const HelpPage* find_help_page(std::string_view key);
// Everything of a page before its pause prompt.
void draw_help_page(const HelpPage& page);

}  // namespace kvl
