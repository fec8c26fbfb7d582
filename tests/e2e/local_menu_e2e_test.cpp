// The real binary in a terminal: the sysop's screen in local mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/door_fixture.h"
#include "support/door_texts.h"

namespace {

using kvl::test::TmuxSession;

using kvl::test::kPause;
using kvl::test::kPrompt;

// Each test starts the door with its own parameters in a fresh tmux session and judges it by the
// captured screen and the exit code.
class LocalMenu : public kvl::test::DoorFixture {
  protected:
    LocalMenu() : DoorFixture("lm", false) {}

    std::vector<std::string> env() const { return bbs_.environment(); }
};

TEST_F(LocalMenu, MenuPagesAndPausePromptThenReturnLeaves) {
    TmuxSession s(door("1"), env());
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    std::string menu = s.capture();
    EXPECT_NE(
        menu.find(
            " | Below are some of the available Kv-Lantern commands with descriptions ..   |"),
        std::string::npos)
        << menu;
    EXPECT_NE(menu.find(" | C    - Comment to Sysop             D - Download file(s)"),
              std::string::npos)
        << menu;
    // The bottom edge of the box is a space, a backquote, 76 hyphens and an apostrophe, 79
    // characters in all.
    EXPECT_NE(menu.find(" `" + std::string(76, '-') + "'"), std::string::npos) << menu;

    // A page, its pause prompt ignoring other keys, and the menu again.
    s.send_text("d");
    s.send_keys("Enter");
    ASSERT_TRUE(s.wait_for(kPause)) << s.capture();
    EXPECT_NE(s.capture().find(" D - Download file(s)"), std::string::npos) << s.capture();
    // Escape is among the keys tried because at the menu it leaves the door; on a page it must do
    // nothing.
    s.send_text("xyz q");
    s.send_keys("Escape");
    // Ignored keys change nothing that could be waited for, so a fixed pause gives a wrong
    // reaction time to show.
    usleep(300'000);
    EXPECT_NE(s.capture().find(kPause), std::string::npos);
    EXPECT_EQ(s.capture().find(kPrompt), std::string::npos) << "other keys must not leave the page";
    s.send_keys("Enter");
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();

    // Pages not on the menu, and the shared who's-on-line page in any case.
    for (const char* key : {"Y", "L", "who", "OPEN", "?"}) {
        // Each round starts and ends at the menu. The wait for the pause prompt proves that the
        // key opened a page, since an unknown command would only bring the menu back.
        s.send_text(key);
        s.send_keys("Enter");
        ASSERT_TRUE(s.wait_for(kPause)) << key << "\n" << s.capture();
        s.send_keys("Enter");
        ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    }

    // The line input takes four characters at most.
    s.send_text("ABCDE");
    ASSERT_TRUE(s.wait_for(std::string(kPrompt) + " ABCD")) << s.capture();
    // A fifth character would appear slightly after the fourth, so its absence counts only after a
    // pause.
    usleep(200'000);
    EXPECT_EQ(s.capture().find("ABCDE"), std::string::npos) << s.capture();
    // One backspace for each accepted character empties the input, so that NODE below is read as a
    // command of its own.
    s.send_keys("BSpace BSpace BSpace BSpace");
    ASSERT_TRUE(s.wait_for(std::string(kPrompt) + "\n") ||
                s.capture().find("ABCD") == std::string::npos);

    // A command that matches nothing shows the menu again; RETURN alone leaves.
    s.send_text("NODE");
    s.send_keys("Enter");
    ASSERT_TRUE(s.wait_for(kPrompt));
    s.send_keys("Enter");
    EXPECT_EQ(s.wait_exit(), 0) << s.capture();
    EXPECT_NE(s.capture().find(" returning to bbs .."), std::string::npos) << s.capture();
}

TEST_F(LocalMenu, EscAloneLeavesToo) {
    TmuxSession s(door("1"), env());
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    s.send_keys("Escape");
    EXPECT_EQ(s.wait_exit(), 0) << s.capture();
}

TEST_F(LocalMenu, WithoutParametersShowsTheUsageBannerAndEndsWithOne) {
    TmuxSession s(door(""), env());
    EXPECT_EQ(s.wait_exit(), 1) << s.capture();
    std::string screen = s.capture();
    // The version ends in a capital letter O, not a zero.
    EXPECT_NE(screen.find("HELP DOOR V1.O"), std::string::npos) << screen;
    EXPECT_NE(screen.find("  YOU MUST SPECIFY THE NODE NUMBER AS THE FIRST PARAMETER!"),
              std::string::npos)
        << screen;
}

}  // namespace
