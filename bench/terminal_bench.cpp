// The sysop's terminal under load and at rest, on a pty drained by a reader:
// frames per second while text floods in (at most 60 wanted), the cost of a
// frame, and the CPU an idle door waiting for a key takes (next to none wanted).
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/presenter.h"
#include "pc/speaker.h"
#include "pc/terminal.h"
#include "pc/video.h"

namespace {

using Clock = std::chrono::steady_clock;

// Plays the terminal's far end. The door opens the slave by name while a thread empties the
// master; with nobody reading, the pty would fill up and hold back the door's writes. Keeping a
// slave descriptor open here as well means the master does not see a hang-up before the door opens
// its own or after it closes it.
struct Pty {
    int master = -1, slave = -1;
    char name[128] = {};
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> bytes{0};
    std::thread reader;
    Pty() {
        winsize ws{};
        // The same 80 by 25 that frame_cost fills.
        ws.ws_row = 25;
        ws.ws_col = 80;
        ::openpty(&master, &slave, name, nullptr, &ws);
        reader = std::thread([this] {
            char buf[65536];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                // The 20 ms limit lets the thread notice the stop flag even when no output comes.
                if (::poll(&p, 1, 20) <= 0) continue;
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) bytes += static_cast<std::size_t>(n);
            }
        });
    }
    ~Pty() {
        // The flag must be set before the join, as nothing else ends the reader's loop.
        stop = true;
        reader.join();
        ::close(slave);
        ::close(master);
    }
};

// The load tests run on a virtual clock that starts at 08:00, and only idle_cpu asks for the real
// one. The parsed setting is used without a check, so both strings must be ones that parse_setting
// accepts.
void boot(bool real_clock) {
    pc::reset();
    pc::clock::Setting clock = *pc::clock::parse_setting(real_clock ? "real" : "08:00");
    if (!real_clock) clock.mode = pc::clock::Mode::virtual_;
    pc::clock::init(clock);
    pc::video::init(pc::video::Adapter::vga);
    pc::keyboard::init();
    pc::speaker::init();
    pc::crt::init();
}

// User and system time of the whole process, so the pty's reader thread is included.
double cpu_seconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Writes lines for two seconds of host time with a service point after each, which is where the
// terminal gets its chance to draw. Characters written and frames drawn are counted apart, since
// many lines may pass between two frames.
void flood(const char* type) {
    Pty pty;
    boot(false);
    if (!pc::terminal::open(pty.name, type)) {
        std::printf("flood %-16s: cannot open\n", type);
        return;
    }
    std::string line = "\x1b-coloured help text scrolling past as fast as the door can write it..";
    // A baseline taken after opening, so that frames drawn before the flood are left out.
    std::uint64_t frames0 = pc::terminal::frames_drawn();
    std::size_t chars = 0;
    auto start = Clock::now();
    double seconds = 0;
    int n = 0;
    while (seconds < 2.0) {
        // Runs through 1 to 15 and back to 1, so the attribute is never 0, black on black.
        pc::crt::set_attribute(static_cast<std::uint8_t>(1 + n++ % 15));
        pc::crt::write_line(line);
        // The 2 stands for the line end.
        chars += line.size() + 2;
        pc::service(false);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::uint64_t frames = pc::terminal::frames_drawn() - frames0;
    pc::terminal::close();
    std::printf("flood %-16s: %8.0f chars/s written, %5.1f frames/s drawn, %8.0f bytes/s sent\n",
                type, chars / seconds, frames / seconds, pty.bytes / seconds);
}

// Calls the presenter directly instead of going through service points, so each round is one draw
// call. The first pass changes one cell a round and the second all 2000; the last part times the
// test for changes alone.
void frame_cost() {
    Pty pty;
    boot(false);
    if (!pc::terminal::open(pty.name, "xterm-256color")) return;
    std::uint8_t* mem = pc::video::text_memory();
    for (int full = 0; full < 2; ++full) {
        int rounds = full ? 300 : 3000;
        auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            if (full) {
                for (int c = 0; c < 80 * 25; ++c) {
                    // Each cell is a character byte followed by an attribute byte. Adding the
                    // round number shifts both, so every cell differs from the round before: cell
                    // 0 goes from A with attribute 1 to B with attribute 2. Attributes stay within
                    // 1 to 127, which leaves the top bit clear.
                    mem[2 * c] = static_cast<std::uint8_t>('A' + (c + i) % 26);
                    mem[2 * c + 1] = static_cast<std::uint8_t>(1 + (c + i) % 127);
                }
            } else {
                // Walks over the 2000 cells. On the second visit the letter differs too: cell 0
                // gets a in round 0 and y in round 2000, as 2000 % 26 is 24.
                mem[2 * (i % 2000)] = static_cast<std::uint8_t>('a' + i % 26);
            }
            pc::presenter::draw();
        }
        double us =
            std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
        std::printf("frame %-16s: %8.1f us per frame\n", full ? "whole screen" : "one cell", us);
    }
    auto start = Clock::now();
    int rounds = 100000;
    int changed = 0;
    // Nothing has touched the screen since the last draw. The results are summed and printed, so
    // that the calls cannot be optimised away.
    for (int i = 0; i < rounds; ++i) changed += pc::presenter::changed();
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
    std::printf("frame %-16s: %8.1f ns per test (%d)\n", "change test", ns, changed);
    pc::terminal::close();
}

// Service points per second of a busy door, without and with the terminal
// to pump: what reading keys and pacing frames cost the door's own work.
void busy_cost() {
    Pty pty;
    for (int open = 0; open < 2; ++open) {
        boot(false);
        if (open && !pc::terminal::open(pty.name, "xterm-256color")) return;
        constexpr int kPoints = 20'000'000;
        auto start = Clock::now();
        for (int i = 0; i < kPoints; ++i) pc::service(false);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("busy  %-16s: %8.1f M service points/s\n", open ? "terminal open" : "headless",
                    kPoints / seconds / 1e6);
        pc::terminal::close();
    }
}

// Needs the real clock, since it sets CPU time against elapsed time.
void idle_cpu() {
    Pty pty;
    boot(true);
    if (!pc::terminal::open(pty.name, "xterm-256color")) return;
    double cpu0 = cpu_seconds();
    auto start = Clock::now();
    std::uint16_t word = 0;
    // Nobody types on this pty, so no key arrives. Any resting has to happen inside peek; if it
    // came straight back each time, this loop would take a whole core.
    while (Clock::now() - start < std::chrono::seconds(3))
        pc::keyboard::peek(&word);  // the key wait
    // Measured rather than taken as 3 seconds, because the last peek may run past the limit.
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = cpu_seconds() - cpu0;
    pc::terminal::close();
    std::printf("idle  %-16s: %5.2f %% of a CPU while the door waits for a key\n", "key wait",
                100.0 * cpu / wall);
}

}  // namespace

// Each test makes its own pty and boots its own machine, so they do not depend on this order.
int main() {
    flood("xterm-256color");
    flood("xterm");
    frame_cost();
    busy_cost();
    idle_cpu();
    return 0;
}
