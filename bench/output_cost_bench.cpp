// Instructions per byte on the caller output path: send_byte and
// port_put_block through the UART driver and the UART model to a line whose
// host takes everything at once, write_line and a display file with the local
// screen's mirror. Run under callgrind (bench/output_cost.sh) for instruction
// counts, one dump per path; alone it prints the time per byte.
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "remote_door.h"
#include "term/display_file.h"

namespace {

constexpr std::uint32_t kBytes = 1u << 20;
constexpr std::uint32_t kWarmUp = 16u << 10;
constexpr std::uint16_t kBlock = 512;

void drain() {
    while (kvl::door_port()->out_count != 0) pc::service();
}

// The letters come from a table rather than a division per byte, which
// would count as the path's own cost.
void by_send_byte(std::uint32_t bytes) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr std::uint32_t kRun = sizeof kLetters - 1;
    for (std::uint32_t sent = 0; sent < bytes;) {
        const std::uint32_t run = std::min(kRun, bytes - sent);
        for (const char* c = kLetters; c != kLetters + run; ++c)
            kvl::send_byte(static_cast<std::uint8_t>(*c));
        sent += run;
    }
    drain();
}

void by_put_block(std::uint32_t bytes) {
    std::vector<std::uint8_t> block(kBlock);
    for (std::uint16_t i = 0; i < kBlock; ++i) block[i] = static_cast<std::uint8_t>('a' + i % 26);
    kvl::PortHandle h = kvl::door_port();
    for (std::uint32_t sent = 0; sent < bytes; sent += kBlock) {
        while (kvl::port_output_free(h) < kBlock) pc::service();
        std::uint16_t written = 0;
        kvl::port_put_block(h, block.data(), kBlock, written);
    }
    drain();
}

// Coloured help-page lines through write_line, the local screen's mirror included.
void by_write_line(std::uint32_t bytes) {
    const kvl::String line =
        " |53D    |51- |54Download file(s): the BBS prints your ratio and the files you may take.";
    const std::uint32_t per_line =
        static_cast<std::uint32_t>(kvl::convert_colour_codes(line).size() + 2);
    for (std::uint32_t sent = 0; sent < bytes; sent += per_line) kvl::write_line(line);
    drain();
}

// A scratch directory for the display files, removed at the end.
struct ScratchDir {
    std::string path;
    ScratchDir() {
        char tmpl[] = "/tmp/kvl-cost-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made) std::abort();
        path = made;
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
};

// Help-page lines in colour from a display file, typed as the sysop's
// type-a-file key does: the file read through DOS, each byte sent and drawn.
// Writing the file is left out of the counts.
void by_display_file(std::uint32_t bytes) {
    static const ScratchDir dir;
    const std::string name = dir.path + "/BIG.ANS";
    CALLGRIND_TOGGLE_COLLECT;
    {
        const std::string line =
            "\x1b[1;33mD\x1b[0;36m    - \x1b[1;37mDownload file(s): the BBS prints "
            "your ratio.\x1b[0m\r\n";
        std::string content;
        while (content.size() + line.size() <= bytes) content += line;
        content.append(line, 0, bytes - content.size());
        std::ofstream(name, std::ios::binary) << content;
    }
    CALLGRIND_TOGGLE_COLLECT;
    kvl::display_file(name, false);
    drain();
}

// One path, measured: instructions counted under callgrind, and timed.
void measure(const char* name, void (*path)(std::uint32_t)) {
    auto sink = std::make_shared<bench::SinkLine>();
    bench::boot_remote_door(sink);
    path(kWarmUp);
    CALLGRIND_ZERO_STATS;
    auto t0 = std::chrono::steady_clock::now();
    path(kBytes);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    CALLGRIND_DUMP_STATS_AT(name);
    std::printf("%s: %u bytes, %.1f ns per byte, %llu bytes reached the host\n", name, kBytes,
                s * 1e9 / kBytes, static_cast<unsigned long long>(sink->taken));
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    measure("send_byte", by_send_byte);
    measure("port_put_block", by_put_block);
    measure("write_line", by_write_line);
    measure("display_file", by_display_file);
    return 0;
}
