// Telnet lines against a real telnet client.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "pc/clock.h"
#include "pc/line/fd_line.h"
#include "pc/machine.h"
#include "pc/mini_driver.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "support/test_machine.h"

namespace {

using serialtest::MiniDriver;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kBase = 0x3F8;
constexpr const char* kTelnet = "/usr/bin/telnet";

// The client as a child process on pipes.
struct Client {
    pid_t pid = -1;
    int to = -1;    // its standard input
    int from = -1;  // its standard output

    // Makes one pipe for each direction and forks. The parent keeps the write end of the client's
    // input and the read end of its output; false means that a pipe or the fork failed.
    bool start(int port) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::close(in[1]);
            ::close(out[0]);
            // The -8 option asks for an eight-bit path and -E turns off the escape character, so
            // no input byte is taken as a command to the client. The _exit is reached only if the
            // exec fails, and it ends the child without running the parent's cleanup.
            std::string p = std::to_string(port);
            ::execl(kTelnet, "telnet", "-8", "-E", "127.0.0.1", p.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to = in[1];
        from = out[0];
        ::fcntl(from, F_SETFL, O_NONBLOCK);
        return pid > 0;
    }
    std::string output;
    // The descriptor is non-blocking, so this takes what is there and returns at once when the
    // pipe is empty or closed.
    void read_some() {
        char buf[4096];
        ssize_t r;
        while ((r = ::read(from, buf, sizeof buf)) > 0)
            output.append(buf, static_cast<std::size_t>(r));
    }
    ~Client() {
        if (to >= 0) ::close(to);
        if (from >= 0) ::close(from);
        // The check matters: kill with a pid of -1 would signal every process the user may signal.
        // Waiting afterwards reaps the child.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

class TelnetPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(kTelnet, X_OK) != 0) GTEST_SKIP() << "no telnet client";
        kvl::test::boot_machine();
        pc::clock::init(pc::clock::Setting{});
        pc::pic::init();
        pc::uart::init();
    }
    void TearDown() override { pc::uart::init(); }

    // Services the machine until done() holds, or gives up after ten seconds of host time, so a
    // silent client fails the test instead of hanging it.
    static bool run_until(const std::function<bool()>& done) {
        auto end = Clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (Clock::now() > end) return false;
            pc::service();
        }
        return true;
    }
};

TEST_F(TelnetPeerTest, RealClientInBinaryModeBothWays) {
    std::string error;
    int port = 0;
    // Port "0" lets the system pick a free port, which comes back in port. Listening starts before
    // the client does, so its connection can queue until accept_line takes it.
    int listener = pc::line::listen_socket("127.0.0.1", "0", &port, &error);
    ASSERT_GE(listener, 0) << error;
    Client client;
    ASSERT_TRUE(client.start(port));
    auto line = pc::line::accept_line(listener, {.telnet = true}, &error);
    ASSERT_TRUE(line) << error;
    pc::uart::install(kBase, 4, std::shared_ptr<pc::line::Line>(std::move(line)));
    MiniDriver::open(kBase, 4);
    // FFh FEh would read as a telnet command if sent unescaped. The text is searched for, not
    // compared whole, because the client's own messages share the same pipe.
    const std::string shown = "door says \xFF\xFE hi\r\n";
    MiniDriver::send(shown);
    EXPECT_TRUE(run_until([&] {
        client.read_some();
        return client.output.find(shown) != std::string::npos;
    })) << client.output;
    // In binary mode the client passes its input as it is, escaping IAC.
    ASSERT_EQ(::write(client.to,
                      "a\xFF"
                      "bc\r\n",
                      6),
              6);
    EXPECT_TRUE(run_until([] { return MiniDriver::received().find('\r') != std::string::npos; }));
    // CR LF arrives as one CR, IAC IAC as one FFh, and no negotiation is data.
    EXPECT_TRUE(run_until([] { return MiniDriver::received().size() >= 5; }));
    EXPECT_EQ(MiniDriver::received(),
              "a\xFF"
              "bc\r");
}

}  // namespace
