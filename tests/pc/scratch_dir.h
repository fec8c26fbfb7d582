// A fresh host directory per test, removed at the end.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace kvl::test {

// Makes a directory under the system's temporary path and gives tests paths, files and folders
// inside it; the destructor deletes the tree. The name joins the process id and a counter, so two
// objects alive at once do not share a directory, even in parallel test runs. It cannot be copied,
// since the first copy destroyed would delete the directory under the other.
class ScratchDir {
  public:
    ScratchDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("kvl-dos-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // A process with the same id may have left its tree here; a test must start empty.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        // The error code overloads keep a failed clean-up from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string host(std::string_view relative) const { return (path_ / relative).string(); }

    void write(std::string_view relative, std::string_view content) const {
        // An absolute path here would replace path_ altogether, so callers pass relative ones.
        std::filesystem::path p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream closes at the semicolon, so the content can be read back at once.
        std::ofstream(p, std::ios::binary) << content;
    }
    void mkdir(std::string_view relative) const {
        std::filesystem::create_directories(path_ / relative);
    }
    std::string read(std::string_view relative) const {
        std::ifstream in(path_ / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void make_read_only(std::string_view relative) const {
        std::filesystem::permissions(path_ / relative,
                                     std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
    }

  private:
    std::filesystem::path path_;
};

}  // namespace kvl::test
