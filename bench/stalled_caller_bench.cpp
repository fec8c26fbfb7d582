// Callers who read slowly or not at all. The real binary with a TCP caller:
// what the door costs while it waits at the menu and while a caller who
// stopped reading holds its output, side by side in one run. In process, a
// 2400-baud paced line (a modem behind a gateway): the rate it is served at
// while every byte waits for room, and what that wait costs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "pc/keyboard.h"
#include "pc/line/memory_line.h"
#include "remote_door.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kReceiveBuffer = 4096;

double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    unsigned long user = 0, system = 0;
    // utime and stime, the 12th and 13th fields after the command's name.
    std::sscanf(stat.c_str() + stat.rfind(')') + 2,
                "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system);
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

int connect_caller(int port) {
    for (int i = 0; i < 200; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        ::close(fd);
        std::this_thread::sleep_for(50ms);
    }
    std::exit(2);
}

// Reads up to `limit` bytes a second (0: as fast as they come) for a while.
std::size_t read_for(int fd, std::chrono::milliseconds how_long, std::size_t limit,
                     std::string* into = nullptr) {
    const auto start = Clock::now();
    std::size_t taken = 0;
    while (Clock::now() - start < how_long) {
        std::size_t max = 65536;
        if (limit > 0) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            const std::size_t allowed = static_cast<std::size_t>(ms) * limit / 1000;
            if (allowed <= taken) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            max = std::min<std::size_t>(max, allowed - taken);
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[65536];
        const ssize_t n = ::read(fd, buf, max);
        if (n <= 0) break;
        taken += static_cast<std::size_t>(n);
        if (into) into->append(buf, static_cast<std::size_t>(n));
    }
    return taken;
}

void send_all(int fd, const std::string& s) {
    for (std::size_t done = 0; done < s.size();) {
        const ssize_t w = ::write(fd, s.data() + done, s.size() - done);
        if (w <= 0) return;
        done += static_cast<std::size_t>(w);
    }
}

}  // namespace

int main() {
    char dir[] = "/tmp/kvlscXXXXXX";
    if (!::mkdtemp(dir)) return 1;
    std::string tool = std::string(KVL_HELPDOOR);
    tool = tool.substr(0, tool.rfind('/') + 1) + "kvl-nodefile";
    const std::string make = tool + " write config " + dir + "/LANTERN.CF1 >/dev/null && " + tool +
                             " write door " + dir +
                             "/KVLDOOR.DA1 --local=0 --port=1 --ansi=1 --time=60 >/dev/null";
    if (std::system(make.c_str()) != 0) return 1;

    const int port = free_port();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::setenv("KVLANTERN", dir, 1);
        ::setenv("KVL_CONSOLE", "none", 1);
        const std::string com1 = "listen:127.0.0.1:" + std::to_string(port);
        ::setenv("KVL_COM1", com1.c_str(), 1);
        ::execl(KVL_HELPDOOR, "helpdoor", "-N1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const int caller = connect_caller(port);
    std::string menu;
    read_for(caller, 1500ms, 0, &menu);
    if (menu.find("Enter command you want more help with") == std::string::npos) return 3;

    auto cpu_during = [&](auto&& what, const char* label) {
        const double c0 = cpu_seconds(pid);
        const auto t0 = Clock::now();
        what();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const double cpu = cpu_seconds(pid) - c0;
        std::printf("%-44s %.3f s CPU in %.1f s = %.2f%% of one core\n", label, cpu, wall,
                    100 * cpu / wall);
    };
    cpu_during([] { std::this_thread::sleep_for(3s); }, "waiting at the menu:");

    // Pages enough to fill every buffer on the way, then no reading at all.
    std::string commands;
    for (int i = 0; i < 6000; ++i) commands += "D\r\r";
    send_all(caller, commands);
    std::this_thread::sleep_for(2s);
    cpu_during([] { std::this_thread::sleep_for(3s); }, "holding output for a caller who stopped:");

    ::close(caller);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::printf("the door ended with %d when the caller hung up (99: carrier lost)\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::system((std::string("rm -rf ") + dir).c_str());

    // Far more than the door's transmit buffer, so nearly every byte waits.
    auto line = std::make_shared<pc::line::MemoryLine>(pc::line::Options{.paced = true});
    line->set_carrier(true);
    bench::boot_remote_door(line);
    pc::keyboard::init();  // the sysop's keyboard, which the wait watches
    kvl::port_set_line(kvl::door_port(), 2400, 0, 8, 1);
    const kvl::String text(std::string(78, 'x'));
    constexpr int kLines = 100;  // 8 KB: 33 s at 240 bytes a second
    // Timed while the door writes: its transmit buffer is full for all but
    // the first 5000 bytes, so this is the wait for room.
    const double c0 = own_cpu_seconds();
    const auto t0 = Clock::now();
    for (int i = 0; i < kLines; ++i) kvl::write_line(text);
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = own_cpu_seconds() - c0;
    std::printf(
        "a paced 2400-baud line, every byte waiting for room: %.1f bytes a second (the line "
        "rate is 240), %.2f%% of one core\n",
        static_cast<double>(line->sent().size()) / wall, 100 * cpu / wall);
    return 0;
}
