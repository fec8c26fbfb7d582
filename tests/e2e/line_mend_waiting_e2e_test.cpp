// Several lines that take callers (listen:, pty:): the door waits for the
// caller of the port its door data record names, and of no other; the other
// lines are there, and a peer on one of them gets nothing and holds nothing up.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/loopback.h"
#include "support/pty_pair.h"
#include "support/scratch_bbs.h"
#include "support/tcp_caller.h"

namespace {

using namespace std::chrono_literals;
using kvl::test::ChildProcess;
using kvl::test::read_until;
using kvl::test::TcpCaller;

constexpr const char* kMenuPrompt = "Enter command you want more help with";

enum class Kind { listen, pty };

struct WaitCase {
    const char* name;
    Kind com1, com2;
    int record_port;  // the door data record's COM port
};
void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class OwnLineWaits : public ::testing::TestWithParam<WaitCase> {
  protected:
    void TearDown() override {
        for (int fd : fds_) ::close(fd);
    }
    // The line setting of COM n (1 or 2) and where its caller reaches it.
    std::string setting(int n, Kind kind) {
        if (kind == Kind::pty) return "pty:" + link(n);
        ports_[n] = kvl::test::free_tcp_port();
        return "listen:127.0.0.1:" + std::to_string(ports_[n]);
    }
    std::string link(int n) const { return (bbs_.dir() / ("com" + std::to_string(n))).string(); }
    // A caller on COM n: connected, or -1.
    int call(int n, Kind kind, std::chrono::milliseconds limit) {
        int fd = kind == Kind::pty ? kvl::test::open_pty_link(link(n), limit)
                                   : kvl::test::connect_loopback(
                                         ports_[n], limit, [this] { return door_.running(); });
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }

    kvl::test::ScratchBbs bbs_{"lw"};
    ChildProcess door_;
    int ports_[3] = {};
    std::vector<int> fds_;
};

TEST_P(OwnLineWaits, TheRecordsLineIsServedAndTheOtherHoldsNothingUp) {
    const WaitCase& c = GetParam();
    ASSERT_TRUE(kvl::test::nodefile("write door " + bbs_.door_file() + " --local=0 --port=" +
                                    std::to_string(c.record_port) + " --ansi=1 --time=30"));
    std::vector<std::string> env = bbs_.line_environment("");
    env.push_back("KVL_COM1=" + setting(1, c.com1));
    env.push_back("KVL_COM2=" + setting(2, c.com2));
    int log[2];
    ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
    fds_.push_back(log[0]);
    door_.start({KVL_HELPDOOR, "-N1"}, env, {{2, log[1]}});
    ::close(log[1]);

    const int own = c.record_port;
    const int other = 3 - own;
    const Kind own_kind = own == 1 ? c.com1 : c.com2;
    const Kind other_kind = own == 1 ? c.com2 : c.com1;
    const std::string said = read_until(log[0], "\n", 10s);
    EXPECT_EQ(said.rfind("helpdoor: KVL_COM" + std::to_string(own) + ": waiting for a caller", 0),
              0u)
        << said;

    TcpCaller caller;
    const int fd = call(own, own_kind, 10s);
    ASSERT_GE(fd, 0) << "the door's own line takes its caller";
    caller.attach(::dup(fd));
    ASSERT_TRUE(caller.wait_for(kMenuPrompt)) << caller.screen();

    // A peer on the other line: let in, and sent nothing.
    const int peer = call(other, other_kind, 5s);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(read_until(peer, "\x1b", 500ms), "");

    caller.type("h\r");
    EXPECT_TRUE(caller.wait_received("continue abusing the system")) << caller.screen();
    caller.type("\r");
    EXPECT_TRUE(caller.wait_received(kMenuPrompt));
    caller.type("\r");
    EXPECT_EQ(door_.wait_exit(), 0);
    EXPECT_EQ(read_until(log[0], "waiting", 200ms), "") << "one wait only";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OwnLineWaits,
    ::testing::Values(WaitCase{"TwoListenersRecordOnCom2", Kind::listen, Kind::listen, 2},
                      WaitCase{"TwoListenersRecordOnCom1", Kind::listen, Kind::listen, 1},
                      WaitCase{"PtyAndListenerRecordOnTheListener", Kind::pty, Kind::listen, 2},
                      WaitCase{"ListenerAndPtyRecordOnThePty", Kind::listen, Kind::pty, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A door that will run locally waits for nobody: it says why its line goes
// unused, and serves the sysop at once.
TEST(OwnLineWaits, ALocalDoorWaitsForNoCaller) {
    kvl::test::ScratchBbs bbs("lw");
    ASSERT_TRUE(kvl::test::nodefile("write door " + bbs.door_file() + " --local=1"));
    const std::string line = "listen:127.0.0.1:" + std::to_string(kvl::test::free_tcp_port());
    int log[2];
    ASSERT_EQ(::pipe2(log, O_CLOEXEC), 0);
    ChildProcess door;
    door.start({KVL_HELPDOOR, "-N1"}, bbs.line_environment(line), {{2, log[1]}});
    ::close(log[1]);
    const std::string said = read_until(log[0], "\n", 10s);
    EXPECT_EQ(said, "helpdoor: local mode, KVL_COM1 (" + line +
                        ") not used: " + bbs.dir().string() + "\\KVLDOOR.DA1 says local\n");
    ::kill(door.pid(), SIGTERM);
    EXPECT_EQ(door.wait_exit(), 128 + SIGTERM);
    ::close(log[0]);
}

}  // namespace
