// A fresh host directory for one test, removed with the object: short, as
// the door keeps 79 characters of its directory, and apart from other test
// processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kvl::test {

class ScratchDir {
  public:
    // Makes /tmp/kvl<tag>-<pid>-<n>.
    explicit ScratchDir(const std::string& tag = "");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The directory as a host path, as KVLANTERN or a drive mapping names it.
    std::string str() const { return path_.string(); }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }
    std::string host(std::string_view relative) const { return (path_ / relative).string(); }

    // Writes the file whole, making the folders on its way.
    void write(std::string_view relative, std::string_view content) const;
    void write(std::string_view relative, const std::vector<std::uint8_t>& bytes) const;
    void mkdir(std::string_view relative) const;
    std::string read(std::string_view relative) const;
    std::vector<std::uint8_t> read_bytes(std::string_view relative) const;
    bool exists(std::string_view relative) const;
    // No write permission for anyone.
    void make_read_only(std::string_view relative) const;

  private:
    std::filesystem::path path_;
};

}  // namespace kvl::test
