// Files for the transfer tests: made with given bytes and times, compared whole.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

namespace kvl::test {

// n bytes from a seeded generator.
std::string random_bytes(std::size_t n, std::uint32_t seed = 7);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& path);
std::uintmax_t file_size_or_zero(const std::filesystem::path& path);
// Whole-second modification times.
void set_mtime(const std::filesystem::path& path, std::time_t when);
std::time_t mtime(const std::filesystem::path& path);

}  // namespace kvl::test
