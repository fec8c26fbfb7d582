// A 1 MB ANSI display file sent to a caller on a loopback TCP connection:
// its rate, the caller's screen drawn by libvterm against the local screen
// at the end, and the door's memory while it runs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comm/port.h"
#include "comm/uart_driver.h"
#include "console/file_primitives.h"
#include "console/renderer.h"
#include "loopback.h"
#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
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
constexpr int kRows = 25;

// Coloured lines shorter than the screen, as an ANSI drawing would have them.
std::string make_file(std::size_t size) {
    // The fixed seed makes every run send the same drawing.
    std::mt19937 rng(7);
    std::string f;
    // The size is checked only between lines, so the file can pass it by part of a line but never
    // stops inside an escape sequence.
    while (f.size() < size) {
        int parts = 1 + static_cast<int>(rng() % 6);
        // Counts visible columns only, not escape bytes. The limit of 70 stays below the 80
        // columns, so no line wraps and each CR LF moves down exactly one row.
        int width = 0;
        for (int p = 0; p < parts && width < 70; ++p) {
            f += "\x1b[" + std::to_string(30 + rng() % 8) + ";" + std::to_string(40 + rng() % 8) +
                 "m";
            int n = 1 + static_cast<int>(rng() % 12);
            // The offsets 0 to 89 give '!' (33) to 'z' (122): printable, with no space and no
            // escape character.
            for (int i = 0; i < n && width < 70; ++i, ++width)
                f += static_cast<char>('!' + rng() % 90);
        }
        f += "\x1b[0m\r\n";
    }
    return f;
}

long rss_kb() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    // The kernel counts resident memory in pages; with 4096-byte pages, 500 pages come to 2000 KB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char tmpl[] = "/tmp/kvl-display-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    std::string name = dir + "/BIG.ANS";
    std::string content = make_file(1u << 20);
    std::ofstream(name, std::ios::binary) << content;

    int door = -1, caller = -1;
    bench::tcp_pair(&door, &caller);

    VTerm* vt = vterm_new(kRows, 80);
    // With UTF-8 off, libvterm takes each byte as a character of its own.
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    // Guards the libvterm state, which the reader thread writes and the comparison at the end
    // reads.
    std::mutex vt_lock;
    std::atomic<std::uint64_t> received{0};
    // Runs before the door boots, so that the socket is drained from the first byte on.
    std::thread reader([&] {
        std::vector<char> buf(1 << 16);
        for (;;) {
            ssize_t n = ::read(caller, buf.data(), buf.size());
            if (n <= 0) break;
            std::lock_guard<std::mutex> g(vt_lock);
            vterm_input_write(vt, buf.data(), static_cast<std::size_t>(n));
            // Counted after libvterm has taken the bytes, so once the total is reached the
            // caller's screen is complete too.
            received += static_cast<std::uint64_t>(n);
        }
    });

    bench::boot_remote_door(std::make_shared<pc::line::FdLine>(door, door, true));

    // The file ends in CR LF, so the door adds nothing of its own.
    long rss_before = rss_kb();
    auto t0 = Clock::now();
    long rss_peak = rss_before;
    for (int pass = 0; pass < 4; ++pass) {
        kvl::display_file(name, false);
        rss_peak = std::max(rss_peak, rss_kb());
    }
    // display_file may return with output still queued, so the loop below keeps servicing the
    // machine until the reader has counted all four passes. The time therefore includes the
    // delivery and libvterm's parsing.
    std::uint64_t sent = 4 * content.size();
    while (received < sent) pc::service();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf(
        "1 MB ANSI display file to a loopback TCP caller: %.2f MB/s (%llu bytes, four times)\n",
        static_cast<double>(sent) / seconds / 1e6,
        static_cast<unsigned long long>(received.load()));
    std::printf("resident memory: %ld KB before, %ld KB at most while showing it\n", rss_before,
                rss_peak);

    int differing = 0;
    {
        std::lock_guard<std::mutex> g(vt_lock);
        const std::uint8_t* mem = pc::video::text_memory();
        for (int row = 0; row < kRows; ++row)
            for (int col = 0; col < 80; ++col) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
                std::uint32_t want = cell.chars[0] ? cell.chars[0] : ' ';
                // Text memory holds two bytes a cell, the character first: row 1, column 2 is at 2
                // * (80 + 2) = 164. Colours are not compared. A cell libvterm never wrote holds 0
                // and was turned into a space above.
                if (want != mem[2 * (row * 80 + col)]) ++differing;
            }
    }
    std::printf("local screen against the caller's libvterm screen: %d of %d cells differ\n",
                differing, kRows * 80);
    ::shutdown(caller, SHUT_RDWR);
    // The shutdown ends the reader's blocking read; without it this join would hang. The terminal
    // is freed only afterwards, as the reader writes to it.
    reader.join();
    vterm_free(vt);
    std::string rm = "rm -rf " + dir;
    // One differing cell is enough to fail the run, as is a scratch directory that can't be
    // removed.
    return std::system(rm.c_str()) == 0 && differing == 0 ? 0 : 1;
}
