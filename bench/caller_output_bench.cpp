// Caller output end to end, in wall-clock time: write_text with colour codes,
// send_byte, the port interface, the UART driver's interrupt handler and the
// UART model, to a caller reading a loopback TCP connection or a pty, and a
// 115200-baud paced line against its line rate.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/port.h"
#include "comm/uart_driver.h"
#include "console/renderer.h"
#include "loopback.h"
#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/line/fd_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "pc/video.h"
#include "remote_door.h"
#include "runtime/door_state.h"
#include "term/colour_output.h"
#include "term/display_file.h"
#include "term/door_port.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads everything from fd in a thread, counting.
struct Reader {
    std::atomic<std::uint64_t> received{0};
    std::thread thread;
    explicit Reader(int fd) {
        thread = std::thread([this, fd] {
            std::vector<char> buf(1 << 16);
            for (;;) {
                ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n <= 0) break;
                received += static_cast<std::uint64_t>(n);
            }
        });
    }
};

// write_line of a coloured help-page line until `bytes` have gone out; the
// rate is what the caller received over the wall-clock time.
double run(Reader& reader, std::uint64_t bytes) {
    const kvl::String line =
        " |53D    |51- |54Download file(s): the BBS prints your ratio and the files you may take.";
    std::uint64_t per_line = kvl::convert_colour_codes(line).size() + 2;
    auto t0 = Clock::now();
    std::uint64_t sent = 0;
    while (sent < bytes) {
        kvl::write_line(line);
        sent += per_line;
    }
    while (reader.received < sent) pc::service();
    return static_cast<double>(sent) / std::chrono::duration<double>(Clock::now() - t0).count() /
           1e6;
}
// The same loopback with nothing but write(2) of 64 KB at a time: what the
// host gives, for the ratio.
double plain_write_rate(std::uint64_t bytes) {
    int door = -1, caller = -1;
    bench::tcp_pair(&door, &caller);
    Reader reader(caller);
    std::vector<char> chunk(1 << 16, 'x');
    auto t0 = Clock::now();
    std::uint64_t sent = 0;
    while (sent < bytes) {
        ssize_t n = ::write(door, chunk.data(), chunk.size());
        if (n <= 0) break;
        sent += static_cast<std::uint64_t>(n);
    }
    while (reader.received < sent) std::this_thread::yield();
    double rate =
        static_cast<double>(sent) / std::chrono::duration<double>(Clock::now() - t0).count() / 1e6;
    ::close(door);
    reader.thread.join();
    ::close(caller);
    return rate;
}

// A display file of help-page lines in colour, `bytes` long, typed to the
// caller as the sysop's type-a-file key does.
double display_file_rate(Reader& reader, std::uint64_t bytes) {
    char tmpl[] = "/tmp/kvl-caller-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    std::string name = dir + "/BIG.ANS";
    std::string line =
        "\x1b[1;33mD\x1b[0;36m    - \x1b[1;37mDownload file(s): the BBS prints "
        "your ratio.\x1b[0m\r\n";
    std::string content;
    while (content.size() < bytes) content += line;
    std::ofstream(name, std::ios::binary) << content;
    std::uint64_t start = reader.received;
    auto t0 = Clock::now();
    kvl::display_file(name, false);
    while (reader.received < start + content.size()) pc::service();
    double rate = static_cast<double>(content.size()) /
                  std::chrono::duration<double>(Clock::now() - t0).count() / 1e6;
    std::filesystem::remove_all(dir);
    return rate;
}

double seconds_of(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
double cpu_seconds() {
    return seconds_of(CLOCK_PROCESS_CPUTIME_ID);
}
// The door's own thread, without the caller's reader.
double door_cpu_seconds() {
    return seconds_of(CLOCK_THREAD_CPUTIME_ID);
}

// Phases named on the command line run alone (for a profile of one of them):
// plain, lines, file, idle, paced, pty. With none, all run.
struct Phases {
    std::vector<std::string> named;
    bool operator()(const char* phase) const {
        return named.empty() || std::find(named.begin(), named.end(), phase) != named.end();
    }
};

// A rate, and its share of the plain loop's when that was measured.
void print_rate(const char* what, double rate, double plain) {
    if (plain > 0)
        std::printf("%s: %.2f MB/s, %.4f of plain\n", what, rate, rate / plain);
    else
        std::printf("%s: %.2f MB/s\n", what, rate);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Phases phase{std::vector<std::string>(argv + 1, argv + argc)};
    if (phase("plain") || phase("lines") || phase("file") || phase("idle")) {
        int door = -1, caller = -1;
        bench::tcp_pair(&door, &caller);
        Reader reader(caller);
        bench::boot_remote_door(std::make_shared<pc::line::FdLine>(door, door, true));
        double plain = phase("plain") ? plain_write_rate(1u << 30) : 0;
        double lines = phase("lines") ? run(reader, 32u << 20) : 0;
        double file = phase("file") ? display_file_rate(reader, 10u << 20) : 0;
        if (plain > 0) std::printf("plain write(2) loop on the loopback: %.1f MB/s\n", plain);
        if (lines > 0) print_rate("write_line to a loopback TCP caller", lines, plain);
        if (file > 0) print_rate("10 MB display file to a loopback TCP caller", file, plain);

        // Waiting for a key with the line open: the door idles in the key wait.
        if (phase("idle")) {
            double c0 = cpu_seconds();
            auto t0 = Clock::now();
            while (Clock::now() - t0 < std::chrono::seconds(5)) {
                pc::Registers r;
                r.ax = 0x0100;
                pc::interrupt(0x16, r);
                (void)kvl::port_char_ready(kvl::door_port());
            }
            double wall = std::chrono::duration<double>(Clock::now() - t0).count();
            std::printf("waiting for a key with an open line: %.2f%% of one core\n",
                        100 * (cpu_seconds() - c0) / wall);
        }
        ::shutdown(caller, SHUT_RDWR);
        reader.thread.join();
        ::close(caller);
    }
    if (phase("paced")) {
        int door = -1, caller = -1;
        bench::tcp_pair(&door, &caller);
        Reader reader(caller);
        bench::boot_remote_door(
            std::make_shared<pc::line::FdLine>(door, door, true, pc::line::Options{.paced = true}));
        kvl::port_set_line(kvl::door_port(), 115200, 0, 8, 1);
        constexpr double kLineRate = 115200.0 / 10 / 1e6;  // 8N1: ten bits a byte, in MB/s
        double c0 = door_cpu_seconds();
        auto t0 = Clock::now();
        double rate = run(reader, 256u << 10);
        double busy =
            (door_cpu_seconds() - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf(
            "write_line on a paced 115200-baud line: %.4f MB/s, %.1f%% of the line rate, the "
            "door's thread %.0f%% of a core\n",
            rate, 100 * rate / kLineRate, 100 * busy);
        ::shutdown(caller, SHUT_RDWR);
        reader.thread.join();
        ::close(caller);
    }
    if (phase("pty")) {
        int master = -1, slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 1;
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
        Reader reader(master);
        bench::boot_remote_door(std::make_shared<pc::line::FdLine>(slave, slave, true));
        std::printf("write_line to a caller on a pty:     %.2f MB/s\n", run(reader, 16u << 20));
        reader.thread.detach();  // a read on the master end does not wake for a close
    }
    return 0;
}
