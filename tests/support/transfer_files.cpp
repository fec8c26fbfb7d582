/*
 * Makes test data that is the same on each run, and moves whole files and their times to and from
 * disk. The size and time readers turn a failed lookup into 0, so a test can poll for a file that
 * does not exist yet.
 */
#include "support/transfer_files.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <iterator>

namespace kvl::test {

namespace fs = std::filesystem;

std::string random_bytes(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 23 to 30, since the low bits of such a generator repeat quickly. Seed 7 gives
        // x = 3429651764, which shifted is 408, and the cast keeps 0x98.
        s[i] = static_cast<char>(x >> 23);
    }
    return s;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uintmax_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

void set_mtime(const fs::path& path, std::time_t when) {
    utimbuf t{when, when};
    ::utime(path.c_str(), &t);
}

std::time_t mtime(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mtime;
}

}  // namespace kvl::test
