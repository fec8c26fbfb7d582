// A BBS directory for one end-to-end test: short enough for the door, which
// keeps 79 characters of its directory, and apart from other test processes.
#pragma once

#include <filesystem>
#include <string>

namespace kvl::test {

class ScratchBbs {
  public:
    // Makes /tmp/kvl<tag>-<pid>-<n>; with a node configuration file unless asked not to.
    explicit ScratchBbs(const std::string& tag, bool with_config = true);
    ~ScratchBbs();
    ScratchBbs(const ScratchBbs&) = delete;
    ScratchBbs& operator=(const ScratchBbs&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::string door_file() const { return (dir_ / "KVLDOOR.DA1").string(); }
    std::string config_file() const { return (dir_ / "LANTERN.CF1").string(); }

    // What `kvl-nodefile show` prints of the door data file.
    std::string shown_door_record() const;
    // One of its fields, by label; "?" when the label is not there.
    std::string door_record_field(const std::string& label) const;

  private:
    std::filesystem::path dir_;
};

// Runs kvl-nodefile with the arguments; true when it succeeded.
bool nodefile(const std::string& arguments);

}  // namespace kvl::test
