// What the ,utf8 line costs on the caller's output: an ANSI drawing full of
// box and block characters shown as a display file, to a host that takes
// everything at once, on a plain line and on a ,utf8 line, side by side in
// one run. Prints the time per byte of each and their ratio; under callgrind
// (bench/utf8_output_cost.sh) it dumps one count per line kind.
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "remote_door.h"
#include "term/display_file.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFileSize = 256u << 10;
constexpr int kRounds = 7;

// Coloured runs of box drawing, shades and blocks between ASCII words, as
// the drawings of a BBS's display files have them.
std::string make_drawing(std::size_t size) {
    static const std::uint8_t kGlyphs[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xC4, 0xCD,
                                           0xB3, 0xBA, 0xC9, 0xBB, 0xC8, 0xBC, 0xFE, 0xF9};
    std::mt19937 rng(11);
    std::string f;
    while (f.size() < size) {
        int width = 0;
        while (width < 76) {
            f += "\x1b[" + std::to_string(30 + rng() % 8) + ";1m";
            const int n = 1 + static_cast<int>(rng() % 10);
            const bool glyphs = rng() % 3 != 0;
            for (int i = 0; i < n && width < 76; ++i, ++width)
                f += glyphs ? static_cast<char>(kGlyphs[rng() % 16])
                            : static_cast<char>('a' + rng() % 26);
        }
        f += "\x1b[0m\r\n";
    }
    return f;
}

// Shows the file once on a freshly booted door; host seconds, and the bytes
// the host took.
double show_once(const std::string& name, bool utf8, std::uint64_t* taken, bool count) {
    auto sink = std::make_shared<bench::SinkLine>(pc::line::Options{.utf8 = utf8});
    bench::boot_remote_door(sink);
    kvl::display_file(name, false);  // warms the file cache and the tables
    while (kvl::door_port()->out_count != 0) pc::service();
    sink->taken = 0;
    if (count) CALLGRIND_ZERO_STATS;
    const auto t0 = Clock::now();
    kvl::display_file(name, false);
    while (kvl::door_port()->out_count != 0) pc::service();
    pc::uart::drain_all(0);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (count) CALLGRIND_DUMP_STATS_AT(utf8 ? "utf8 line" : "plain line");
    *taken = sink->taken;
    return s;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char tmpl[] = "/tmp/kvl-utf8-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    const std::string name = dir + "/DRAWING.ANS";
    const std::string content = make_drawing(kFileSize);
    std::ofstream(name, std::ios::binary) << content;

    const bool under_callgrind = RUNNING_ON_VALGRIND;
    const int rounds = under_callgrind ? 1 : kRounds;
    std::vector<double> plain, utf8, ratio;
    std::uint64_t plain_bytes = 0, utf8_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        // Alternating, so a noisy neighbour hits both alike.
        plain.push_back(show_once(name, false, &plain_bytes, under_callgrind));
        utf8.push_back(show_once(name, true, &utf8_bytes, under_callgrind));
        ratio.push_back(utf8.back() / plain.back());
    }
    std::sort(plain.begin(), plain.end());
    std::sort(utf8.begin(), utf8.end());
    std::sort(ratio.begin(), ratio.end());
    const double per_byte = 1e9 / static_cast<double>(content.size());
    std::printf("%zu KB ANSI drawing as a display file, median of %d rounds:\n",
                content.size() >> 10, rounds);
    std::printf("  plain line: %.1f ns per file byte (%llu bytes to the host)\n",
                plain[plain.size() / 2] * per_byte, static_cast<unsigned long long>(plain_bytes));
    std::printf("  utf8 line:  %.1f ns per file byte (%llu bytes to the host)\n",
                utf8[utf8.size() / 2] * per_byte, static_cast<unsigned long long>(utf8_bytes));
    std::printf("  utf8 / plain: %.3f (target at most 1.10)\n", ratio[ratio.size() / 2]);
    const std::string rm = "rm -rf " + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
