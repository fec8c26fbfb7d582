/*
 * Checks how the text of a serial line setting becomes an emulated UART, and how a program sees
 * the machine's identity. Parsing and port addresses are tested alone; the fixture tests boot a
 * machine with KVL_COM variables, then open the lines with init, or with read_lines followed by
 * open_lines. Results are read back through emulated ports, the UART list and the far end of real
 * sockets and terminals. Calling pc::uart::init again drops the UARTs and closes the descriptors
 * their lines own, so tests use it both to reset and to end a line.
 */
#include "pc/serial_config.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/system.h"
#include "pc/uart.h"
#include "support/loopback.h"
#include "support/tcp_caller.h"
#include "support/test_machine.h"

namespace {

using pc::serial_config::Kind;

TEST(SerialConfig, ParsesEveryForm) {
    struct Case {
        const char* text;
        Kind kind;
        int fd;
        const char* host;
        const char* port;
        const char* path;
        bool telnet, paced;
    };
    // A field its form does not use stays -1 or empty. Options are taken in either order, and the
    // brackets that keep an IPv6 address apart from its port are dropped: "listen:[::1]:2323"
    // gives host "::1" and port "2323".
    const Case cases[] = {
        {"stdio", Kind::stdio, -1, "", "", "", false, false},
        {"stdio,telnet", Kind::stdio, -1, "", "", "", true, false},
        {"fd:5", Kind::fd, 5, "", "", "", false, false},
        {"listen:127.0.0.1:2323,telnet", Kind::listen, -1, "127.0.0.1", "2323", "", true, false},
        {"connect:localhost:23,paced,telnet", Kind::connect, -1, "localhost", "23", "", true, true},
        {"listen:[::1]:2323", Kind::listen, -1, "::1", "2323", "", false, false},
        {"pty:/tmp/door/com1", Kind::pty, -1, "", "", "/tmp/door/com1", false, false},
        {"tty:/dev/ttyS0,paced", Kind::tty, -1, "", "", "/dev/ttyS0", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto spec = pc::serial_config::parse(c.text);
        // Stops the test on a failed parse, because the checks below dereference the result.
        ASSERT_TRUE(spec);
        EXPECT_EQ(spec->kind, c.kind);
        EXPECT_EQ(spec->fd, c.fd);
        EXPECT_EQ(spec->host, c.host);
        EXPECT_EQ(spec->port, c.port);
        EXPECT_EQ(spec->path, c.path);
        EXPECT_EQ(spec->options.telnet, c.telnet);
        EXPECT_EQ(spec->options.paced, c.paced);
    }
}

TEST(SerialConfig, RefusesWhatIsNotAForm) {
    // Ports 0 and 65536 lie just outside the range 1 to 65535. A host with colons needs brackets,
    // with a colon before the port; an option may not be repeated, and names are case-sensitive.
    for (const char* bad :
         {"", "stdio:", "socket", "fd:", "fd:x", "fd:-1", "listen:2323", "listen::2323",
          "listen:host:", "listen:host:0", "listen:host:65536", "connect:a:b:23",
          "pty:", "tty:", "stdio,telnet,telnet", "stdio,fast", "listen:[::1]2323", "STDIO"}) {
        EXPECT_FALSE(pc::serial_config::parse(bad)) << bad;
    }
}

TEST(SerialConfig, PortAddressesOnAnAtAndAPs2) {
    struct Case {
        int com;
        std::uint16_t at_base;
        int at_irq;
        std::uint16_t ps2_base;
        int ps2_irq;
    };
    // Numbering starts at 0, so com 2 is COM3. Only COM3 and COM4 depend on the machine: COM3 is
    // 3E8h with IRQ 4 on an AT, but 3220h with IRQ 3 on a PS/2.
    const Case cases[] = {
        {0, 0x3F8, 4, 0x3F8, 4},   {1, 0x2F8, 3, 0x2F8, 3},   {2, 0x3E8, 4, 0x3220, 3},
        {3, 0x2E8, 3, 0x3228, 3},  {4, 0x4220, 3, 0x4220, 3}, {5, 0x4228, 3, 0x4228, 3},
        {6, 0x5220, 3, 0x5220, 3}, {7, 0x5228, 3, 0x5228, 3},
    };
    for (const Case& c : cases) {
        auto at = pc::serial_config::address(c.com, false);
        auto ps2 = pc::serial_config::address(c.com, true);
        EXPECT_EQ(at.base, c.at_base) << c.com;
        EXPECT_EQ(at.irq, c.at_irq) << c.com;
        EXPECT_EQ(ps2.base, c.ps2_base) << c.com;
        EXPECT_EQ(ps2.irq, c.ps2_irq) << c.com;
    }
}

class SerialConfigInit : public ::testing::Test {
  protected:
    // Can be called again within a test: the last step leaves no UART from the boot before, so the
    // new environment alone decides which lines exist.
    void boot(std::vector<std::string> env) {
        kvl::test::MachineOptions options;
        options.environment = std::move(env);
        kvl::test::boot_machine(options);
        pc::pic::init();
        pc::uart::init();
    }
    // A failed ASSERT returns from the test body early, past its own clean-up, so lines are
    // released here as well.
    void TearDown() override { pc::uart::init(); }
};

TEST_F(SerialConfigInit, BuildsAUartForEachVariableSet) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/serialhw-cfg-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    std::string link = std::string(dir) + "/com3";
    boot({"KVL_COM3=pty:" + link});
    std::string error;
    // The first argument selects PS/2 addresses, which puts COM3 at 3220h.
    ASSERT_TRUE(pc::serial_config::init(true, &error)) << error;
    EXPECT_TRUE(pc::uart::find(0x3220));
    EXPECT_EQ(pc::uart::all().size(), 1u);
    // A port nobody answers reads FFh, so 03h (8 data bits, no parity, 1 stop bit) shows that a
    // UART is there.
    EXPECT_EQ(pc::port_in(0x3220 + pc::uart::kLineControl), 0x03);
    EXPECT_EQ(pc::port_in(0x3E8 + pc::uart::kLineControl), 0xFF);  // nothing at the AT address
    EXPECT_FALSE(pc::serial_config::uses_standard_io());
    pc::uart::init();
    ::rmdir(dir);
}

TEST_F(SerialConfigInit, InheritedSocketBecomesTheLine) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The line takes over pair[0], so the test closes only the other end.
    boot({"KVL_COM2=fd:" + std::to_string(pair[0])});
    std::string error;
    ASSERT_TRUE(pc::serial_config::init(false, &error)) << error;
    ASSERT_EQ(::write(pair[1], "k", 1), 1);
    std::uint16_t base = 0x2F8;
    std::uint8_t got = 0;
    // Reading line status is what lets the UART fetch from the socket. The loop is bounded so that
    // a lost byte fails the test instead of hanging it.
    for (int i = 0; i < 100000 && !got; ++i)
        if (pc::port_in(base + pc::uart::kLineStatus) & pc::uart::kLsrDataReady)
            got = pc::port_in(base + pc::uart::kData);
    EXPECT_EQ(got, 'k');
    pc::uart::init();  // the line owned the descriptor
    char c;
    // End of file arrives only when the last descriptor of the other end is closed, which proves
    // that dropping the UART closed it.
    EXPECT_EQ(::read(pair[1], &c, 1), 0);
    ::close(pair[1]);
}

TEST_F(SerialConfigInit, DescriptorThatIsNotOpenIsRefused) {
    // A number far above what a test process normally has open.
    boot({"KVL_COM1=fd:987"});
    std::string error;
    EXPECT_FALSE(pc::serial_config::init(false, &error));
    EXPECT_NE(error.find("KVL_COM1"), std::string::npos);
}

TEST_F(SerialConfigInit, BadValueNamesTheVariable) {
    boot({"KVL_COM2=modem"});
    std::string error;
    EXPECT_FALSE(pc::serial_config::init(false, &error));
    EXPECT_EQ(error, "helpdoor: bad value for KVL_COM2: 'modem'");
}

TEST_F(SerialConfigInit, LineThatCannotOpenNamesTheVariable) {
    boot({"KVL_COM1=tty:/nonexistent/ttyS9"});
    std::string error;
    EXPECT_FALSE(pc::serial_config::init(false, &error));
    // Searching backwards from position 0 is a test for a prefix; the reason that follows is left
    // open and only printed on failure.
    EXPECT_EQ(error.rfind("helpdoor: KVL_COM1: 'tty:/nonexistent/ttyS9': ", 0), 0u) << error;
    // A line that fails to open must leave no UART behind.
    EXPECT_TRUE(pc::uart::all().empty());
}

// The BBS keeps its copy of a socket handed over: at the end the door's is
// closed without ending the call; a hang-up still ends it.
TEST_F(SerialConfigInit, HandedOverSocketIsHandedBackUnlessHungUp) {
    for (bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up ? "hung up" : "ended");
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // Both descriptors refer to one socket. Closing one leaves the connection up, so a hang-up
        // has to shut down the connection itself to be noticed through the other.
        int kept = ::dup(pair[0]);  // the BBS's own copy
        boot({"KVL_COM1=fd:" + std::to_string(pair[0])});
        std::string error;
        ASSERT_TRUE(pc::serial_config::init(false, &error)) << error;
        if (hang_up) pc::uart::find(0x3F8)->line().hang_up();
        pc::uart::init();
        // fcntl fails on a descriptor that is not open, without touching the socket.
        EXPECT_EQ(::fcntl(pair[0], F_GETFD), -1) << "the door's descriptor is closed";
        // The caller's side: still connected both ways, unless hung up.
        bool sent = ::send(kept, "b", 1, MSG_NOSIGNAL) == 1;
        char c = 0;
        // Neither call may stall or kill the test after a hang-up: the send raises no SIGPIPE, and
        // the receive returns at once if there is nothing to read.
        bool got = sent && ::recv(pair[1], &c, 1, MSG_DONTWAIT) == 1;
        EXPECT_EQ(got, !hang_up);
        ::close(kept);
        ::close(pair[1]);
    }
}

// Known before the lines open: what reaches standard error, what is set.
TEST_F(SerialConfigInit, ToldWhatTheLinesUseBeforeOpeningThem) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    boot({"KVL_COM2=fd:" + std::to_string(pair[0]), "KVL_COM4=connect:127.0.0.1:9,telnet"});
    std::string error;
    ASSERT_TRUE(pc::serial_config::read_lines(false, &error)) << error;
    // With no line opened, nobody has taken over pair[0], and the test closes it itself. Nothing
    // connects to port 9 either.
    EXPECT_TRUE(pc::uart::all().empty()) << "nothing opened yet";
    // Each entry is the variable's name with its value as written, options included.
    EXPECT_EQ(pc::serial_config::configured_lines(),
              (std::vector<std::string>{"KVL_COM2 (fd:" + std::to_string(pair[0]) + ")",
                                        "KVL_COM4 (connect:127.0.0.1:9,telnet)"}));
    // The copy has another number, so a match has to come from comparing the sockets behind the
    // descriptors.
    int copy = ::dup(pair[0]);
    EXPECT_TRUE(pc::serial_config::reaches_a_line(copy)) << "the same socket";
    EXPECT_FALSE(pc::serial_config::reaches_a_line(pair[1])) << "its other end";
    ::close(copy);
    ::close(pair[0]);
    ::close(pair[1]);
}

// Opens the link as a caller would, once it is there; held open a while.
std::thread caller_opening(const std::string& link, int hold_ms) {
    // The link is captured by value, so the thread does not depend on the caller's string staying
    // alive.
    return std::thread([link, hold_ms] {
        int fd = -1;
        // The link appears only once the line is opened on the other thread: 500 tries 10 ms apart
        // allow about five seconds.
        for (int i = 0; i < 500 && fd < 0; ++i) {
            // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
            fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0) ::usleep(10000);
        }
        ::usleep(hold_ms * 1000);
        if (fd >= 0) ::close(fd);
    });
}

// Shared by the tests that wait, and what one sets stays set for the next. Each therefore sets the
// stop hook and the base before open_lines; the base picks the one line whose caller is waited
// for.
pc::serial_config::Waiting g_waiting;
std::vector<std::string> g_announced;
int g_stop_after = 0;  // polls of the stop hook before it says stop
// Calls of the hook that marks the end of a wait.
int g_done = 0;

TEST_F(SerialConfigInit, WaitsForTheCallerOfAPtyAndCanBeStopped) {
    char dir[] = "/tmp/serialhw-wait-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    std::string link = std::string(dir) + "/com1";
    g_waiting.announce = [](const std::string& text) { g_announced.push_back(text); };
    g_waiting.done = [] { ++g_done; };
    g_waiting.base = 0x3F8;

    // Stopped before anyone comes: the code comes back, no message, no UART.
    g_waiting.stop = [] { return --g_stop_after <= 0 ? 143 : 0; };
    // The hook counts down before it compares: from 3 it answers 0, 0 and then 143 on the third
    // poll. A value other than 0 ends the wait and comes back in stopped.
    g_stop_after = 3;
    g_announced.clear();
    boot({"KVL_COM1=pty:" + link});
    std::string error;
    int stopped = 0;
    ASSERT_TRUE(pc::serial_config::read_lines(false, &error));
    // False with an empty error means stopped; a line that fails to open gives false with a
    // message.
    EXPECT_FALSE(pc::serial_config::open_lines(&g_waiting, &error, &stopped));
    EXPECT_EQ(stopped, 143);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(pc::uart::all().empty());
    // Announced once, however many polls the wait takes.
    EXPECT_EQ(g_announced,
              std::vector<std::string>{"helpdoor: KVL_COM1: waiting for a caller to open " + link});
    EXPECT_EQ(g_done, 1);

    // A caller who opens the link ends the wait with carrier.
    g_waiting.stop = [] { return 0; };
    boot({"KVL_COM1=pty:" + link});
    ASSERT_TRUE(pc::serial_config::read_lines(false, &error));
    // Started first, because open_lines blocks this thread until somebody opens the link.
    std::thread caller = caller_opening(link, 300);  // held open until the door has seen it
    EXPECT_TRUE(pc::serial_config::open_lines(&g_waiting, &error, &stopped)) << error;
    caller.join();
    EXPECT_EQ(pc::uart::all().size(), 1u);
    pc::uart::init();
    ::rmdir(dir);
}

// Several lines that wait for callers: only the door's own is waited for;
// the others are there, without carrier, and take a caller when one comes.
TEST_F(SerialConfigInit, OnlyTheDoorsOwnLineWaitsForItsCaller) {
    char dir[] = "/tmp/serialhw-own-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string link = std::string(dir) + "/com2";
    const int port = kvl::test::free_tcp_port();
    g_waiting.announce = [](const std::string& text) { g_announced.push_back(text); };
    g_waiting.done = [] { ++g_done; };
    g_waiting.stop = [] { return --g_stop_after <= 0 ? 143 : 0; };
    g_waiting.base = 0x2F8;  // COM2
    // A bound as well: if the caller is never noticed, the wait ends with 143 and the test fails
    // instead of hanging.
    g_stop_after = 200;      // ten seconds of polls
    g_announced.clear();
    g_done = 0;
    boot({"KVL_COM1=listen:127.0.0.1:" + std::to_string(port), "KVL_COM2=pty:" + link,
          "KVL_COM3=pty:" + std::string(dir) + "/com3"});
    std::string error;
    int stopped = 0;
    ASSERT_TRUE(pc::serial_config::read_lines(false, &error));
    std::thread caller = caller_opening(link, 300);
    EXPECT_TRUE(pc::serial_config::open_lines(&g_waiting, &error, &stopped)) << error;
    caller.join();
    EXPECT_EQ(stopped, 0);
    // COM1 and COM3 have no caller either, yet only the line at the chosen base is announced.
    EXPECT_EQ(g_announced,
              std::vector<std::string>{"helpdoor: KVL_COM2: waiting for a caller to open " + link});
    EXPECT_EQ(g_done, 1);
    ASSERT_EQ(pc::uart::all().size(), 3u);

    // A byte to a line with no caller yet goes nowhere, at once.
    constexpr std::uint16_t kCom1 = 0x3F8;
    EXPECT_EQ(pc::port_in(kCom1 + pc::uart::kModemStatus) & pc::uart::kMsrDcd, 0);
    for (char c : std::string("lost")) pc::port_out(kCom1, static_cast<std::uint8_t>(c));
    pc::service();
    // Nothing may stay queued, or a later caller would first receive old output.
    EXPECT_EQ(pc::uart::find(kCom1)->line().pending_output(), 0u);

    // Its caller, when one comes, has carrier and what is sent from then on.
    const int peer =
        kvl::test::connect_loopback(port, std::chrono::seconds(5), [] { return true; });
    ASSERT_GE(peer, 0);
    // The caller's connect can succeed before the UART has noticed it. Each service call gives the
    // line a chance to take the connection; 200 rounds of 5 ms allow about a second.
    for (int i = 0; i < 200 && !(pc::port_in(kCom1 + pc::uart::kModemStatus) & pc::uart::kMsrDcd);
         ++i) {
        pc::service();
        ::usleep(5000);
    }
    EXPECT_NE(pc::port_in(kCom1 + pc::uart::kModemStatus) & pc::uart::kMsrDcd, 0);
    pc::port_out(kCom1, 'k');
    // Pushes the byte out to the socket, since the receive below blocks until one arrives.
    pc::uart::find(kCom1)->flush();
    char got = 0;
    EXPECT_EQ(::recv(peer, &got, 1, 0), 1);
    // The first byte is 'k' and not the 'l' of "lost": earlier output was dropped, not delayed.
    EXPECT_EQ(got, 'k');
    ::close(peer);
    pc::uart::init();
    ::rmdir(dir);
}

// A door that will open no port (local mode) waits for nobody.
TEST_F(SerialConfigInit, NoWaitWhereTheDoorOpensNoPort) {
    char dir[] = "/tmp/serialhw-none-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    g_waiting.announce = [](const std::string& text) { g_announced.push_back(text); };
    // Would end a wait at its first poll, so the 0 in stopped below shows that none was begun.
    g_waiting.stop = [] { return 143; };
    // No line has base 0, so none is the door's own; both UARTs are still installed.
    g_waiting.base = 0;
    g_announced.clear();
    boot({"KVL_COM1=pty:" + std::string(dir) + "/com1",
          "KVL_COM2=listen:127.0.0.1:" + std::to_string(kvl::test::free_tcp_port())});
    std::string error;
    int stopped = 0;
    ASSERT_TRUE(pc::serial_config::read_lines(false, &error));
    EXPECT_TRUE(pc::serial_config::open_lines(&g_waiting, &error, &stopped)) << error;
    EXPECT_EQ(stopped, 0);
    EXPECT_TRUE(g_announced.empty());
    EXPECT_EQ(pc::uart::all().size(), 2u);
    pc::uart::init();
    ::rmdir(dir);
}

// How the door tells a PS/2: model byte, then the configuration table.
bool is_ps2_machine() {
    // Model bytes FDh to FFh belong to older PC models and settle the question without a BIOS
    // call.
    if (pc::peek8(0xF000, 0xFFFE) > 0xFC) return false;
    pc::Registers r;
    // INT 15h, AH=C0h returns the address of the configuration table in ES:BX; carry or a null
    // address means there is none.
    r.set_ah(0xC0);
    pc::interrupt(0x15, r);
    if ((r.es == 0 && r.bx == 0) || r.carry) return false;
    // The table starts with a two-byte length, so the model is at offset 2 and the submodel at 3.
    std::uint8_t model = pc::peek8(r.es, static_cast<std::uint16_t>(r.bx + 2));
    std::uint8_t sub = pc::peek8(r.es, static_cast<std::uint16_t>(r.bx + 3));
    if (sub & 0x80) return false;
    // FCh is shared with the AT, so there the submodel decides: FCh with 4 passes, FCh with 1 does
    // not.
    return model < 0xFC || (model == 0xFC && sub > 3);
}

TEST(System, MachineIdentity) {
    for (bool ps2 : {false, true}) {
        kvl::test::boot_machine();
        pc::system::init(ps2);
        EXPECT_EQ(is_ps2_machine(), ps2);
        // The ROM byte is the same on both machines, so the difference above can only come from
        // the table call.
        EXPECT_EQ(pc::peek8(0xF000, 0xFFFE), 0xFC);
    }
}

TEST(System, TimeSliceCallsChangeNothing) {
    kvl::test::boot_machine();
    pc::system::init(false);
    pc::Registers r;
    // INT 15h with AX=1000h gives up the time slice under a multitasker. It must return without an
    // error and with AX untouched.
    r.ax = 0x1000;
    r.bx = 0x1234;
    pc::interrupt(0x15, r);
    EXPECT_EQ(r.ax, 0x1000);
    EXPECT_FALSE(r.carry);
    // The same request through INT 2Fh; AL left at 80h tells the program that the call is not
    // supported.
    r.ax = 0x1680;
    pc::interrupt(0x2F, r);
    EXPECT_EQ(r.ax, 0x1680);
    EXPECT_EQ(r.bx, 0x1234);
    r.ax = 0x8600;  // anything else: not supported
    pc::interrupt(0x15, r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ah(), 0x86);
}

}  // namespace
