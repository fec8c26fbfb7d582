#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "pc/clock.h"
#include "pc/line/fd_line.h"
#include "pc/machine.h"
#include "pc/mini_driver.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "support/loopback.h"
#include "support/test_machine.h"

namespace {

using namespace pc::uart;
using serialtest::MiniDriver;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kBase = 0x3F8;

std::string pattern(std::size_t n) {
    std::string s(n, 0);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    return s;
}

// Reads until n bytes, end of file or the time limit.
std::string read_all(int fd, std::size_t n, std::chrono::seconds limit) {
    std::string got;
    auto end = Clock::now() + limit;
    while (got.size() < n && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

class HostLineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kvl::test::boot_machine();
        pc::clock::init(pc::clock::Setting{});  // host time: these lines are real
        pc::pic::init();
        pc::uart::init();
    }
    void TearDown() override { pc::uart::init(); }

    // Serves the machine until done() or the limit.
    static bool run_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > end) return false;
            pc::service();
        }
        return true;
    }
    static std::uint8_t msr() { return pc::port_in(kBase + kModemStatus); }

    // A loopback TCP pair: the door's line on one end, the test's socket on the other.
    std::shared_ptr<pc::line::FdLine> tcp_pair(int* caller, pc::line::Options options = {}) {
        std::string error;
        int port = 0;
        int listener = pc::line::listen_socket("127.0.0.1", "0", &port, &error);
        EXPECT_GE(listener, 0) << error;
        *caller = kvl::test::connect_loopback(port, std::chrono::seconds(5), [] { return true; });
        EXPECT_GE(*caller, 0);
        std::shared_ptr<pc::line::FdLine> line = pc::line::accept_line(listener, options, &error);
        EXPECT_TRUE(line) << error;
        return line;
    }
};

TEST_F(HostLineTest, TcpCallerThatStopsReadingGetsEveryByteInOrder) {
    const std::string data = pattern(1 << 20);
    int caller = -1;
    auto line = tcp_pair(&caller);
    ASSERT_TRUE(line);
    // Small socket buffers, so that the stall reaches the line at once.
    int small = 16 * 1024;
    ::setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(line->in_fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string got;
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        got = read_all(caller, data.size(), std::chrono::seconds(30));
    });
    pc::uart::install(kBase, 4, line);
    MiniDriver::open(kBase, 4);
    MiniDriver::send(data);
    bool held = false;
    auto start = Clock::now();
    EXPECT_TRUE(run_until(
        [&] {
            if (Clock::now() - start > std::chrono::seconds(4) && !held) {
                held = !MiniDriver::all_sent() && !(msr() & kMsrCts);
            }
            return MiniDriver::all_sent() && line->pending_output() == 0;
        },
        std::chrono::seconds(40)));
    peer.join();
    EXPECT_TRUE(held) << "the transmitter was not held while the caller stalled";
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    ::close(caller);
}

// A caller whose network vanished shows as carrier loss within about two
// minutes: probes on a quiet line, and a limit on unacknowledged output.
TEST_F(HostLineTest, TcpLineWatchesForAVanishedCaller) {
    int caller = -1;
    auto line = tcp_pair(&caller);
    ASSERT_TRUE(line);
    auto option = [&](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        EXPECT_EQ(::getsockopt(line->in_fd(), level, name, &value, &size), 0);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
    const int probes = option(IPPROTO_TCP, TCP_KEEPCNT) * option(IPPROTO_TCP, TCP_KEEPINTVL);
    EXPECT_LE(idle + probes, 150);
    EXPECT_GT(idle, 0);
    const int unacknowledged_ms = option(IPPROTO_TCP, TCP_USER_TIMEOUT);
    EXPECT_GT(unacknowledged_ms, 0);
    EXPECT_LE(unacknowledged_ms, 150'000);
    ::close(caller);
}

TEST_F(HostLineTest, TcpCallerHangingUpDropsCarrierAfterItsLastBytes) {
    int caller = -1;
    auto line = tcp_pair(&caller);
    pc::uart::install(kBase, 4, line);
    MiniDriver::open(kBase, 4);
    ASSERT_EQ(::write(caller, "bye", 3), 3);
    ::close(caller);
    EXPECT_TRUE(run_until([&] { return !(msr() & kMsrDcd); }));
    EXPECT_EQ(MiniDriver::received(), "bye");
    // Writing to the gone caller neither kills the process nor blocks.
    MiniDriver::send(pattern(100000));
    EXPECT_TRUE(run_until([&] { return MiniDriver::all_sent(); }));
}

TEST_F(HostLineTest, DroppingDtrClosesTheConnection) {
    int caller = -1;
    auto line = tcp_pair(&caller);
    pc::uart::install(kBase, 4, line);
    MiniDriver::open(kBase, 4);
    MiniDriver::send("goodbye");
    EXPECT_TRUE(run_until([&] { return MiniDriver::all_sent(); }));
    pc::port_out(kBase + kModemControl, kMcrRts | kMcrOut2);
    EXPECT_EQ(read_all(caller, 100, std::chrono::seconds(5)), "goodbye");  // then end of file
    EXPECT_EQ(msr() & kMsrDcd, 0);
    ::close(caller);
}

TEST_F(HostLineTest, OutputStillPendingWhenTheProgramEndsReachesTheCaller) {
    int caller = -1;
    auto line = tcp_pair(&caller);
    pc::uart::install(kBase, 4, line);
    for (char c : std::string("5 4 3 2 1 Poff!"))
        pc::port_out(kBase + kData, static_cast<std::uint8_t>(c));
    line.reset();
    pc::uart::init();  // as at the end of the program
    EXPECT_EQ(read_all(caller, 100, std::chrono::seconds(5)), "5 4 3 2 1 Poff!");
    ::close(caller);
}

TEST_F(HostLineTest, RtsDownStopsReadingFromTheHost) {
    int caller = -1;
    auto line = tcp_pair(&caller);
    pc::uart::install(kBase, 4, line);
    pc::port_out(kBase + kModemControl, kMcrDtr);
    ASSERT_EQ(::write(caller, "held", 4), 4);
    auto end = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < end) pc::service();
    EXPECT_EQ(line->pending_input(), 0u);
    EXPECT_EQ(pc::port_in(kBase + kLineStatus) & kLsrDataReady, 0);
    pc::port_out(kBase + kModemControl, kMcrDtr | kMcrRts);
    EXPECT_TRUE(run_until([] { return pc::port_in(kBase + kLineStatus) & kLsrDataReady; }));
    EXPECT_EQ(pc::port_in(kBase + kData), 'h');
    ::close(caller);
}

TEST_F(HostLineTest, TelnetCallerWhoNeverReadsCannotGrowTheLine) {
    int caller = -1;
    auto line = tcp_pair(&caller, {.telnet = true});
    pc::uart::install(kBase, 4, line);
    int small = 16 * 1024;
    ::setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(line->in_fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::fcntl(caller, F_SETFL, O_NONBLOCK);
    std::string asks;
    for (int i = 0; i < 20000; ++i) asks += "\xFF\xFD\x18";  // DO TTYPE, answered each time
    std::size_t written = 0;
    auto end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
        ssize_t w = ::write(caller, asks.data() + written % asks.size(),
                            asks.size() - written % asks.size());
        if (w > 0) written += static_cast<std::size_t>(w);
        pc::service();
    }
    EXPECT_GT(written, 2 * pc::line::kHighWater / 3 * 3);  // more answers were due than allowed
    EXPECT_LE(line->pending_output(), pc::line::kHighWater + 4096);
    ::close(caller);
}

TEST_F(HostLineTest, ConnectReachesAListener) {
    std::string error;
    int port = 0;
    int listener = pc::line::listen_socket("127.0.0.1", "0", &port, &error);
    ASSERT_GE(listener, 0) << error;
    auto line = pc::line::connect_line("127.0.0.1", std::to_string(port), {}, &error);
    ASSERT_TRUE(line) << error;
    int peer = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    pc::uart::install(kBase, 4, std::shared_ptr<pc::line::Line>(std::move(line)));
    pc::port_out(kBase + kData, 'Q');
    pc::uart::find(kBase)->flush();
    EXPECT_EQ(read_all(peer, 1, std::chrono::seconds(5)), "Q");
    ::close(peer);
    EXPECT_FALSE(pc::line::connect_line("127.0.0.1", "1", {}, &error));
    EXPECT_NE(error.find("127.0.0.1:1"), std::string::npos);
}

// A TCP caller's Enter is CR LF: the line gives the UART one CR. Telnet folds
// its own; a socket that is no TCP passes the bytes as they came.
TEST_F(HostLineTest, TcpCallerWithoutTelnetSendsEnterAsOneCr) {
    const struct {
        const char* name;
        bool tcp, telnet;
        std::string expected;
    } cases[] = {
        {"tcp", true, false, "d\rh\n"},
        {"tcp with telnet", true, true, "d\rh\n"},
        {"unix socket", false, false, "d\r\nh\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        int caller = -1;
        std::shared_ptr<pc::line::FdLine> line;
        if (c.tcp) {
            line = tcp_pair(&caller, {.telnet = c.telnet});
        } else {
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            line = std::make_shared<pc::line::FdLine>(pair[0], pair[0], true);
            caller = pair[1];
        }
        ASSERT_TRUE(line);
        pc::uart::install(kBase, 4, line);
        MiniDriver::open(kBase, 4);
        ASSERT_EQ(::write(caller, "d\r", 2), 2);
        EXPECT_TRUE(run_until([] { return MiniDriver::received().size() >= 2; }));
        ASSERT_EQ(::write(caller, "\nh\n", 3), 3);  // the LF in a read of its own
        EXPECT_TRUE(run_until([&] { return MiniDriver::received().size() >= c.expected.size(); }));
        EXPECT_EQ(MiniDriver::received(), c.expected);
        TearDown();
        ::close(caller);
    }
}

int bound_port(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// A listen: line the door does not wait on: no carrier and nowhere for bytes
// to go until its caller comes; that caller then gets a line as any other,
// the telnet negotiation first and nothing sent before it came.
TEST_F(HostLineTest, ListenLineTakesItsCallerWhenTheCallerComes) {
    std::string error;
    std::shared_ptr<pc::line::ListenLine> line =
        pc::line::ListenLine::create("127.0.0.1", "0", {.telnet = true}, &error);
    ASSERT_TRUE(line) << error;
    const int port = bound_port(line->listener());
    pc::uart::install(kBase, 4, line);
    MiniDriver::open(kBase, 4);
    MiniDriver::send("before");
    EXPECT_TRUE(run_until([] { return MiniDriver::all_sent(); }));
    EXPECT_EQ(msr() & kMsrDcd, 0);
    EXPECT_EQ(line->pending_output(), 0u);

    const int caller =
        kvl::test::connect_loopback(port, std::chrono::seconds(5), [] { return true; });
    ASSERT_GE(caller, 0);
    EXPECT_TRUE(run_until([] { return msr() & kMsrDcd; }));
    EXPECT_EQ(line->listener(), -1) << "one caller, and no other";
    MiniDriver::send("after");
    std::string got;
    EXPECT_TRUE(run_until([&] {
        char buf[256];
        ssize_t r = ::recv(caller, buf, sizeof buf, MSG_DONTWAIT);
        if (r > 0) got.append(buf, static_cast<std::size_t>(r));
        return got.find("after") != std::string::npos;
    }));
    EXPECT_EQ(got.substr(0, 3), std::string("\xFF\xFB\x00", 3)) << "WILL BINARY opens the call";
    EXPECT_EQ(got.find("before"), std::string::npos);
    ASSERT_EQ(::write(caller, "x\r\n", 3), 3);
    EXPECT_TRUE(run_until([] { return MiniDriver::received() == "x\r"; }))
        << MiniDriver::received();
    ::close(caller);
}

// Hung up before anyone came (the door's end, SIGHUP): the port takes no caller.
TEST_F(HostLineTest, ListenLineHungUpBeforeItsCallerListensNoMore) {
    std::string error;
    auto line = pc::line::ListenLine::create("127.0.0.1", "0", {}, &error);
    ASSERT_TRUE(line) << error;
    const int port = bound_port(line->listener());
    line->hang_up();
    EXPECT_FALSE(line->caller_present());
    EXPECT_LT(
        kvl::test::connect_loopback(port, std::chrono::milliseconds(200), [] { return false; }), 0);
}

// Standard input and output as the line: each side's end is a carrier loss.
TEST_F(HostLineTest, PipeLineLosesCarrierAtEitherEnd) {
    for (bool close_input : {true, false}) {
        SetUp();
        int in[2], out[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(out), 0);
        auto line = std::make_shared<pc::line::FdLine>(in[0], out[1], true);
        pc::uart::install(kBase, 4, line);
        MiniDriver::open(kBase, 4);
        ASSERT_EQ(::write(in[1], "hi", 2), 2);
        EXPECT_TRUE(run_until([] { return MiniDriver::received() == "hi"; }));
        if (close_input) {
            ::close(in[1]);
        } else {
            ::close(out[0]);
            MiniDriver::send("x");
        }
        EXPECT_TRUE(run_until([&] { return !(msr() & kMsrDcd); })) << close_input;
        pc::uart::init();
        ::close(close_input ? out[0] : in[1]);
    }
}

class PtyLineTest : public HostLineTest {
  protected:
    void SetUp() override {
        HostLineTest::SetUp();
        char dir[] = "/tmp/serialhw-pty-XXXXXX";
        ASSERT_TRUE(::mkdtemp(dir));
        dir_ = dir;
        link_ = dir_ + "/com1";
    }
    void TearDown() override {
        HostLineTest::TearDown();
        ::unlink(link_.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string dir_, link_;
};

TEST_F(PtyLineTest, CarrierFollowsTheOtherEnd) {
    std::string error;
    auto line = pc::line::PtyLine::create(link_, {}, &error);
    ASSERT_TRUE(line) << error;
    pc::uart::install(kBase, 4, std::shared_ptr<pc::line::Line>(std::move(line)));
    msr();
    EXPECT_TRUE(run_until([] { return !(msr() & kMsrDcd); }));
    for (int round = 0; round < 2; ++round) {
        MiniDriver::open(kBase, 4);
        int caller = ::open(link_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(caller, 0);
        ASSERT_EQ(::write(caller, "ping", 4), 4);  // before the line noticed the call
        EXPECT_TRUE(run_until([] { return msr() & kMsrDcd; }));
        EXPECT_TRUE(run_until([] { return MiniDriver::received() == "ping"; }));
        MiniDriver::send("pong");
        EXPECT_TRUE(run_until([] { return MiniDriver::all_sent(); }));
        pc::uart::find(kBase)->flush();
        EXPECT_EQ(read_all(caller, 4, std::chrono::seconds(5)), "pong");
        ::close(caller);
        EXPECT_TRUE(run_until([] { return !(msr() & kMsrDcd); }));
        EXPECT_NE(msr() & kMsrDsr, 0);  // the line is still there
    }
}

// A telnet caller who opens the pty after the door started, and the next
// one, each get the door's negotiation first.
TEST_F(PtyLineTest, EachTelnetCallOpensWithTheNegotiation) {
    std::string error;
    auto line = pc::line::PtyLine::create(link_, {.telnet = true}, &error);
    ASSERT_TRUE(line) << error;
    pc::uart::install(kBase, 4, std::shared_ptr<pc::line::Line>(std::move(line)));
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        int caller = ::open(link_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(caller, 0);
        EXPECT_TRUE(run_until([] { return msr() & kMsrDcd; }));
        pc::uart::find(kBase)->flush();
        EXPECT_EQ(read_all(caller, 3, std::chrono::seconds(5)).substr(0, 3),
                  std::string("\xFF\xFB\x00", 3));
        ::close(caller);
        EXPECT_TRUE(run_until([] { return !(msr() & kMsrDcd); }));
    }
}

// Nobody on the other end: the line looks for a caller once a second, so an
// idle door is not woken twenty times a second for a line it may never use.
TEST_F(PtyLineTest, WithNobodyOnItTheLineLooksForACallerOnceASecond) {
    std::string error;
    auto line = pc::line::PtyLine::create(link_, {}, &error);
    ASSERT_TRUE(line) << error;
    std::shared_ptr<pc::line::PtyLine> pty(std::move(line));
    pc::uart::install(kBase, 4, pty);
    EXPECT_TRUE(run_until([&] { return pty->next_deadline_us() > 500'000; }));
    int caller = ::open(link_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(caller, 0);
    EXPECT_TRUE(run_until([] { return msr() & kMsrDcd; }, std::chrono::seconds(2)));
    EXPECT_LE(pty->next_deadline_us(), 50'000) << "a call is watched closely";
    ::close(caller);
}

TEST_F(PtyLineTest, HangUpLastsUntilTheOtherEndCloses) {
    std::string error;
    auto line = pc::line::PtyLine::create(link_, {}, &error);
    ASSERT_TRUE(line) << error;
    pc::uart::install(kBase, 4, std::shared_ptr<pc::line::Line>(std::move(line)));
    int caller = ::open(link_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(caller, 0);
    EXPECT_TRUE(run_until([] { return msr() & kMsrDcd; }));
    pc::port_out(kBase + kModemControl, kMcrRts);  // DTR down: the door hangs up
    EXPECT_EQ(msr() & kMsrDcd, 0);
    auto end = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < end) pc::service();
    EXPECT_EQ(msr() & kMsrDcd, 0) << "the call came back by itself";
    pc::port_out(kBase + kModemControl, kMcrDtr | kMcrRts);
    ::close(caller);
    end = Clock::now() + std::chrono::milliseconds(100);  // the line sees the close
    while (Clock::now() < end) pc::service();
    caller = ::open(link_.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_TRUE(run_until([] { return msr() & kMsrDcd; }));  // a new call
    ::close(caller);
}

// A device that vanishes (its reads fail with EIO) is carrier loss, and the
// line is gone: DSR drops too.
TEST_F(PtyLineTest, VanishedDeviceDropsCarrierAndDsr) {
    std::string error;
    auto pty = pc::line::PtyLine::create(link_, {}, &error);
    ASSERT_TRUE(pty) << error;
    auto tty = pc::line::TtyLine::open_device(pty->slave_path(), {}, &error);
    ASSERT_TRUE(tty) << error;
    pc::uart::install(kBase, 4, std::shared_ptr<pc::line::Line>(std::move(tty)));
    pc::port_out(kBase + kInterruptEnable, kIerModemStatus);
    EXPECT_EQ(msr() & (kMsrDcd | kMsrDsr), kMsrDcd | kMsrDsr);
    pty.reset();  // the device's far side is gone
    EXPECT_TRUE(run_until([] { return !(msr() & (kMsrDcd | kMsrDsr)); }));
}

TEST_F(PtyLineTest, RefusesToReplaceAFile) {
    int fd = ::open(link_.c_str(), O_CREAT | O_WRONLY, 0600);
    ::close(fd);
    std::string error;
    EXPECT_FALSE(pc::line::PtyLine::create(link_, {}, &error));
    EXPECT_NE(error.find("not a symbolic link"), std::string::npos);
}

// The link of a pty still open may be another door's line, as a port in use;
// one left by an earlier run is replaced.
TEST_F(PtyLineTest, KeepsALinkToAPtyInUseAndReplacesAStaleOne) {
    std::string error;
    auto first = pc::line::PtyLine::create(link_, {}, &error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(pc::line::PtyLine::create(link_, {}, &error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    char target[256] = {};
    ASSERT_GT(::readlink(link_.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(first->slave_path(), target);

    first.reset();  // a door that ended without removing its link
    ASSERT_EQ(::symlink(target, link_.c_str()), 0);
    auto second = pc::line::PtyLine::create(link_, {}, &error);
    EXPECT_TRUE(second) << error;
}

TEST(TtyFormat, LineControlBecomesTermiosFraming) {
    struct Case {
        std::uint8_t lcr;
        tcflag_t cflags;
    };
    const Case cases[] = {
        {0x03, CS8},
        {0x1B, CS8 | PARENB},           // 8E1
        {0x0A, CS7 | PARENB | PARODD},  // 7O1
        {0x07, CS8 | CSTOPB},           // 8N2
        {0x00, CS5},
        {0x2B, CS8 | PARENB | PARODD | CMSPAR},  // mark
        {0x3B, CS8 | PARENB | CMSPAR},           // space
    };
    for (const Case& c : cases) {
        struct termios t {};
        t.c_cflag = PARODD | CS6;  // stale bits are replaced
        pc::line::apply_format(&t, 12, c.lcr);
        EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR), c.cflags) << int(c.lcr);
        EXPECT_EQ(::cfgetospeed(&t), B9600);
    }
    struct termios t {};
    pc::line::apply_format(&t, 0, 0x03);  // divisor 0 is 65536: the slowest there is
    EXPECT_EQ(::cfgetospeed(&t), B50);
    pc::line::apply_format(&t, 7, 0x03);  // 16457 bit/s: the nearest standard speed
    EXPECT_EQ(::cfgetospeed(&t), B19200);
}

// A pty slave stands in for a serial device: the divisor and line control
// become its termios speed and framing.
TEST_F(PtyLineTest, TtyLineSetsSpeedAndFramingFromTheUart) {
    std::string error;
    auto pty = pc::line::PtyLine::create(link_, {}, &error);
    ASSERT_TRUE(pty) << error;
    auto tty = pc::line::TtyLine::open_device(link_, {}, &error);
    ASSERT_TRUE(tty) << error;
    pc::uart::install(kBase, 4, std::shared_ptr<pc::line::Line>(std::move(tty)));
    struct Case {
        std::uint16_t divisor;
        std::uint8_t lcr;
        speed_t speed;
        tcflag_t cflags;
    };
    // A pty keeps 8 bits without parity whatever it is told; speed and stop
    // bits show.
    const Case cases[] = {
        {12, 0x03, B9600, CS8}, {1, 0x03, B115200, CS8},         {3, 0x07, B38400, CS8 | CSTOPB},
        {96, 0x03, B1200, CS8}, {2, 0x07, B57600, CS8 | CSTOPB},
    };
    for (const Case& c : cases) {
        pc::port_out(kBase + kLineControl, 0x80);
        pc::port_out(kBase + kData, static_cast<std::uint8_t>(c.divisor));
        pc::port_out(kBase + kInterruptEnable, static_cast<std::uint8_t>(c.divisor >> 8));
        pc::port_out(kBase + kLineControl, c.lcr);
        int fd = ::open(pty.get() ? pty->slave_path().c_str() : "", O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        struct termios t {};
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        ::close(fd);
        EXPECT_EQ(::cfgetospeed(&t), c.speed) << c.divisor;
        EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB), c.cflags) << c.divisor;
    }
    // No modem lines on a pty: always on.
    EXPECT_EQ(msr() & (kMsrDcd | kMsrDsr | kMsrCts), kMsrDcd | kMsrDsr | kMsrCts);
}

// A device faster than any divisor shows as the fastest one, which keeps the
// device's own speed; only a rate the UART is set to replaces it.
TEST_F(PtyLineTest, TtyLineKeepsASpeedAboveTheUartsFastest) {
    std::string error;
    auto pty = pc::line::PtyLine::create(link_, {}, &error);
    ASSERT_TRUE(pty) << error;
    const std::string slave = pty->slave_path();
    auto device_speed = [&] {
        int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        struct termios t {};
        const bool read = fd >= 0 && ::tcgetattr(fd, &t) == 0;
        if (fd >= 0) ::close(fd);
        return read ? ::cfgetospeed(&t) : B0;
    };
    {
        int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        struct termios t {};
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        ::cfsetispeed(&t, B230400);
        ::cfsetospeed(&t, B230400);
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
        ::close(fd);
    }
    auto tty = pc::line::TtyLine::open_device(link_, {}, &error);
    ASSERT_TRUE(tty) << error;
    pc::uart::install(kBase, 4, std::shared_ptr<pc::line::Line>(std::move(tty)));
    EXPECT_EQ(device_speed(), B230400);
    pc::port_out(kBase + kLineControl, 0x80);
    EXPECT_EQ(pc::port_in(kBase + kData), 1);
    EXPECT_EQ(pc::port_in(kBase + kInterruptEnable), 0);
    pc::port_out(kBase + kLineControl, 0x03);
    EXPECT_EQ(device_speed(), B230400);
    const std::uint16_t divisors[] = {12, 1};
    const speed_t speeds[] = {B9600, B230400};
    for (int i = 0; i < 2; ++i) {
        pc::port_out(kBase + kLineControl, 0x80);
        pc::port_out(kBase + kData, static_cast<std::uint8_t>(divisors[i]));
        pc::port_out(kBase + kInterruptEnable, 0);
        pc::port_out(kBase + kLineControl, 0x03);
        EXPECT_EQ(device_speed(), speeds[i]) << divisors[i];
    }
}

// A device takes bytes at the line's own speed, so only a modem's buffer
// waits for it: more holds the transmitter, and the door's next answer is
// never seconds behind. Reading the other end lets it go on.
TEST_F(PtyLineTest, TtyLineHoldsTheTransmitterWithAModemsBufferWaiting) {
    std::string error;
    auto pty = pc::line::PtyLine::create(link_, {}, &error);
    ASSERT_TRUE(pty) << error;
    auto tty = pc::line::TtyLine::open_device(link_, {}, &error);
    ASSERT_TRUE(tty) << error;
    std::size_t sent = 0;
    while ((tty->modem_status() & pc::line::kCts) && sent < (std::size_t{1} << 22)) {
        tty->send('x');
        if (++sent % 256 == 0) tty->pump();
    }
    EXPECT_FALSE(tty->modem_status() & pc::line::kCts) << sent << " bytes sent";
    EXPECT_LE(tty->pending_output(), pc::line::kDeviceHighWater + 1);
    char buf[4096];
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!(tty->modem_status() & pc::line::kCts) && Clock::now() < end) {
        while (::read(pty->in_fd(), buf, sizeof buf) > 0) {
        }
        tty->pump();
    }
    EXPECT_TRUE(tty->modem_status() & pc::line::kCts);
}

}  // namespace
