/*
 * Runs whole sessions of the help door on a test machine, from typed keys or received bytes to the
 * exit code, the caller's byte stream and the local screen. Session streams are composed from
 * menu_caller_bytes() and help_page_caller_bytes(), so those tests check which pages come and in
 * what order, while the menu's text and colours have tests of their own. Where a session stream is
 * compared, it is built before the keys are supplied and the door is run.
 */
#include "help/help_door.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "help/help_pages.h"
#include "pc/dos.h"
#include "term/term_fixture.h"

namespace kvl::test {
namespace {

const std::string kLeaving = " returning to bbs ..\r\n";

class HelpDoorTest : public TermTest {
  protected:
    void SetUp() override { start({"1"}); }

    // Boots afresh, so a test can call it again to replace the machine from SetUp. The ANSI flag
    // is set after boot() so that it holds for the session.
    static void start(const std::vector<std::string>& arguments) {
        MachineOptions options;
        options.arguments = arguments;
        boot(options);
        door().ansi_enabled = true;
    }

    // Visible lines of a caller stream without ANSI.
    static std::vector<std::string> visible_lines(const std::string& bytes) {
        std::vector<std::string> lines;
        std::size_t pos = 0;
        while (true) {
            const std::size_t end = bytes.find("\r\n", pos);
            // For the last piece end is npos, and substr() clamps the huge count to what is left.
            // Text after the last line end counts as a line, so "a\r\nb" gives two.
            lines.push_back(bytes.substr(pos, end - pos));
            if (end == std::string::npos) break;
            pos = end + 2;
        }
        return lines;
    }
};

TEST_F(HelpDoorTest, NoParameterShowsTheUsageBannerLocallyOnly) {
    start({});
    // Goes remote first, so that anything sent to the caller would show up in fake_line().sent.
    go_remote();
    const int code = run_program([] { run_help_door(); });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(fake_line().sent, "");
    EXPECT_EQ(char_at(1, 1), 254);
    EXPECT_EQ(attribute_at(1, 1), 8);
    EXPECT_EQ(screen_row(1).substr(2, 29), "HELP DOOR V1.O (c)1995 Tarvo ");
    EXPECT_EQ(attribute_at(3, 1), 7);
    EXPECT_EQ(screen_row(2).substr(0, 10), std::string(10, ' '));
    EXPECT_EQ(screen_row(3).substr(0, 59),
              "  YOU MUST SPECIFY THE NODE NUMBER AS THE FIRST PARAMETER! ");
    EXPECT_EQ(pc::crt::where_y(), 5);
}

TEST_F(HelpDoorTest, DoorTitleIsCentredIn84Columns) {
    ASSERT_EQ(kTitleText.size(), 27u);
    // 57 blanks surround the 27 characters, 28 before and 29 after, which makes 84; one more blank
    // precedes the whole.
    const String title = door_title_line();
    EXPECT_EQ(title.view(),
              " " + std::string(28, ' ') + std::string(kTitleText) + std::string(29, ' '));
    type_text("\r");
    run_program([] { run_help_door(); });
    EXPECT_EQ(door().door_title.view(), title.view());
}

TEST_F(HelpDoorTest, MenuScreenKeepsItsFrame) {
    door().ansi_enabled = false;
    CallerCapture capture(true);
    show_menu();
    const std::string& bytes = capture.bytes();
    ASSERT_EQ(bytes.substr(0, 6), "\x1b[2J\r\n");
    const std::vector<std::string> lines = visible_lines(bytes.substr(6));
    // The prompt has no line end, so it is the piece left after the 22 drawn lines.
    ASSERT_EQ(lines.size(), 23u);  // logo 5, box 17, prompt
    for (int i = 0; i < 5; ++i) {
        EXPECT_GE(lines[i].size(), 56u) << i;
        EXPECT_LE(lines[i].size(), 66u) << i;
    }
    EXPECT_EQ(lines[0].substr(0, 24), std::string(23, ' ') + " ");
    // A box line is a blank, an edge, 76 columns and an edge: 79.
    for (int i = 5; i < 22; ++i) EXPECT_EQ(lines[i].size(), 79u) << i << ": " << lines[i];
    EXPECT_EQ(lines[5].substr(0, 2), " .");
    EXPECT_EQ(lines[5].back(), '.');
    EXPECT_EQ(lines[7], " |" + std::string(76, ' ') + "|");
    EXPECT_EQ(lines[8],
              " | ?    - Show the current conf menu   B - Bulletins" + std::string(26, ' ') + "|");
    EXPECT_EQ(lines[21], " `" + std::string(76, '-') + "'");
    EXPECT_EQ(lines[22], " Enter command you want more help with (RETURN=Exit): ");
}

TEST_F(HelpDoorTest, MenuBytesUseTheConfiguredColours) {
    const std::string bytes = menu_caller_bytes();
    EXPECT_NE(bytes.find(std::string(23, ' ') + "\x1b[0;1;34m __"), std::string::npos);
    EXPECT_NE(bytes.find(" | \x1b[0;1;37m?    \x1b[0;37m- \x1b[0;34mShow the current conf menu"),
              std::string::npos);
    // The closing 0;37 stays in force for the echo of the command, which carries no colour code of
    // its own.
    EXPECT_TRUE(bytes.ends_with("\x1b[0;37m Enter command you want more help with \x1b[0;34m(" +
                                std::string("\x1b[0;1;37mRETURN\x1b[0;37m=\x1b[0;1;34mExit") +
                                "\x1b[0;34m):\x1b[0;37m "));
}

// One pass of the menu loop: the menu, the echoed command with its line end, then the page if
// there is one.
struct Step {
    std::string echo;  // what read_line echoes of the command
    std::string page;  // the page shown for it, empty for none
};

struct LoopCase {
    std::string keys;
    std::vector<Step> steps;  // the last one leaves the door
};

// The whole caller stream of a session, built from the menu and page streams.
std::string session_bytes(const std::vector<Step>& steps, const std::string& first_page = "") {
    // A key without a page adds no bytes, so an empty first_page starts the stream at the menu.
    std::string out = help_page_caller_bytes(first_page);
    for (const Step& s : steps)
        out += menu_caller_bytes() + s.echo + "\r\n" + help_page_caller_bytes(s.page);
    return out + kLeaving;
}

// In "who\r\r\r" the first RETURN enters the command, the second leaves the page and the third, at
// an empty prompt, leaves the door; "NODE" has no page and needs one RETURN less. ESC leaves at
// the prompt even after "ab", but is ignored on a page. Input stops at four characters, so "openx"
// echoes "open", and a backspace on an empty field echoes nothing.
TEST_F(HelpDoorTest, MenuLoopShowsTheChosenPagesUntilReturnAlone) {
    const LoopCase cases[] = {
        {"\r", {{"", ""}}},
        {"\x1b", {{"", ""}}},
        {"ab\x1b", {{"ab", ""}}},
        {"who\r\r\r", {{"who", "WHO"}, {"", ""}}},
        {"Who\r\r\r", {{"Who", "WHO"}, {"", ""}}},
        {"WHO\r\r\r", {{"WHO", "WHO"}, {"", ""}}},
        {"&\r\r\r", {{"&", "&"}, {"", ""}}},
        {"NODE\r\r", {{"NODE", ""}, {"", ""}}},
        {"B \r\r", {{"B ", ""}, {"", ""}}},
        {"BB\r\r", {{"BB", ""}, {"", ""}}},
        {"openx\r\r\r", {{"open", "OPEN"}, {"", ""}}},
        {"y\r\r\r", {{"y", "Y"}, {"", ""}}},
        {"l\r\r\r", {{"l", "L"}, {"", ""}}},
        {"$\r\r?\r\r\r", {{"$", "$"}, {"?", "?"}, {"", ""}}},
        {"d\rq \x1b\rz\rxx\r\r", {{"d", "D"}, {"z", "Z"}, {"", ""}}},
        {"c\b\bd\r\r\r", {{"c\b \bd", "D"}, {"", ""}}},
    };
    for (const LoopCase& c : cases) {
        start({"1"});
        const std::string expected = session_bytes(c.steps);
        type_text(c.keys);
        CallerCapture capture(true);
        const int code = run_program([] { run_help_door(); });
        EXPECT_EQ(code, 0) << c.keys;
        // Keys left over would mean that the loop ended early or a page took fewer RETURNs.
        EXPECT_FALSE(pc::keyboard::pending()) << c.keys;
        EXPECT_EQ(capture.bytes(), expected) << c.keys;
    }
}

TEST_F(HelpDoorTest, LeavingIsShownOnTheLocalScreen) {
    type_text("\r");
    EXPECT_EQ(run_program([] { run_help_door(); }), 0);
    EXPECT_NE(screen_text().find("\n returning to bbs .."), std::string::npos);
}

TEST_F(HelpDoorTest, RequestedTopicIsShownBeforeTheMenu) {
    struct Case {
        std::string topic;
        std::string page;
    };
    // "d" finds no page here: a requested topic is looked up as it stands, while a typed command
    // is matched in either case.
    const Case cases[] = {{"D", "D"}, {"d", ""}, {"WHO", "WHO"}, {"NODE", ""}, {"", ""}};
    for (const Case& c : cases) {
        start({"1"});
        const std::string expected = session_bytes({{"", ""}}, c.page);
        requested_topic() = RequestedTopic(c.topic);
        type_text(c.page.empty() ? "\r" : "\r\r");
        CallerCapture capture(true);
        EXPECT_EQ(run_program([] { run_help_door(); }), 0) << c.topic;
        EXPECT_EQ(capture.bytes(), expected) << c.topic;
    }
}

TEST_F(HelpDoorTest, RequestedTopicComesFromTheLoadedDoorData) {
    const std::string expected = session_bytes({{"", ""}}, "D");
    door().door_data_loaded = true;
    door_data_record().set_text(DoorDataRecord::kRequestedTopic, 60, "D");
    requested_topic() = RequestedTopic("B");  // the record wins once it was read
    type_text("\r\r");
    CallerCapture capture(true);
    EXPECT_EQ(run_program([] { run_help_door(); }), 0);
    EXPECT_EQ(capture.bytes(), expected);
}

TEST_F(HelpDoorTest, RemoteCallerDrivesTheMenuAndGetsTheSameStream) {
    const std::string expected = session_bytes({{"g", "G"}, {"", ""}});
    go_remote();
    // One RETURN enters the command, one leaves the page and one leaves the door.
    for (char c : std::string("g\r\r\r")) fake_line().incoming.push_back(c);
    EXPECT_EQ(run_program([] { run_help_door(); }), 0);
    EXPECT_EQ(fake_line().sent, expected);
    EXPECT_TRUE(fake_line().incoming.empty());
}

}  // namespace
}  // namespace kvl::test
