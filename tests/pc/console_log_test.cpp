/*
 * Checks what the console log writes to standard error, which the fixture redirects into a pipe.
 * Each test picks a mode with init(), sends screen text or notices, and reads the pipe at chosen
 * points to see what has come out by then and what is still held. The log's state outlives a test,
 * so TearDown sets it back.
 */
#include "pc/console_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

namespace log = pc::console_log;

// Standard error into a pipe for the length of a test.
class ConsoleLog : public ::testing::Test {
  protected:
    void SetUp() override {
        // Non-blocking, because written() reads until the pipe is empty; with the write end still
        // open, a blocking read would wait forever there.
        ASSERT_EQ(::pipe2(pipe_, O_NONBLOCK), 0);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(pipe_[1], STDERR_FILENO);
    }
    void TearDown() override {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        log::init(false, log::Notices::nowhere);
    }
    // Drains the pipe, so each call returns only what was written since the last one.
    std::string written() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
    // With -1, the calls in TearDown touch no real descriptor if SetUp fails at the pipe.
    int pipe_[2] = {-1, -1};
    int saved_ = -1;
};

TEST_F(ConsoleLog, ScreenTextBecomesPlainLines) {
    // Carriage returns and the bell are dropped, and byte FE comes out as U+25A0 in UTF-8. "Error
    // code: " waits for its line end; finish() writes an unfinished line and ends it.
    log::init(true, log::Notices::now);
    log::plain("\r\nNo carrier or carrier lost...\a");
    log::plain("\r\n");
    log::plain("Error code: ");
    EXPECT_EQ(written(), "\nNo carrier or carrier lost...\n") << "whole lines only";
    log::plain("99\r\n\xFE HELP\r\nno line end");
    EXPECT_EQ(written(), "Error code: 99\n\u25A0 HELP\n");
    log::finish();
    EXPECT_EQ(written(), "no line end\n");
}

TEST_F(ConsoleLog, WithAConsoleTheScreenIsNotLogged) {
    log::init(false, log::Notices::now);
    log::plain("Help screen\r\n");
    log::finish();
    EXPECT_EQ(written(), "");
}

// Once the console is gone, a log of its own gets the screen's text; the
// console's own terminal gets nothing more.
TEST_F(ConsoleLog, AConsoleThatGoesAwayHandsTheScreenToTheLog) {
    log::init(false, log::Notices::now);
    log::console_gone();
    log::plain("Error code: 99\r\n");
    EXPECT_EQ(written(), "Error code: 99\n");
    // Here the notice held for later is dropped as well, since finish() comes after
    // console_gone().
    log::init(false, log::Notices::after_console);
    log::notice("held");
    log::console_gone();
    log::plain("Error code: 99\r\n");
    log::finish();
    EXPECT_EQ(written(), "");
}

TEST_F(ConsoleLog, NoticesGoWhereTheyMay) {
    struct Case {
        log::Notices notices;
        const char* before_finish;
        const char* after_finish;
    };
    // Written at once, held until finish(), or dropped.
    const Case cases[] = {
        {log::Notices::now, "a\n", ""},
        {log::Notices::after_console, "", "a\n"},
        {log::Notices::nowhere, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.notices));
        log::init(false, c.notices);
        log::notice("a");
        EXPECT_EQ(written(), c.before_finish);
        log::finish();
        EXPECT_EQ(written(), c.after_finish);
    }
}

TEST_F(ConsoleLog, LocalModeNamesTheUnusedLinesAndNothingWithoutOne) {
    log::init(false, log::Notices::now, {"KVL_COM1 (fd:3)", "KVL_COM2 (stdio)"});
    log::local_mode("C:\\BBS\\KVLDOOR.DA1 says local");
    EXPECT_EQ(written(),
              "helpdoor: local mode, KVL_COM1 (fd:3), KVL_COM2 (stdio) not used: "
              "C:\\BBS\\KVLDOOR.DA1 says local\n");
    // With no line configured there is nothing to report, even where notices are written at once.
    log::init(false, log::Notices::now, {});
    log::local_mode("-L on the command line");
    EXPECT_EQ(written(), "");
}

}  // namespace
