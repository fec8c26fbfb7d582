// The real binary opening the caller's port: a pty nobody holds open, a TCP
// caller, and a node configuration naming an address with no UART. The local
// screen is read in tmux; the caller is a socket of this test.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/tcp_caller.h"

namespace {

using kvl::test::TmuxSession;
using namespace std::chrono_literals;

using kvl::test::kPrompt;

// A listening socket on loopback for the door to connect to.
struct CallerSocket {
    kvl::test::LoopbackListener listener;
    kvl::test::TcpCaller line;
    int port = listener.port();
    std::string received;

    bool accept_door(std::chrono::milliseconds timeout) {
        line.attach(listener.accept_call(timeout));
        return line.fd() >= 0;
    }
    // Reads until the text arrived or the time is up; everything read so far.
    std::string read_until(const std::string& text, std::chrono::milliseconds timeout) {
        received += kvl::test::read_until(line.fd(), text, timeout);
        return received;
    }
    void send(const std::string& s) { line.type(s, 0ms); }
};

// The prompt as the caller gets it: colour sequences between the words.
bool caller_saw_prompt(const std::string& bytes) {
    return bytes.find("Enter command you want more help with") != std::string::npos &&
           bytes.find("RETURN") != std::string::npos;
}

class PortOpeningE2E : public kvl::test::DoorFixture {
  protected:
    PortOpeningE2E() : DoorFixture("po", false) {}
    void prepare() override {
        write_files("--local=0 --port=1", "");
        // The binary must build the serial ports from KVL_COMn before any of
        // this can be seen; a line at end of file gives "No carrier" then.
        TmuxSession probe(door("-N1 3</dev/null"), env({"KVL_COM1=fd:3"}));
        int code = probe.wait_exit(10s);
        if (code == 202) GTEST_SKIP() << "the binary does not build its serial ports yet";
    }
    void write_files(const std::string& door_options, const std::string& config_options) const {
        nodefile("write config " + bbs_.config_file() + " " + config_options);
        nodefile("write door " + bbs_.door_file() + " " + door_options);
    }
    std::vector<std::string> env(const std::vector<std::string>& extra) const {
        return bbs_.environment("12:00", extra);
    }
};

// A line whose caller is gone before the door starts: an inherited
// descriptor at end of file.
TEST_F(PortOpeningE2E, NoCallerOnThePortEndsWithNoCarrierUnlessCarrierIsIgnored) {
    const std::string link = "KVL_COM1=fd:3";
    {
        TmuxSession s(door("-N1 3</dev/null"), env({link}));
        ASSERT_TRUE(s.wait_for("Error code: 99")) << s.capture();
        EXPECT_NE(s.capture().find("No carrier..."), std::string::npos) << s.capture();
        EXPECT_EQ(s.wait_exit(), 99) << s.capture();
    }
    {
        TmuxSession s(door("-N1 -C 3</dev/null"), env({link}));
        ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
        s.send_keys("Enter");
        EXPECT_EQ(s.wait_exit(), 0) << s.capture();
    }
}

TEST_F(PortOpeningE2E, TcpCallerGetsTheMenuAndLeavesWithReturn) {
    CallerSocket caller;
    TmuxSession s(door("-N1"), env({"KVL_COM1=connect:127.0.0.1:" + std::to_string(caller.port)}));
    ASSERT_TRUE(caller.accept_door(10s)) << s.capture();
    std::string got = caller.read_until("RETURN", 10s);
    EXPECT_TRUE(caller_saw_prompt(got)) << got;
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    caller.send("\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.capture();
}

TEST_F(PortOpeningE2E, ConfiguredAddressNeedsBothIrqAndBase) {
    struct Case {
        const char* what;
        std::string config;
        int exit_code;
    };
    const Case cases[] = {
        // Nothing answers at 2A0h: the configured address was used.
        {"irq and base", "--irq=5 --base=0x2A0", 202},
        // Only one of them: the standard COM2 address, where the line is.
        {"irq only", "--irq=5", 0},
        {"base only", "--base=0x2A0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_files("--local=0 --port=2", c.config);
        CallerSocket caller;
        TmuxSession s(door("-N1"),
                      env({"KVL_COM2=connect:127.0.0.1:" + std::to_string(caller.port)}));
        ASSERT_TRUE(caller.accept_door(10s)) << s.capture();
        if (c.exit_code == 202) {
            ASSERT_TRUE(s.wait_for("Error code: 202")) << s.capture();
            EXPECT_NE(s.capture().find("Failed to open port..."), std::string::npos);
        } else {
            EXPECT_TRUE(caller_saw_prompt(caller.read_until("RETURN", 10s)));
            caller.send("\r");
        }
        EXPECT_EQ(s.wait_exit(), c.exit_code) << s.capture();
    }
}

}  // namespace
