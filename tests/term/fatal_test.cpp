/*
 * Ends the program through both fatal calls and checks who is told what. run_program hands back
 * the exit code once the call has ended the program; the tests then compare the bytes kept by the
 * fake line with the rows of the local screen. go_remote comes first, because it installs that
 * line with an empty record.
 */
#include "term/fatal.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/speaker.h"
#include "term/term_fixture.h"

namespace kvl::test {
namespace {

class FatalTest : public TermTest {
  protected:
    static bool screen_has(const std::string& text) {
        return screen_text().find(text) != std::string::npos;
    }
};

TEST_F(FatalTest, LocalEndTellsOnlyTheSysop) {
    go_remote();
    pc::speaker::clear_log();
    const int code = run_program([] { fatal_local(202, "Failed to open port..."); });
    EXPECT_EQ(code, 202);
    EXPECT_EQ(fake_line().sent, "");
    EXPECT_TRUE(screen_has("Failed to open port..."));
    EXPECT_TRUE(screen_has("Error code: 202"));
    EXPECT_FALSE(pc::speaker::log().empty());  // the bell rings locally
    // CR LF first: the message starts on a line of its own.
    EXPECT_EQ(screen_row(2).substr(0, 22), "Failed to open port...");
    EXPECT_EQ(screen_row(3).substr(0, 15), "Error code: 202");
}

TEST_F(FatalTest, CallerEndTellsTheCallerAndTheSysop) {
    go_remote();
    const int code =
        run_program([] { fatal_caller(97, "Times up 4 today... Hanging upp phone!"); });
    EXPECT_EQ(code, 97);
    EXPECT_EQ(fake_line().sent, "\r\nTimes up 4 today... Hanging upp phone!\a\r\n");
    EXPECT_EQ(screen_row(2).substr(0, 38), "Times up 4 today... Hanging upp phone!");
    EXPECT_EQ(screen_row(3).substr(0, 13), "Exit code: 97");
}

TEST_F(FatalTest, CallerEndInLocalModeShowsLocallyOnly) {
    install_fake_port();
    // The port is installed even in local mode, so an empty record shows that the send was
    // skipped, not that no line existed.
    door().local_mode = true;
    const int code = run_program([] { fatal_caller(98, "bye"); });
    EXPECT_EQ(code, 98);
    EXPECT_EQ(fake_line().sent, "");
    EXPECT_EQ(screen_row(2).substr(0, 4), "bye ");
    EXPECT_EQ(screen_row(3).substr(0, 13), "Exit code: 98");
}

TEST_F(FatalTest, QuietLocalModeStillRingsTheCaller) {
    go_remote();
    door().quiet_local_mode = true;
    pc::speaker::clear_log();
    run_program([] { fatal_caller(98, "bye"); });
    EXPECT_EQ(fake_line().sent, "\r\nbye\a\r\n");
    // The bell travels only as the \a byte to the caller; the local speaker stays silent.
    EXPECT_TRUE(pc::speaker::log().empty());
}

}  // namespace
}  // namespace kvl::test
