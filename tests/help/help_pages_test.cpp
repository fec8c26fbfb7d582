/*
 * Checks the table of help pages and the bytes drawn from it. The table tests cover keys, lookup
 * and line widths; the byte tests compare drawn pages with literal text and with streams rebuilt
 * from kPageForms and each page's body lines, in ANSI and in plain output. door().ansi_enabled
 * steers both the drawing and convert_colour_codes(), so it has to be set before either the
 * expected or the real bytes are made. draw_help_page() gives the page alone, while
 * help_page_caller_bytes() adds the pause prompt and the line end sent on leaving it.
 */
#include "help/help_pages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "help/help_door.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "term/term_fixture.h"

namespace kvl::test {
namespace {

// The strings below are built from one another, so their order matters: within a file such objects
// are initialised from top to bottom.
const std::string E = "\x1b";
// The three colours are what |51, |53 and |54 turn into while ANSI is on.
const std::string kColour1 = E + "[0;37m";
const std::string kColour3 = E + "[0;1;37m";
const std::string kColour4 = E + "[0;34m";
const std::string kPrompt = kColour4 + " Hit " + kColour3 + "<-'" + kColour4 +
                            " to continue abusing the system .. " + kColour1;

bool starts_with(const std::string& s, const std::string& prefix) {
    // A string shorter than the prefix compares unequal, so it needs no length check.
    return s.compare(0, prefix.size(), prefix) == 0;
}
bool ends_with(const std::string& s, const std::string& suffix) {
    // The size check has to come first: the subtraction is unsigned and would wrap for a string
    // shorter than the suffix, and compare() throws on a position past the end.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(HelpPageTableTest, HoldsExactlyTheCommandKeys) {
    // 27 keys for 26 pages, as WHO is the second key of the & page. A new page needs its key here
    // and a row in kPageForms.
    const std::set<std::string> expected = {"B", "C", "D", "E", "F", "G", "H",   "I",    "J",
                                            "L", "M", "N", "O", "R", "S", "T",   "U",    "V",
                                            "W", "X", "Y", "Z", "$", "&", "WHO", "OPEN", "?"};
    std::set<std::string> keys;
    int count = 0;
    for (const HelpPage& page : help_pages()) {
        ++count;
        // insert() reports false for a key already seen, so a key may not occur twice, be it as a
        // first or a second key.
        EXPECT_TRUE(keys.insert(std::string(page.key)).second) << page.key;
        if (!page.second_key.empty()) {
            EXPECT_TRUE(keys.insert(std::string(page.second_key)).second) << page.second_key;
        }
    }
    EXPECT_EQ(count, kHelpPageCount);
    EXPECT_EQ(keys, expected);
}

TEST(HelpPageTableTest, LooksKeysUpAsWholeStrings) {
    struct Case {
        std::string key;
        std::string found;  // the page's first key, empty for none
    };
    // Lookup neither folds case, trims blanks nor accepts a prefix, hence no page for "who", "B "
    // and "OPE". The empty key must find nothing either, although pages without a second key hold
    // an empty string there.
    const Case cases[] = {
        {"D", "D"},  {"WHO", "&"}, {"&", "&"},  {"OPEN", "OPEN"}, {"Y", "Y"},
        {"?", "?"},  {"d", ""},    {"B ", ""},  {"BB", ""},       {"NODE", ""},
        {"who", ""}, {"", ""},     {"OPE", ""}, {"W", "W"},
    };
    for (const Case& c : cases) {
        const HelpPage* page = find_help_page(c.key);
        EXPECT_EQ(page == nullptr ? std::string() : std::string(page->key), c.found) << c.key;
    }
}

TEST(HelpPageTableTest, LinesFitTheScreenAndPaddedPagesAreEven) {
    for (const HelpPage& page : help_pages()) {
        EXPECT_LE(visible_length(title_line_text(page).view()), 80u) << page.key;
        for (const BodyLine& line : page.body) {
            if (line.kind == LineKind::empty) continue;
            // Measured without the pipe codes, since they take up no columns on the screen.
            const std::size_t shown = visible_length(body_line_text(page, line).view());
            EXPECT_LE(shown, 80u) << page.key << ": " << line.text;
            // A width of 0 marks a page whose lines are not padded to a common length.
            if (page.width != 0 && !line.text.empty()) {
                EXPECT_EQ(shown, page.width) << page.key << ": " << line.text;
            }
        }
    }
}

TEST(HelpPageTableTest, VisibleLengthSkipsOnlyPipeCodes) {
    // The string has 20 characters, and three codes of three characters each leave 11.
    EXPECT_EQ(visible_length(" |51A>gain |54- |53x"), 11u);
    EXPECT_EQ(visible_length("| bar |"), 7u);
    // Neither pipe starts a code: one is followed by a digit and a letter, the other by a single
    // digit at the end of the text.
    EXPECT_EQ(visible_length("|6x|0"), 5u);
}

class HelpPageBytesTest : public TermTest {};

struct FormCase {
    std::string key;
    std::string start;  // what follows the clear screen and the title line
    std::string end;    // what ends the page
};

// Spot checks with literal text, at least one page for each form. B is standard, O and X have a
// row of 75 blanks, Z has 76 and no empty line before the prompt, R and U set their colour inside
// the lines, and E repeats colour 1 around the empty row because it lists options.
TEST_F(HelpPageBytesTest, PagesFollowTheirLayoutForm) {
    const std::string pad75(75, ' '), pad76(76, ' '), pad58(58, ' ');
    // The first line end closes the last text line and the second makes the empty row above the
    // prompt. The one after the prompt is sent when the page is left.
    const std::string tail = "\r\n\r\n" + kPrompt + "\r\n";
    const HelpPage& zippy = *find_help_page("Z");
    // No empty line between the last text line and the prompt.
    const std::string zippy_end =
        body_line_text(zippy, zippy.body.back()).str() + "\r\n" + kPrompt + "\r\n";
    const FormCase cases[] = {
        {"B", kColour1 + "\r\n Pressing B", "again.\r\n" + std::string("\r\n") + kPrompt + "\r\n"},
        {"O", kColour1 + pad75 + "\r\n O pages", tail},
        {"X", kColour1 + pad75 + "\r\n X toggles", tail},
        {"Z", kColour1 + pad76 + "\r\n Z, the zippy", zippy_end},
        {"R", pad58 + "\r\n " + kColour1 + "R shows", tail},
        {"U", "\r\n " + kColour1 + "When you press U", "or later.\r\n\r\n" + kPrompt + "\r\n"},
        {"E", kColour1 + "\r\n E lets you",
         "main menu.\r\n" + kColour1 + "\r\n" + kColour1 + kPrompt + "\r\n"},
    };
    door().ansi_enabled = true;
    for (const FormCase& c : cases) {
        const HelpPage* page = find_help_page(c.key);
        // Stops the test here, as the pointer is dereferenced below.
        ASSERT_NE(page, nullptr);
        const std::string bytes = help_page_caller_bytes(c.key);
        const std::string head =
            E + "[2J\r\n" + convert_colour_codes(title_line_text(*page)).str() + "\r\n";
        EXPECT_TRUE(starts_with(bytes, head + c.start)) << c.key << "\n" << bytes.substr(0, 200);
        EXPECT_TRUE(ends_with(bytes, c.end)) << c.key << "\n" << bytes.substr(bytes.size() - 200);
    }
}

// Every page against its layout form, in ANSI and in plain output. The forms
// are written out here from what each page must look like, apart from the
// drawing code, so a page that strays from its form shows up by name.
struct PageFormCase {
    // Becomes part of the test's name, where only letters, digits and underscores may stand, so
    // pages such as $ and ? go by a word.
    std::string name;
    std::string key;
    PageForm form;
    // Blanks added after the title text; NewFiles, for one, has 37.
    int title_blanks;
    int blank_row;  // blank-row forms: blanks in the row after the title
};

// One row for each page under its first key, so WHO has none of its own.
const PageFormCase kPageForms[] = {
    {"Bulletins", "B", PageForm::standard, 0, 0},
    {"Comment", "C", PageForm::standard, 0, 0},
    {"Download", "D", PageForm::standard, 0, 0},
    {"EnterMail", "E", PageForm::option_list, 0, 0},
    {"FileList", "F", PageForm::standard, 0, 0},
    {"Goodbye", "G", PageForm::standard, 0, 0},
    {"Help", "H", PageForm::standard, 0, 0},
    {"Info", "I", PageForm::standard, 0, 0},
    {"Join", "J", PageForm::standard, 0, 0},
    {"ListUsers", "L", PageForm::standard, 0, 0},
    {"Ansi", "M", PageForm::standard, 0, 0},
    {"NewFiles", "N", PageForm::standard, 37, 0},
    {"OperatorPage", "O", PageForm::blank_row, 57, 75},
    {"ReadMail", "R", PageForm::coloured_lines, 57, 0},
    {"Statistics", "S", PageForm::standard, 0, 0},
    {"Time", "T", PageForm::standard, 63, 0},
    {"Upload", "U", PageForm::coloured_lines, 59, 0},
    {"ViewText", "V", PageForm::standard, 66, 0},
    {"ViewArchive", "Y", PageForm::standard, 66, 0},
    {"WriteStats", "W", PageForm::standard, 0, 0},
    {"Expert", "X", PageForm::blank_row, 35, 75},
    {"Zippy", "Z", PageForm::blank_row_tight, 54, 76},
    {"MailScan", "$", PageForm::standard, 0, 0},
    {"DisplayMenu", "?", PageForm::standard, 0, 0},
    {"WhosOnline", "&", PageForm::standard, 0, 0},
    {"OpenDoor", "OPEN", PageForm::standard, 0, 0},
};

struct PageOutputCase {
    PageFormCase page;
    bool ansi;
};

// GoogleTest finds this by argument type when it prints a parameter, so it has to stay in the
// namespace of PageOutputCase.
void PrintTo(const PageOutputCase& c, std::ostream* os) {
    *os << c.page.key << (c.ansi ? " in ANSI" : " in plain text");
}

// Pairs each of the 26 rows with both output modes, which gives 52 cases.
std::vector<PageOutputCase> page_output_cases() {
    std::vector<PageOutputCase> cases;
    for (const PageFormCase& page : kPageForms) {
        cases.push_back({page, true});
        cases.push_back({page, false});
    }
    return cases;
}

bool has_pipe_code(std::string_view text) {
    // visible_length() leaves out nothing but the codes, so a difference in length means that
    // there is one.
    return visible_length(text) != text.size();
}

class HelpPageFormTest : public TermTest, public ::testing::WithParamInterface<PageOutputCase> {
  protected:
    // Follows door().ansi_enabled: codes become escape sequences when it is set and vanish when it
    // is not.
    std::string conv(std::string_view text) { return convert_colour_codes(String(text)).str(); }
};

// Rebuilds the page step by step in want (clear screen, title, the row after it, body, closing
// row) and compares it with the drawn bytes as a whole. The checks on the way hold the table's
// text to the rules of its form.
TEST_P(HelpPageFormTest, FollowsItsLayoutForm) {
    const PageFormCase& c = GetParam().page;
    const HelpPage* page = find_help_page(c.key);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->form, c.form);
    // Has to precede the first conv(), or want would be built for the wrong mode.
    door().ansi_enabled = GetParam().ansi;
    door().local_mode = true;
    const std::string crlf = "\r\n";

    std::string want = E + "[2J" + crlf;
    EXPECT_EQ(page->title.find(' '), 0u);
    // The key label: the page's own key, but for the pages that share a title.
    const std::string label = c.key == "&" ? "&/WHO/NODE" : c.key == "Y" ? "V" : c.key;
    EXPECT_EQ(page->title.find(label + "|54 - |53"), 1u);
    EXPECT_EQ(page->title_blanks, c.title_blanks);
    want += conv(std::string(page->title) + std::string(c.title_blanks, ' ')) + crlf;
    // The row after the title: colour 1 and an empty or blank-filled row, or nothing at all for
    // coloured lines.
    switch (c.form) {
        case PageForm::standard:
        case PageForm::option_list:
            want += conv("|51") + crlf;
            break;
        case PageForm::blank_row:
        case PageForm::blank_row_tight:
            want += conv("|51") + std::string(c.blank_row, ' ') + crlf;
            break;
        case PageForm::coloured_lines:
            break;
    }
    bool first = true;
    for (const BodyLine& line : page->body) {
        const std::string text(line.text);
        if (line.kind == LineKind::empty) {
            want += crlf;
        } else {
            // Coloured lines set colour 1 themselves; only page R's row of
            // blanks comes before them.
            if (c.form == PageForm::coloured_lines && !(first && c.key == "R")) {
                // With a start position of 0, rfind() can match only at the front, so this tests
                // how the line begins.
                EXPECT_EQ(text.rfind(" |51", 0), 0u) << text;
            } else if (line.kind == LineKind::text) {
                // Option lines are exempt, since they carry colour codes of their own.
                EXPECT_FALSE(has_pipe_code(text)) << text;
            }
            want += conv(body_line_text(*page, line).view()) + crlf;
            // An option line ends in another colour, so colour 1 is restored after its line end,
            // ahead of the next line.
            if (line.kind == LineKind::option) want += conv("|51");
        }
        first = false;
    }
    // R and U open in their own ways: R with the 58 blanks exempted above, U with an empty line.
    if (c.key == "R") {
        EXPECT_EQ(page->body.front().text, std::string(58, ' '));
    }
    if (c.key == "U") {
        EXPECT_EQ(page->body.front().kind, LineKind::empty);
    }
    // The empty row above the prompt, which the tight form goes without. The option list sets
    // colour 1 once more after it.
    if (c.form != PageForm::blank_row_tight) want += crlf;
    if (c.form == PageForm::option_list) want += conv("|51");

    CallerCapture capture(true);
    draw_help_page(*page);
    EXPECT_EQ(capture.bytes(), want);
    if (!GetParam().ansi) {
        // The search starts at 1 to pass over the escape of the clear screen, which is sent in
        // plain output too.
        EXPECT_EQ(capture.bytes().find(E, 1), std::string::npos);
        EXPECT_FALSE(has_pipe_code(capture.bytes()));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPage, HelpPageFormTest, ::testing::ValuesIn(page_output_cases()),
                         [](const auto& info) {
                             // The mode is appended because each page occurs twice and test names
                             // must be unique: BulletinsAnsi and BulletinsPlain.
                             return info.param.page.name + (info.param.ansi ? "Ansi" : "Plain");
                         });

// Catches a page that was added without a row in kPageForms, which the layout test would pass
// over. The reverse, a row without a page, fails in that test's own null check.
TEST(HelpPageTableTest, EveryPageHasAFormCase) {
    std::set<std::string> keys;
    for (const PageFormCase& c : kPageForms) keys.insert(c.key);
    for (const HelpPage& page : help_pages()) EXPECT_EQ(keys.count(std::string(page.key)), 1u);
}

TEST_F(HelpPageBytesTest, TitleKeyLabelTakesTheColourInForce) {
    const std::string bytes = help_page_caller_bytes("N");
    // No colour code stands between the clear screen and the key label; the first one comes after
    // the label.
    EXPECT_TRUE(starts_with(bytes, E + "[2J\r\n N" + kColour4 + " - " + kColour3 +
                                       "New files or list files since a date" +
                                       std::string(37, ' ') + "\r\n"));
    EXPECT_TRUE(
        starts_with(help_page_caller_bytes("WHO"),
                    E + "[2J\r\n &/WHO/NODE" + kColour4 + " - " + kColour3 + "Who's On-Line \r\n"));
}

TEST_F(HelpPageBytesTest, OptionLinesReturnToColourOne) {
    const std::string bytes = help_page_caller_bytes("E");
    EXPECT_NE(bytes.find(" Abort   " + kColour4 + " - " + kColour3 +
                         "Aborts the message and puts you back to the main menu prompt.\r\n" +
                         kColour1 + " Continue"),
              std::string::npos);
    EXPECT_NE(bytes.find(" < A)bort, C)ont, D)elete, E)dit, F)ree, L)ist, S)ave Option ? >\r\n"),
              std::string::npos);
}

TEST_F(HelpPageBytesTest, ViewAndArchivePagesShareOnlyTheirTitle) {
    const std::string v = help_page_caller_bytes("V");
    const std::string y = help_page_caller_bytes("Y");
    const std::string title =
        E + "[2J\r\n V" + kColour4 + " - " + kColour3 + "View file" + std::string(66, ' ') + "\r\n";
    EXPECT_TRUE(starts_with(v, title));
    EXPECT_TRUE(starts_with(y, title));
    EXPECT_NE(v, y);
    EXPECT_NE(v.find("text files"), std::string::npos);
    EXPECT_NE(y.find("archives"), std::string::npos);
}

TEST_F(HelpPageBytesTest, StatisticsBarsAreShownAsBars) {
    const std::string bytes = help_page_caller_bytes("S");
    EXPECT_NE(bytes.find("(123456789)"), std::string::npos);
    // The bar is followed by a blank, not by digits, so it is no colour code and reaches the
    // caller as it is.
    EXPECT_NE(bytes.find(" # Iimes On   :  57          | how many times"), std::string::npos);
    for (const char* field :
         {"Conf Access", "CallerNumber", "Last Date On", "Security Lev", "Ratio Dl/Ul",
          "# Downloads", "# Uploaded", "Bytes DL'd", "Bytes UL'D", "Bytes Avail"})
        EXPECT_NE(bytes.find(field), std::string::npos) << field;
}

TEST_F(HelpPageBytesTest, WithoutAnsiOnlyTheClearScreenIsSent) {
    door().ansi_enabled = false;
    for (const HelpPage& page : help_pages()) {
        CallerCapture capture(true);
        draw_help_page(page);
        const std::string& bytes = capture.bytes();
        EXPECT_TRUE(starts_with(bytes, E + "[2J\r\n ")) << page.key;
        EXPECT_EQ(bytes.find(E, 1), std::string::npos) << page.key;
        // The colour codes on the pages start with |5, so a match would be a code sent as text.
        EXPECT_EQ(bytes.find("|5"), std::string::npos) << page.key;
    }
}

TEST_F(HelpPageBytesTest, UnknownKeyHasNoBytes) {
    EXPECT_EQ(help_page_caller_bytes("NODE"), "");
}

// Every page on the local screen: its title on row 2, the pause prompt last,
// and only RETURN leaves it.
TEST_F(HelpPageBytesTest, EveryPageShowsItsTitleAndWaitsForReturn) {
    for (const HelpPage& page : help_pages()) {
        // Runs the page once under each key it has, each time on a fresh machine.
        for (std::string_view key : {page.key, page.second_key}) {
            if (key.empty()) continue;
            boot();
            door().ansi_enabled = true;
            // Three keys that must not leave the page, then the RETURN that does. No key may be
            // pending afterwards.
            type_text("x \x1b\r");
            std::string screen;
            const int code = run_program([&] {
                show_help_page(key);
                // Taken after the page has been left but before the program ends; exit_program()
                // then supplies the 0 checked below.
                screen = screen_text();
                pc::dos::exit_program(0);
            });
            EXPECT_EQ(code, 0);
            EXPECT_FALSE(pc::keyboard::pending()) << key;
            // Turned off only after the run, so that the title converts to bare text like that on
            // the screen.
            door().ansi_enabled = false;
            std::string title = convert_colour_codes(title_line_text(page)).str();
            title.erase(title.find_last_not_of(' ') + 1);
            // The text starts with the line end of the empty first row, so the next one, searched
            // from 1, closes row 2.
            EXPECT_EQ(screen.substr(0, screen.find('\n', 1) + 1), "\n" + title + "\n") << key;
            // Cuts the empty rows at the bottom, then keeps what follows the last line end.
            std::string last = screen.substr(0, screen.find_last_not_of('\n') + 1);
            last = last.substr(last.rfind('\n') + 1);
            EXPECT_EQ(last, " Hit <-' to continue abusing the system ..") << key;
        }
    }
}

}  // namespace
}  // namespace kvl::test
