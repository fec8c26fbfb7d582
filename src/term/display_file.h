// Display files: text or ANSI files sent to the caller unchanged and drawn on
// the local screen, optionally stopping every screenful at a More prompt.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvl {

constexpr std::size_t kDisplayNameMax = 79;
constexpr int kDisplayOpenAttempts = 11;
constexpr std::string_view kAnsiVariant = ".ANS";
constexpr std::string_view kAsciiVariant = ".ASC";
constexpr std::string_view kMorePrompt = "More [Y/n] >";

// Shows the file of that name, else its ".ANS" (ANSI callers) or ".ASC"
// variant; nothing at all when none exists.
void display_file(std::string_view name, bool paging);
// Shows the file of exactly that name.
void show_file_paged(std::string_view name, bool paging);

}  // namespace kvl
