// The real door on every kind of line, paced or not: the caller gets every
// byte the door wrote, up to the last one before it ended.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/loopback.h"
#include "support/pty_pair.h"
#include "support/scratch_bbs.h"
#include "support/tcp_caller.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvl::test::ChildProcess;

// The end of the menu prompt, and the door's last line after RETURN.
const std::string kMenuEnd = "Exit\x1b[0;34m):\x1b[0;37m ";
const std::string kLeaving = "\r\n returning to bbs ..\r\n";

enum class Kind { stdio, fd, listen, connect, pty, tty };

struct LineCase {
    std::string name;
    Kind kind;
    std::string options;  // ",paced" and the like
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class CallerLines : public ::testing::TestWithParam<LineCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvl::test::nodefile("write door " + bbs_.door_file() +
                                        " --local=0 --port=1 --ansi=1 --time=30"));
    }
    void TearDown() override {
        for (int fd : fds_) ::close(fd);
    }
    int keep(int fd) {
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }
    // Starts the door on the case's line; the caller's end of it.
    int start_door() {
        const LineCase& c = GetParam();
        std::vector<std::string> env = bbs_.line_environment("");
        const std::vector<std::string> argv{KVL_HELPDOOR, "-N1"};
        int pair[2] = {-1, -1};
        switch (c.kind) {
            case Kind::stdio:
            case Kind::fd: {
                ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
                keep(pair[1]);
                if (c.kind == Kind::stdio) {
                    env.push_back("KVL_COM1=stdio" + c.options);
                    door_.start(argv, env, {{0, pair[1]}, {1, pair[1]}});
                } else {
                    env.push_back("KVL_COM1=fd:3" + c.options);
                    door_.start(argv, env, {{3, pair[1]}});
                }
                return keep(pair[0]);
            }
            case Kind::listen: {
                const int port = kvl::test::free_tcp_port();
                env.push_back("KVL_COM1=listen:127.0.0.1:" + std::to_string(port) + c.options);
                door_.start(argv, env, {});
                return keep(
                    kvl::test::connect_loopback(port, 5s, [this] { return door_.running(); }));
            }
            case Kind::connect: {
                env.push_back("KVL_COM1=connect:127.0.0.1:" + std::to_string(listener_.port()) +
                              c.options);
                door_.start(argv, env, {});
                return keep(listener_.accept_call(10s));
            }
            case Kind::pty: {
                const fs::path link = bbs_.dir() / "com1";
                env.push_back("KVL_COM1=pty:" + link.string() + c.options);
                door_.start(argv, env, {});
                return keep(kvl::test::open_pty_link(link.string(), 10s));
            }
            case Kind::tty: {
                if (!tty_.ok()) return -1;
                kvl::test::make_raw(tty_.slave());
                env.push_back("KVL_COM1=tty:" + tty_.slave_name() + c.options);
                door_.start(argv, env, {});
                return tty_.master();
            }
        }
        return -1;
    }

    kvl::test::ScratchBbs bbs_{"ln"};
    ChildProcess door_;
    std::vector<int> fds_;
    kvl::test::LoopbackListener listener_;  // for a door that dials out
    // A serial device: its slave held while the door runs, so the master stays usable.
    kvl::test::PtyPair tty_;
};

TEST_P(CallerLines, ReturnAtTheMenuEndsWithTheLastLineTheDoorWrote) {
    const int fd = start_door();
    ASSERT_GE(fd, 0);
    // A pty line waits for its caller, so every kind sees the whole first
    // menu; the bound is generous, as a paced line on a loaded machine is slow.
    std::string got = kvl::test::read_until(fd, kMenuEnd, 30s);
    ASSERT_TRUE(ends_with(got, kMenuEnd)) << got.size() << " bytes";
    ASSERT_EQ(::write(fd, "\r", 1), 1);
    // A caller who reads a moment later still gets the last line.
    std::this_thread::sleep_for(300ms);
    got += kvl::test::read_until(fd, kLeaving, 10s);
    EXPECT_EQ(door_.wait_exit(), 0);
    got += kvl::test::read_until(fd, "nothing more", 300ms);
    EXPECT_TRUE(ends_with(got, kLeaving)) << got.substr(got.size() > 80 ? got.size() - 80 : 0);
}

std::vector<LineCase> line_cases() {
    const std::pair<const char*, Kind> kinds[] = {
        {"Stdio", Kind::stdio},     {"Fd", Kind::fd},   {"Listen", Kind::listen},
        {"Connect", Kind::connect}, {"Pty", Kind::pty}, {"Tty", Kind::tty},
    };
    std::vector<LineCase> cases;
    for (const auto& [name, kind] : kinds) {
        cases.push_back({name, kind, ""});
        cases.push_back({std::string(name) + "Paced", kind, ",paced"});
    }
    cases.push_back({"ListenTelnetPacedUtf8", Kind::listen, ",telnet,paced,utf8"});
    cases.push_back({"StdioPacedUtf8", Kind::stdio, ",paced,utf8"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryLine, CallerLines, ::testing::ValuesIn(line_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
