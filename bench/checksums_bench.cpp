// Checksums over a transfer-sized block, and a display file read through
// the shared text file a character at a time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comm/checksums.h"
#include "console/file_primitives.h"

namespace {

// Times the byte-wise CRC-16 and CRC-32 updates over an 8 KB block, and character-by-character
// reading of a text file. Both CRC loops take their input from block, filled outside the timed
// loop. The byte pattern is fixed: index 0 gives 7, 1 gives 138, and 2 gives 269, cut to 13. As
// 131 is odd, the pattern repeats only after 256 bytes.
std::vector<std::uint8_t> block(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return b;
}

void Crc16(benchmark::State& state) {
    auto b = block(8192);
    for (auto _ : state) {
        std::uint16_t crc = 0;
        for (std::uint8_t c : b) crc = kvl::crc16_update(c, crc);
        // Using the result keeps the compiler from dropping the loop that computed it.
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8192);
}
BENCHMARK(Crc16);

void Crc32(benchmark::State& state) {
    auto b = block(8192);
    for (auto _ : state) {
        std::uint32_t crc = 0xFFFFFFFFu;
        for (std::uint8_t c : b) crc = kvl::crc32_update(c, crc);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8192);
}
BENCHMARK(Crc32);

void TextFileRead(benchmark::State& state) {
    std::string path = "/tmp/kvl-bench-" + std::to_string(::getpid()) + ".ans";
    std::string line(78, 'x');
    std::string content;
    // 78 letters and CR LF make 80 bytes a line, 80,000 in all.
    for (int i = 0; i < 1000; ++i) content += line + "\r\n";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        kvl::SharedTextFile f;
        kvl::assign_shared_text(f, path, true, true);
        kvl::text_reset(f);
        std::size_t n = 0;
        while (!kvl::text_eof(f)) {
            // Adds character codes, not a count; the sum only gives each read a use.
            n += kvl::text_read_char(f);
            // The line end is consumed here, so it never reaches the sum.
            if (kvl::text_eoln(f)) kvl::text_read_line_end(f);
        }
        kvl::text_close(f);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
    std::remove(path.c_str());
}
BENCHMARK(TextFileRead);

}  // namespace

BENCHMARK_MAIN();
