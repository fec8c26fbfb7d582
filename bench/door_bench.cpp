// The real binary on a pty console: time from exec to the first menu frame,
// CPU cost of waiting at the menu, and how soon a typed key shows.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A running child and the console it draws on. seen collects everything read so far, so it must be
// cleared before waiting for a text that has already appeared once.
struct Door {
    pid_t pid = -1;
    int master = -1;
    std::string seen;
};

// Forks the door onto a new 25 by 80 pty. The child makes the slave end its controlling terminal
// and its standard streams, then execs; 127 marks a failed exec. The parent closes its own copy of
// the slave, so a read on the master fails once the door has gone instead of blocking.
Door start(const std::string& bbs) {
    Door d;
    int slave = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (::openpty(&d.master, &slave, nullptr, nullptr, &ws) != 0) std::exit(2);
    d.pid = ::fork();
    if (d.pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::close(d.master);
        ::setenv("TERM", "xterm", 1);
        ::setenv("KVLANTERN", bbs.c_str(), 1);
        ::execl(KVL_HELPDOOR, KVL_HELPDOOR, "-N1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    return d;
}

// Reads the console until the text shows; false after the time-out.
bool wait_for(Door& d, const std::string& text, int timeout_ms) {
    // One deadline for the whole wait, so output that trickles in can't extend it.
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Searching all the collected output finds a text even when two reads split it.
    while (d.seen.find(text) == std::string::npos) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (left <= 0) return false;
        pollfd p{d.master, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the top, where the remaining time
        // decides.
        if (::poll(&p, 1, left) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(d.master, buf, sizeof buf);
        if (n <= 0) return false;
        d.seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or parentheses, so
    // splitting starts after the last one. The first field left is number 3 of the line, which
    // puts number 14 at index 11.
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    std::string field;
    std::vector<std::string> fields;
    while (in >> field) fields.push_back(field);
    // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
    return (std::stod(fields[11]) + std::stod(fields[12])) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Waiting for the child after the signal reaps it, so the repeated starts leave no zombies behind.
void stop(Door& d) {
    ::kill(d.pid, SIGTERM);
    int status;
    ::waitpid(d.pid, &status, 0);
    ::close(d.master);
}

}  // namespace

int main(int argc, char** argv) {
    int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    char tmpl[] = "/tmp/kvl-bench-XXXXXX";
    std::string bbs = ::mkdtemp(tmpl);
    // One colour run, so the console gets it in one piece.
    const std::string prompt = "Enter command you want more help with";

    auto time_start = [&](const std::string& dir, const char* what) {
        std::vector<double> starts;
        for (int i = 0; i < 20; ++i) {
            // The clock starts before the pty is opened and the process forked, so both count
            // towards the start time; stopping the door does not.
            auto t0 = Clock::now();
            Door d = start(dir);
            if (!wait_for(d, prompt, 5000)) {
                std::fprintf(stderr, "the menu did not show\n");
                std::exit(1);
            }
            starts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            stop(d);
        }
        // Sorted, the ends are the best and worst times, and index 10 of the 20 serves as the
        // median.
        std::sort(starts.begin(), starts.end());
        std::printf(
            "exec to first menu frame on the console, %s: median %.2f ms, best %.2f ms, worst %.2f "
            "ms\n",
            what, starts[starts.size() / 2], starts.front(), starts.back());
    };
    time_start(bbs, "no node files");

    // Both node files, the door data file saying local.
    std::string nodes = bbs + "/nodes";
    std::string tool = std::string(KVL_HELPDOOR);
    // The tool is looked for beside the door binary: /a/b/door gives /a/b/kvl-nodefile.
    tool = tool.substr(0, tool.rfind('/') + 1) + "kvl-nodefile";
    std::string make = "mkdir -p " + nodes + " && " + tool + " write config " + nodes +
                       "/LANTERN.CF1 >/dev/null && " + tool + " write door " + nodes +
                       "/KVLDOOR.DA1 --local=1 --ansi=1 >/dev/null";
    // The commands are joined with &&, so the first that fails gives a non-zero status and ends
    // the run.
    if (std::system(make.c_str()) != 0) return 1;
    time_start(nodes, "both node files");

    Door d = start(bbs);
    wait_for(d, prompt, 5000);
    // Read only after the menu has shown, which leaves the start-up cost out.
    double c0 = cpu_seconds(d.pid);
    auto t0 = Clock::now();
    std::string ignore;
    // Waits for a text that is not expected to come, which lets the time run out while the console
    // is still being drained. The share is taken from the measured wall time: 0.05 s of CPU in 10
    // s is 0.5%.
    wait_for(d, "\x01never\x01", idle_seconds * 1000);
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = cpu_seconds(d.pid) - c0;
    std::printf("waiting at the menu: %.3f s CPU in %.1f s = %.2f%% of one core\n", cpu, wall,
                100 * cpu / wall);

    std::vector<double> keys;
    for (int i = 0; i < 10; ++i) {
        // Without this, text from an earlier round could end the wait at once and give a time near
        // zero.
        d.seen.clear();
        auto k0 = Clock::now();
        if (::write(d.master, "d\r", 2) != 2) return 1;
        if (!wait_for(d, "continue abusing", 5000)) return 1;
        keys.push_back(std::chrono::duration<double, std::milli>(Clock::now() - k0).count());
        // The prompt must come from the menu drawn after the next key, not from output already
        // collected.
        d.seen.clear();
        if (::write(d.master, "\r", 1) != 1) return 1;
        if (!wait_for(d, prompt, 5000)) return 1;
        ::usleep(200'000);  // let the door go idle again
    }
    std::sort(keys.begin(), keys.end());
    std::printf(
        "key typed at an idle menu to its page on the console: median %.2f ms, worst %.2f ms\n",
        keys[keys.size() / 2], keys.back());
    stop(d);
    std::string rm = "rm -rf " + bbs;
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
