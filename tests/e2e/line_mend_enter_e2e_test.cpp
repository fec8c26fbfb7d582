// A caller with an ordinary network client (socat, nc, a telnet client in
// raw mode) sends CR LF for Enter: the door takes it as one RETURN, page
// after page, and RETURN at the menu still leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_bbs.h"
#include "support/tcp_caller.h"

namespace {

using namespace std::chrono_literals;
using kvl::test::ChildProcess;
using kvl::test::TcpCaller;

constexpr const char* kMenuPrompt = "Enter command you want more help with";
constexpr const char* kPausePrompt = "to continue abusing the system";
constexpr const char* kLeaving = "returning to bbs ..";

// How the door has its TCP caller: it listens, it dials out, or a BBS that
// took the call hands it the connection.
enum class Way { listen, connect, handed };

struct EnterCase {
    const char* name;
    Way way;
    const char* options;  // ",telnet" and the like
    std::string enter;    // what the client sends for Enter
};
void PrintTo(const EnterCase& c, std::ostream* os) {
    *os << c.name;
}

class NetworkEnter : public ::testing::TestWithParam<EnterCase> {};

TEST_P(NetworkEnter, CrLfIsOneReturnOnEveryPrompt) {
    const EnterCase& c = GetParam();
    kvl::test::ScratchBbs bbs("le");
    ASSERT_TRUE(kvl::test::nodefile("write door " + bbs.door_file() +
                                    " --local=0 --port=1 --ansi=1 --time=30"));
    std::vector<std::string> env = bbs.line_environment("");
    ChildProcess door;
    TcpCaller caller;
    kvl::test::LoopbackListener
        bbs_side;  // the BBS's port: the door dials it, or it takes the call
    if (c.way == Way::connect) {
        env.push_back("KVL_COM1=connect:127.0.0.1:" + std::to_string(bbs_side.port()) + c.options);
        door.start({KVL_HELPDOOR, "-N1"}, env, {});
        caller.attach(bbs_side.accept_call(10s));
    } else if (c.way == Way::handed) {
        ASSERT_TRUE(caller.connect_to(bbs_side.port(), 10s, [] { return true; }));
        const int call = bbs_side.accept_call(10s);
        ASSERT_GE(call, 0);
        env.push_back(std::string("KVL_COM1=fd:3") + c.options);
        door.start({KVL_HELPDOOR, "-N1"}, env, {{3, call}});
        ::close(call);
    } else {
        const int port = kvl::test::free_tcp_port();
        env.push_back("KVL_COM1=listen:127.0.0.1:" + std::to_string(port) + c.options);
        door.start({KVL_HELPDOOR, "-N1"}, env, {});
        ASSERT_TRUE(caller.connect_to(port, 10s, [&] { return door.running(); }));
    }
    ASSERT_GE(caller.fd(), 0);
    // The client sends each line whole, as it does when Enter is pressed.
    auto send_line = [&](const std::string& text) {
        const std::string bytes = text + c.enter;
        ASSERT_EQ(::write(caller.fd(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    };
    ASSERT_TRUE(caller.wait_for(kMenuPrompt)) << caller.screen();
    caller.clear_received();
    send_line("d");
    ASSERT_TRUE(caller.wait_received(kPausePrompt)) << caller.screen();
    caller.clear_received();
    send_line("");
    ASSERT_TRUE(caller.wait_received(kMenuPrompt)) << caller.screen();
    send_line("");
    EXPECT_TRUE(caller.wait_for(kLeaving)) << caller.screen();
    EXPECT_EQ(door.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clients, NetworkEnter,
                         ::testing::Values(EnterCase{"ListenRaw", Way::listen, "", "\r\n"},
                                           EnterCase{"ConnectRaw", Way::connect, "", "\r\n"},
                                           EnterCase{"HandedOverRaw", Way::handed, "", "\r\n"},
                                           EnterCase{"ListenTelnetCrLf", Way::listen, ",telnet",
                                                     "\r\n"},
                                           EnterCase{"ListenTelnetCrNul", Way::listen, ",telnet",
                                                     std::string("\r\0", 2)},
                                           EnterCase{"ListenRawCrAlone", Way::listen, "", "\r"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
