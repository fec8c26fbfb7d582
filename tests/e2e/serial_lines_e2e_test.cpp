// The real binary on its line backends, started headless as a BBS starts a
// door: on standard I/O over a socket, and listening for a telnet caller who
// uses the system's telnet client.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_bbs.h"
#include "support/tcp_caller.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTelnet = "/usr/bin/telnet";

using kvl::test::read_until;

// The door or a client with its standard input and output on given descriptors.
struct Child : kvl::test::ChildProcess {
    void start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in,
               int out, bool errors_to_out = false) {
        std::map<int, int> fds = {{0, in}, {1, out}};
        if (errors_to_out) fds[2] = out;
        ChildProcess::start(argv, env, fds);
    }
};

class SerialLinesE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvl::test::nodefile("write door " + bbs_.door_file() + " --local=0 --port=1"));
    }
    std::vector<std::string> env(const std::string& com1) const {
        return bbs_.environment("12:00", {"KVL_CONSOLE=none", "KVL_COM1=" + com1});
    }
    // Starts the door on standard I/O over a socket; the caller's end of it.
    void start_on_stdio(Child& door, int& caller) const {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        door.start({KVL_HELPDOOR, "-N1"}, env("stdio"), pair[1], pair[1]);
        ::close(pair[1]);
        caller = pair[0];
    }

    kvl::test::ScratchBbs bbs_{"sl"};
};

TEST_F(SerialLinesE2E, StandardIoCallerGetsTheMenuAndLeavesWithReturn) {
    Child door;
    int caller = -1;
    ASSERT_NO_FATAL_FAILURE(start_on_stdio(door, caller));
    std::string got = read_until(caller, "RETURN");
    EXPECT_NE(got.find("Enter command you want more help with"), std::string::npos) << got;
    ASSERT_EQ(::write(caller, "\r", 1), 1);
    EXPECT_EQ(door.wait_exit(), 0);
    ::close(caller);
}

TEST_F(SerialLinesE2E, StandardIoCallerHangingUpIsCarrierLoss) {
    Child door;
    int caller = -1;
    ASSERT_NO_FATAL_FAILURE(start_on_stdio(door, caller));
    read_until(caller, "RETURN");
    ::close(caller);
    EXPECT_EQ(door.wait_exit(), 99);
}

TEST_F(SerialLinesE2E, HangUpSignalIsCarrierLoss) {
    Child door;
    int caller = -1;
    ASSERT_NO_FATAL_FAILURE(start_on_stdio(door, caller));
    read_until(caller, "RETURN");
    ::kill(door.pid(), SIGHUP);
    EXPECT_EQ(door.wait_exit(), 99);
    // The line was hung up: the caller's end sees the connection close.
    char c;
    EXPECT_EQ(::read(caller, &c, 1), 0);
    ::close(caller);
}

// The caller's program opens the pty link and types at once; the door,
// started with -C so that it does not need carrier at its start, answers.
TEST_F(SerialLinesE2E, PtyCallerTypesAsSoonAsItOpens) {
    const std::string link = (bbs_.dir() / "com1").string();
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    Child door;
    door.start({KVL_HELPDOOR, "-N1", "-C"}, env("pty:" + link), null, null);
    ::close(null);
    int caller = -1;
    for (int i = 0; i < 500 && caller < 0; ++i) {
        caller = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (caller < 0) ::usleep(10000);
    }
    ASSERT_GE(caller, 0) << "no pty at " << link;
    ASSERT_EQ(::write(caller, "D\r", 2), 2);  // a help page
    std::string got = read_until(caller, "RETURN");
    EXPECT_NE(got.find("RETURN"), std::string::npos) << got;
    ::close(caller);
    ::kill(door.pid(), SIGTERM);
    EXPECT_EQ(door.wait_exit(), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link was left behind";
}

TEST_F(SerialLinesE2E, TelnetClientCallsTheListeningDoor) {
    if (::access(kTelnet, X_OK) != 0) GTEST_SKIP() << "no telnet client";
    int port = kvl::test::free_tcp_port();
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    Child door;
    door.start({KVL_HELPDOOR, "-N1"}, env("listen:127.0.0.1:" + std::to_string(port) + ",telnet"),
               null, null);
    ::close(null);
    int to[2], from[2];
    ASSERT_EQ(::pipe2(to, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from, O_CLOEXEC), 0);
    Child client;
    std::string got;
    for (int attempt = 0; attempt < 50 && got.find("RETURN") == std::string::npos; ++attempt) {
        // The door may not be listening yet: the client then gives up at once.
        client.start({kTelnet, "-8", "-E", "127.0.0.1", std::to_string(port)}, {}, to[0], from[1],
                     true);
        got = read_until(from[0], "RETURN", 5s, "Unable to connect");
        if (got.find("RETURN") == std::string::npos) {
            client.wait_exit(1s);
            ::usleep(100000);
        }
    }
    ::close(to[0]);
    ::close(from[1]);
    EXPECT_NE(got.find("Enter command you want more help with"), std::string::npos) << got;
    ASSERT_EQ(::write(to[1], "\r\n", 2), 2);  // one CR for the door
    EXPECT_EQ(door.wait_exit(), 0);
    ::close(to[1]);
    ::close(from[0]);
}

}  // namespace
