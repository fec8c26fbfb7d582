// The help door: entry, menu screen, menu loop, pause prompt and the way
// back to the BBS.
#pragma once

#include <string>
#include <string_view>

#include "console/short_string.h"
#include "runtime/credits.h"

namespace kvl {

// The caller's command: up to four characters.
constexpr std::size_t kCommandLength = 4;
using CommandKey = ShortString<kCommandLength>;

constexpr int kDoorTitleField = 84;
// Shown on the status bar's about page; carets toggle its highlight.
constexpr std::string_view kTitleText = "HELP ^v1.1^ (c)1995 ^Tarvo^";
static_assert(kTitleText.ends_with(kAuthorCredit), "one credit for the whole door");
constexpr std::string_view kLeavingLine = " returning to bbs ..";
constexpr std::string_view kPausePrompt = "|54 Hit |53<-'|54 to continue abusing the system .. |51";

// The topic the BBS asked for, compared exactly as stored. Taken from the
// door data record when that was loaded; settable for a door run without one.
using RequestedTopic = ShortString<60>;
RequestedTopic& requested_topic();

// One blank and the title text centred in 84 blanks.
String door_title_line();

// Empties the command buffer and the requested topic.
void init_help_door();

[[noreturn]] void run_help_door();
void show_menu();
[[noreturn]] void menu_loop();
// Does nothing when no page has this key.
void show_help_page(std::string_view key);
void pause_prompt();
[[noreturn]] void return_to_bbs();

// What the caller receives, byte for byte, with ANSI on and default colours:
// the menu screen up to its prompt, and a page up to and including the line
// end that follows RETURN at its pause prompt. Empty for an unknown key.
// Needs a booted machine; nothing is drawn on the local screen.
std::string menu_caller_bytes();
std::string help_page_caller_bytes(std::string_view key);

}  // namespace kvl
