// The author's credit, shared by the help screen, the door title, the usage
// banner, the about page and the help page on help.
#pragma once

#include <string_view>

namespace kvl {

constexpr std::string_view kCreditNotice = "(c)1995";  // seven characters, with the year
constexpr std::string_view kAuthorName = "Tarvo";      // five letters

// Carets are status-bar highlight toggles; bar texts and the door title use this form.
constexpr std::string_view kAuthorCredit = "(c)1995 ^Tarvo^";
// Where carets would show as carets.
constexpr std::string_view kAuthorCreditPlain = "(c)1995 Tarvo";
// The closing line of the help screen has room for ten characters.
constexpr std::string_view kHelpScreenCredit = " (c) Tarvo";

static_assert(kCreditNotice.size() == 7);
static_assert(kAuthorName.size() == 5);
static_assert(kAuthorCredit.size() == 15);
static_assert(kHelpScreenCredit.size() == 10);

}  // namespace kvl
