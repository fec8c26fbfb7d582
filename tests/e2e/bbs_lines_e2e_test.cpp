// The door on the lines a Linux BBS gives it, seen from the BBS and from the
// caller: a connected socket handed over as fd:3, standard I/O on a
// terminal, and a pty the caller opens once the door is waiting.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/door_texts.h"
#include "support/pty_pair.h"
#include "support/scratch_bbs.h"
#include "support/tcp_caller.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvl::test::ChildProcess;
using kvl::test::PtyPair;
using kvl::test::read_until;
using kvl::test::ScratchBbs;
using kvl::test::TcpCaller;

using kvl::test::kPrompt;
// The door data of a caller on COM1.
constexpr const char* kRemoteCaller = " --local=0 --port=1 --ansi=1 --time=30";

std::vector<std::string> door_env(const ScratchBbs& bbs, const std::string& com1,
                                  const std::string& console = "none") {
    std::vector<std::string> env = bbs.line_environment(com1, console);
    env.push_back("TERM=xterm-256color");
    return env;
}

class BbsLines : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvl::test::nodefile("write door " + bbs_.door_file() + kRemoteCaller));
    }
    ScratchBbs bbs_{"bl"};
};

// The BBS accepts the call, runs the door on it as fd:3 and keeps its own
// copy of the socket, as a BBS that spawns doors does.
class HandedSocket : public BbsLines {
  protected:
    void answer(const std::vector<std::string>& env, const std::map<int, int>& more = {}) {
        ASSERT_TRUE(caller_.connect_to(listener_.port(), 5s, [] { return true; }));
        call_ = listener_.accept_call();
        ASSERT_GE(call_, 0);
        std::map<int, int> fds = more;
        fds[3] = call_;
        door_.start({KVL_HELPDOOR, "-N1"}, env, fds);
        ASSERT_TRUE(caller_.wait_for(kPrompt)) << caller_.screen();
    }
    void TearDown() override {
        if (call_ >= 0) ::close(call_);
    }
    kvl::test::LoopbackListener listener_;
    TcpCaller caller_;
    int call_ = -1;
    ChildProcess door_;
};

TEST_F(HandedSocket, TheBbsKeepsTheCallerAfterTheDoorEnds) {
    answer(door_env(bbs_, "fd:3"));
    caller_.type("\r");
    ASSERT_EQ(door_.wait_exit(), 0);
    ASSERT_TRUE(caller_.wait_for("returning to bbs")) << caller_.screen();

    // Back at the BBS, on the same connection, both ways.
    const std::string back = "\r\nBack at the main menu\r\n";
    ASSERT_EQ(::write(call_, back.data(), back.size()), static_cast<ssize_t>(back.size()));
    EXPECT_TRUE(caller_.wait_for("Back at the main menu")) << caller_.screen();
    caller_.type("G");
    EXPECT_EQ(read_until(call_, "G", 5s), "G");
    // The descriptor came back as it was handed over: blocking.
    EXPECT_FALSE(::fcntl(call_, F_GETFL) & O_NONBLOCK);
}

// The sysop's hang-up still ends the call, though the BBS holds the socket.
TEST_F(HandedSocket, TheSysopsHangUpEndsTheCall) {
    PtyPair console(25, 80);
    ASSERT_TRUE(console.ok());
    TcpCaller sysop;  // the sysop's screen, read so that drawing never blocks
    sysop.attach(console.release_master());
    answer(door_env(bbs_, "fd:3", console.slave_name()));
    ASSERT_TRUE(sysop.wait_for(kPrompt)) << sysop.screen();
    sysop.type("\x1bh");  // Alt-H
    EXPECT_EQ(door_.wait_exit(), 96);
    EXPECT_TRUE(caller_.wait_closed(5s)) << "the call is still up";
}

// A terminal's settings as they matter to a caller.
bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

enum class Behind { stdio, fd3, tty };

struct TerminalLineCase {
    const char* name;
    Behind behind;  // how the door is given the terminal
    int signal;     // 0: the caller leaves with RETURN
    int exit_code;
};
// In test messages: which case, not its bytes.
void PrintTo(const TerminalLineCase& c, std::ostream* os) {
    *os << c.name;
}

class LineOnATerminal : public BbsLines, public ::testing::WithParamInterface<TerminalLineCase> {};

// The caller types on a terminal whose other end is the door's line: one
// echo, RETURN as CR, and the terminal's modes back as they were.
TEST_P(LineOnATerminal, SingleEchoReturnAsCrAndModesRestored) {
    PtyPair terminal;
    ASSERT_TRUE(terminal.ok());
    const int slave = terminal.slave();
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO) << "a fresh pty echoes";
    TcpCaller caller;
    caller.attach(terminal.release_master());
    ChildProcess door;
    switch (GetParam().behind) {
        case Behind::stdio:
            door.start({KVL_HELPDOOR, "-N1"}, door_env(bbs_, "stdio"), {{0, slave}, {1, slave}});
            break;
        case Behind::fd3:
            door.start({KVL_HELPDOOR, "-N1"}, door_env(bbs_, "fd:3"), {{3, slave}});
            break;
        case Behind::tty:
            door.start({KVL_HELPDOOR, "-N1"}, door_env(bbs_, "tty:" + terminal.slave_name()), {});
            break;
    }
    ASSERT_TRUE(caller.wait_for(kPrompt)) << caller.screen();

    caller.clear_received();
    caller.type("w");
    caller.wait_bytes(1, 2s);
    caller.pump(200ms);
    EXPECT_EQ(caller.received(), "w") << "one echo, nothing else";
    caller.type("ho\r");
    EXPECT_TRUE(caller.wait_for("Who's On-Line")) << caller.screen();

    if (GetParam().signal) {
        ::kill(door.pid(), GetParam().signal);
    } else {
        caller.type("\r");  // past the page
        ASSERT_TRUE(caller.wait_for(kPrompt)) << caller.screen();
        caller.type("\r");
    }
    EXPECT_EQ(door.wait_exit(), GetParam().exit_code);
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(same_modes(before, after)) << "the terminal's modes were not restored";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, LineOnATerminal,
    ::testing::Values(TerminalLineCase{"StdioReturn", Behind::stdio, 0, 0},
                      TerminalLineCase{"StdioTerm", Behind::stdio, SIGTERM, 128 + SIGTERM},
                      TerminalLineCase{"Fd3Return", Behind::fd3, 0, 0},
                      TerminalLineCase{"TtyTerm", Behind::tty, SIGTERM, 128 + SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

// The first menu as a caller connected from the start receives it.
std::string first_menu_on_a_socket() {
    ScratchBbs bbs("bm");
    kvl::test::nodefile("write door " + bbs.door_file() + kRemoteCaller);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return "";
    ChildProcess door;
    door.start({KVL_HELPDOOR, "-N1"}, door_env(bbs, "fd:3"), {{3, pair[1]}});
    ::close(pair[1]);
    TcpCaller caller;
    caller.attach(pair[0]);
    caller.wait_for(kPrompt);
    caller.pump(300ms);  // the colour codes after the prompt's words
    return caller.received();
}

// Where the line is the door's controlling terminal, its hang-up signal is
// the caller's, even with a console of its own on another terminal.
TEST_F(BbsLines, HangUpOfTheControllingTerminalLineIsCarrierLoss) {
    for (bool by_signal : {true, false}) {
        SCOPED_TRACE(by_signal ? "SIGHUP" : "the caller's end closes");
        PtyPair line, console(25, 80);
        ASSERT_TRUE(line.ok() && console.ok());
        TcpCaller caller, sysop;
        caller.attach(line.release_master());
        sysop.attach(console.release_master());
        ChildProcess door;
        door.set_controlling_terminal(0);
        door.start({KVL_HELPDOOR, "-N1"}, door_env(bbs_, "stdio", console.slave_name()),
                   {{0, line.slave()}, {1, line.slave()}});
        line.close_slave();
        ASSERT_TRUE(caller.wait_for(kPrompt)) << caller.screen();
        ASSERT_TRUE(sysop.wait_for(kPrompt)) << sysop.screen();
        if (by_signal)
            ::kill(door.pid(), SIGHUP);
        else
            caller.hang_up();
        EXPECT_EQ(door.wait_exit(), 99);
        sysop.pump(200ms);
    }
}

// The door waits for the caller to open the link, without -C, and the caller
// who comes a second later gets the first menu whole.
TEST_F(BbsLines, PtyCallerWhoOpensTheLinkLateGetsTheWholeMenu) {
    const std::string link = (bbs_.dir() / "com1").string();
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    ChildProcess door;
    door.start({KVL_HELPDOOR, "-N1"}, door_env(bbs_, "pty:" + link), {{2, err[1]}});
    ::close(err[1]);
    std::string said = read_until(err[0], "\n");
    EXPECT_EQ(said, "helpdoor: KVL_COM1: waiting for a caller to open " + link + "\n");
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(door.running()) << "the door did not wait";

    int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << link;
    TcpCaller caller;
    caller.attach(fd);
    ASSERT_TRUE(caller.wait_for(kPrompt)) << caller.screen();
    // Byte for byte what a caller on a socket gets from the start.
    const std::string menu = first_menu_on_a_socket();
    ASSERT_TRUE(caller.wait_bytes(menu.size())) << caller.received();
    EXPECT_EQ(caller.received(), menu);
    caller.type("\r");
    EXPECT_EQ(door.wait_exit(), 0);
    ::close(err[0]);
}

}  // namespace
