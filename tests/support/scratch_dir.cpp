/*
 * Gives a test a directory under /tmp that lives as long as the object, with helpers that take
 * names relative to it. Contents go in and out in binary, so bytes such as CR LF are kept as they
 * are. The constructor and most helpers throw on a filesystem error, while the destructor ignores
 * it.
 */
#include "support/scratch_dir.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>

namespace kvl::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    // The pid tells processes apart and the counter the objects within one: tag "a" in process 42
    // gives kvla-42-0, then kvla-42-1 for the next object.
    path_ = fs::path("/tmp") /
            ("kvl" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Pids come round again, so a directory left by an earlier process may hold this name.
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // A test may have taken the directory's own permissions away.
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void ScratchDir::write(std::string_view relative, std::string_view content) const {
    const fs::path p = path_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

void ScratchDir::write(std::string_view relative, const std::vector<std::uint8_t>& bytes) const {
    write(relative, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void ScratchDir::mkdir(std::string_view relative) const {
    fs::create_directories(path_ / relative);
}

std::string ScratchDir::read(std::string_view relative) const {
    // A file that can't be opened reads as empty; exists() tells the two apart.
    std::ifstream in(path_ / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> ScratchDir::read_bytes(std::string_view relative) const {
    const std::string s = read(relative);
    return {s.begin(), s.end()};
}

bool ScratchDir::exists(std::string_view relative) const {
    return fs::exists(path_ / relative);
}

void ScratchDir::make_read_only(std::string_view relative) const {
    // A file marked so can still be deleted, since that takes write permission on its directory.
    fs::permissions(path_ / relative,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

}  // namespace kvl::test
