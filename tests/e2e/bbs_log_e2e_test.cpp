// What a headless door leaves in the BBS's log (its standard error): the
// local screen's plain lines, and why a configured line goes unused.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/headless_door.h"
#include "support/scratch_bbs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvl::test::ChildProcess;
using kvl::test::HeadlessDoor;
using kvl::test::read_until;
using kvl::test::ScratchBbs;

// Starts the door without a screen of its own and checks what reaches its log, what reaches the
// caller and how it exits. The headless tests follow one path: a scratch BBS is prepared, the door
// runs as a child process, the log is read up to an expected ending, and the child is ended and
// reaped for its exit code. The piped cases go through a shell instead, and the last test puts the
// log on the caller's own socket.
constexpr const char* kMenuText = "Enter command you want more help with";

struct FallbackCase {
    const char* name;
    const char* door_fields;  // empty: no door data file
    bool config_file;
    const char* argument;
    const char* said;  // the end of the notice
};
// In test messages: which case, not its bytes.
void PrintTo(const FallbackCase& c, std::ostream* os) {
    *os << c.name;
}

class LocalModeNotice : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(LocalModeNotice, SaysWhichLineGoesUnusedAndWhy) {
    // An empty string in a case means "leave this out", which is why the first character is tested
    // before a record is written or an argument is added.
    const FallbackCase& c = GetParam();
    ScratchBbs bbs("ln", c.config_file);
    if (*c.door_fields) {
        ASSERT_TRUE(kvl::test::nodefile("write door " + bbs.door_file() + " " + c.door_fields));
    }
    std::vector<std::string> args = {"-N1"};
    if (*c.argument) args.push_back(c.argument);
    HeadlessDoor door(bbs, args);
    std::string log = door.log_until("\n");
    // Searching backwards from position 0 can match only at position 0, so this is a starts-with
    // test.
    EXPECT_EQ(log.rfind("helpdoor: local mode, KVL_COM1 (fd:3) not used: ", 0), 0u) << log;
    // The newline is part of the search, so the reason has to be the end of a line, not merely
    // occur in it.
    EXPECT_NE(log.find(std::string(c.said) + "\n"), std::string::npos) << log;
    // The first newline must also be the last character. An empty log would give npos on both
    // sides, but the prefix check above already fails for that.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line";
    ::kill(door.process().pid(), SIGTERM);
    // SIGTERM is 15, so the expected code is 143.
    EXPECT_EQ(door.process().wait_exit(), 128 + SIGTERM);
}

// Each case leaves a single reason for local mode: the missing config file and the -L switch are
// paired with a record holding --local=0, so the record itself cannot be the cause.
INSTANTIATE_TEST_SUITE_P(
    Reasons, LocalModeNotice,
    ::testing::Values(
        FallbackCase{"NoDoorFile", "", true, "", "\\KVLDOOR.DA1 not found"},
        FallbackCase{"NoConfigFile", "--local=0", false, "", "\\LANTERN.CF1 not found"},
        FallbackCase{"RecordSaysLocal", "--local=1", true, "", "\\KVLDOOR.DA1 says local"},
        FallbackCase{"LocalSwitch", "--local=0", true, "-L", "-L on the command line"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameterized cases register as Reasons/LocalModeNotice, so this plain test shares the name
// without using the fixture.
TEST(LocalModeNotice, NothingWithoutALine) {
    ScratchBbs bbs("ln");
    HeadlessDoor door(bbs, {"-N1"}, "");
    // No door record is written, as in the NoDoorFile case, but the empty line setting leaves
    // nothing to report. Silence can only be shown by letting the one second run out.
    EXPECT_EQ(door.log_until("\n", 1s), "");
    ::kill(door.process().pid(), SIGTERM);
    EXPECT_EQ(door.process().wait_exit(), 128 + SIGTERM);
}

// A console asked for that is not there: the log says so, and the door
// serves its caller headless.
TEST(HeadlessLog, AConsoleAskedForThatIsNotThereIsSaid) {
    for (const std::string console : {"tty", "/dev/null"}) {
        SCOPED_TRACE(console);
        ScratchBbs bbs("hc");
        // A remote record keeps the local mode notice out of the log, so the console message can
        // be compared as the whole text.
        ASSERT_TRUE(kvl::test::nodefile("write door " + bbs.door_file() + " --local=0 --port=1"));
        HeadlessDoor door(bbs, {"-N1"}, "fd:3", console);
        EXPECT_EQ(door.log_until("\n"), "helpdoor: KVL_CONSOLE: '" + console +
                                            "': not a terminal here; the door runs headless\n");
        // Reading can end without the text having come, so the result is searched again.
        EXPECT_NE(read_until(door.caller(), kMenuText).find(kMenuText), std::string::npos);
        ::kill(door.process().pid(), SIGTERM);
        EXPECT_EQ(door.process().wait_exit(), 128 + SIGTERM);
    }
}

// The fatal ends of a headless door, in the log.
TEST(HeadlessLog, FatalEndsAreLogged) {
    {
        ScratchBbs bbs("hl");
        ASSERT_TRUE(kvl::test::nodefile("write door " + bbs.door_file() + " --local=0 --port=1"));
        HeadlessDoor door(bbs, {"-N1"});
        // The menu must have arrived before the hangup, so that the carrier is lost during a call
        // and not while the door starts.
        read_until(door.caller(), kMenuText);
        door.caller_hangs_up();
        std::string log = door.log_until("Error code: 99\n");
        EXPECT_EQ(log, "\nNo carrier or carrier lost...\nError code: 99\n");
        EXPECT_EQ(door.process().wait_exit(), 99);
    }
    {
        ScratchBbs bbs("hl");
        // The record names port 2 while the line is configured as KVL_COM1, so opening the port
        // fails. The number logged, 202, is also the exit code.
        ASSERT_TRUE(kvl::test::nodefile("write door " + bbs.door_file() + " --local=0 --port=2"));
        HeadlessDoor door(bbs, {"-N1"});
        std::string log = door.log_until("Error code: 202\n");
        EXPECT_EQ(log, "\nFailed to open port...\nError code: 202\n");
        EXPECT_EQ(door.process().wait_exit(), 202);
    }
}

// The arguments go into a shell command unquoted, so "-N1 X" reaches the door as two words. The
// lines are fragments looked for anywhere in the output; their order is not checked.
struct PipedCase {
    const char* name;
    const char* arguments;
    bool home;  // KVLANTERN set
    int exit_code;
    std::vector<std::string> lines;
};
// In test messages: which case, not its bytes.
void PrintTo(const PipedCase& c, std::ostream* os) {
    *os << c.name;
}

class PipedOutput : public ::testing::TestWithParam<PipedCase> {};

// helpdoor ... 2>&1 | cat: the local screen's text as plain lines.
TEST_P(PipedOutput, ShowsTheLocalScreensText) {
    const PipedCase& c = GetParam();
    ScratchBbs bbs("po");
    std::string env = c.home ? "KVLANTERN=" + bbs.dir().string() + " " : "";
    // The -u options clear inherited settings before env adds its own, so the NoHome case really
    // runs without KVLANTERN. The status after the pipe is that of cat, so it says nothing about
    // the door.
    auto r = kvl::test::run_command("env -u KVLANTERN -u KVL_CONSOLE " + env + KVL_HELPDOOR + " " +
                                    c.arguments + " 2>&1 | cat; exit $?");
    for (const std::string& line : c.lines)
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    EXPECT_EQ(r.output.find('\a'), std::string::npos) << "no bell, no CR in a log";
    EXPECT_EQ(r.output.find('\r'), std::string::npos);
    // The door's own exit code, through a second run without the pipe.
    auto plain = kvl::test::run_command("env -u KVLANTERN " + env + KVL_HELPDOOR + " " +
                                        c.arguments + " >/dev/null 2>&1; echo $?");
    // All the door's output is discarded in this run, leaving just the echoed status, such as "2"
    // and a newline for BadSwitch.
    EXPECT_EQ(plain.output, std::to_string(c.exit_code) + "\n");
}

// The texts must match byte for byte: the banner's version ends in a capital letter O, not a zero.
// NoHome expects exit code 0 although the door only prints its message and leaves.
INSTANTIATE_TEST_SUITE_P(
    Screens, PipedOutput,
    ::testing::Values(
        PipedCase{
            "HelpScreen",
            "-?",
            true,
            0,
            {".-----------------------------------------------------------------------------.",
             "| -?   This help screen                                                       |",
             "`-------------------------------------------------[ KvlKit v2.22"}},
        PipedCase{"UsageBanner",
                  "",
                  true,
                  1,
                  {"\u25A0 HELP DOOR V1.O",
                   "  YOU MUST SPECIFY THE NODE NUMBER AS THE FIRST PARAMETER!"}},
        PipedCase{"NoHome", "-N1", false, 0, {"KVLANTERN environment string not set.", "Exiting!"}},
        PipedCase{"BadSwitch",
                  "-N1 X",
                  true,
                  2,
                  {"Abnormal termination of program:",
                   "ERROR #2, Unknown or incorrect argument on command line."}}),
    [](const auto& info) { return std::string(info.param.name); });

// Started as inetd does, with the connection on standard error too: the
// log's lines must not reach the caller.
TEST(HeadlessLog, NothingOnTheCallersLine) {
    ScratchBbs bbs("hl");
    int line[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    ChildProcess door;
    // The help switch makes the door produce text that would show up on the socket if the log were
    // written there.
    door.start({KVL_HELPDOOR, "-?"},
               bbs.environment("real", {"KVL_COM1=stdio", "KVL_CONSOLE=none"}),
               {{0, line[1]}, {1, line[1]}, {2, line[1]}});
    ::close(line[1]);
    EXPECT_EQ(door.wait_exit(), 0);
    // The door has exited and the parent's copy of its end is closed, so nothing more can arrive.
    // Bytes sent earlier would still be queued here, so an empty read means none were sent.
    EXPECT_EQ(read_until(line[0], "\n", 1s), "");
    ::close(line[0]);
}

}  // namespace
