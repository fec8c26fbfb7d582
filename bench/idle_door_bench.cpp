// Doors waiting at the menu for a caller on loopback TCP, as a sysop runs
// them, one per node: wake-ups a second, CPU and resident memory over a
// minute, against `sleep` measured in the same minute; and the time from exec
// to the first byte at the caller against a server that only sends the same
// bytes. Usage: idle_door_bench [seconds] [doors] [door binary]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kPrompt = "Enter command you want more help with";
struct Process {
    pid_t pid = -1;
    int caller = -1;  // the caller's end of the line, when there is one
};

// Starts argv with the door's end of a new line as descriptor 3.
Process start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    Process p;
    int door = -1;
    bench::tcp_pair(&door, &p.caller);
    p.pid = ::fork();
    if (p.pid == 0) {
        ::dup2(door, 3);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(door);
    return p;
}

void stop(Process& p) {
    ::kill(p.pid, SIGTERM);
    int status;
    ::waitpid(p.pid, &status, 0);
    if (p.caller >= 0) ::close(p.caller);
}

// Reads the caller's end until text arrived; everything read, or "" on time-out.
std::string read_until(int fd, const std::string& text, int timeout_ms) {
    std::string seen;
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (seen.find(text) == std::string::npos) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0) return "";
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return "";
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen;
}

// Microseconds from fork to the first byte at the caller.
double first_byte_us(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     std::string* bytes) {
    auto t0 = Clock::now();
    Process p = start(argv, env);
    pollfd pf{p.caller, POLLIN, 0};
    ::poll(&pf, 1, 5000);
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (bytes) *bytes = read_until(p.caller, kPrompt, 5000);
    stop(p);
    return us;
}

// From /proc: nanoseconds on a CPU, context switches (each one a wake-up of
// a process that sleeps), resident kilobytes.
struct Usage {
    double cpu_ns = 0;
    long switches = 0;
    long rss_kb = 0;
};
Usage usage(pid_t pid) {
    Usage u;
    std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
    sched >> u.cpu_ns;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream in(line);
        std::string key;
        long value = 0;
        in >> key >> value;
        if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:")
            u.switches += value;
        if (key == "VmRSS:") u.rss_kb = value;
    }
    return u;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    const int doors = argc > 2 ? std::atoi(argv[2]) : 10;
    char tmpl[] = "/tmp/kvl-idle-XXXXXX";
    const std::string bbs = ::mkdtemp(tmpl);
    const std::string make = std::string(KVL_NODEFILE) + " write config " + bbs +
                             "/LANTERN.CF1 >/dev/null && " + KVL_NODEFILE + " write door " + bbs +
                             "/KVLDOOR.DA1 --local=0 --port=1 --ansi=1 --time=60 >/dev/null";
    if (std::system(make.c_str()) != 0) return 1;
    const std::vector<std::string> door_argv = {argc > 3 ? argv[3] : KVL_HELPDOOR, "-N1"};
    const std::vector<std::string> door_env = {"KVLANTERN=" + bbs, "KVL_COM1=fd:3",
                                               "KVL_CONSOLE=none"};

    // Start-up: the door, then a server sending what the door sent, in turns.
    std::string first_bytes;
    first_byte_us(door_argv, door_env, &first_bytes);
    if (first_bytes.empty()) {
        std::fprintf(stderr, "the door sent no menu\n");
        return 1;
    }
    const std::string bytes_file = bbs + "/first-bytes";
    std::ofstream(bytes_file, std::ios::binary) << first_bytes;
    std::vector<double> door_us, plain_us;
    for (int i = 0; i < 20; ++i) {
        door_us.push_back(first_byte_us(door_argv, door_env, nullptr));
        plain_us.push_back(first_byte_us({KVL_PLAIN_SERVER, bytes_file}, {}, nullptr));
    }
    std::printf(
        "exec to the first byte at a TCP caller: door %.0f us, plain server %.0f us, %.2fx\n",
        median(door_us), median(plain_us), median(door_us) / median(plain_us));

    // Idle: the doors at the menu, and sleep beside them.
    std::vector<Process> waiting;
    for (int i = 0; i < doors; ++i) {
        waiting.push_back(start(door_argv, door_env));
        if (read_until(waiting.back().caller, kPrompt, 5000).empty()) {
            std::fprintf(stderr, "door %d sent no menu\n", i);
            return 1;
        }
    }
    Process sleeper = start({"/bin/sleep", std::to_string(seconds + 30)}, {});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<Usage> before;
    for (const Process& p : waiting) before.push_back(usage(p.pid));
    Usage sleep_before = usage(sleeper.pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double cpu_ns = 0, worst_cpu_ns = 0;
    long switches = 0, worst_switches = 0, worst_rss = 0;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        Usage after = usage(waiting[i].pid);
        double c = after.cpu_ns - before[i].cpu_ns;
        long s = after.switches - before[i].switches;
        cpu_ns += c;
        switches += s;
        worst_cpu_ns = std::max(worst_cpu_ns, c);
        worst_switches = std::max(worst_switches, s);
        worst_rss = std::max(worst_rss, after.rss_kb);
    }
    Usage sleep_after = usage(sleeper.pid);
    const double window_ns = seconds * 1e9;
    std::printf(
        "idle at the menu over %d s, %d doors: per door %.2f wake-ups/s and %.4f%% of a core "
        "(worst); all together %.4f%% of a core\n",
        seconds, doors, static_cast<double>(worst_switches) / seconds,
        100 * worst_cpu_ns / window_ns, 100 * cpu_ns / window_ns);
    std::printf("sleep beside them: %.2f wake-ups/s, %.4f%% of a core\n",
                static_cast<double>(sleep_after.switches - sleep_before.switches) / seconds,
                100 * (sleep_after.cpu_ns - sleep_before.cpu_ns) / window_ns);
    std::printf("resident memory per door: %ld kB at most\n", worst_rss);
    for (Process& p : waiting) stop(p);
    stop(sleeper);
    return std::system(("rm -rf " + bbs).c_str()) == 0 ? 0 : 1;
}
