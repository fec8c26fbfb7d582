// A BBS directory for one end-to-end test: short enough for the door, which
// keeps 79 characters of its directory, and apart from other test processes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace kvl::test {

class ScratchBbs {
  public:
    // Makes /tmp/kvl<tag>-<pid>-<n>; with a node configuration file unless asked not to.
    explicit ScratchBbs(const std::string& tag, bool with_config = true);

    const std::filesystem::path& dir() const { return dir_.path(); }
    std::string door_file() const { return (dir_ / "KVLDOOR.DA1").string(); }
    std::string config_file() const { return (dir_ / "LANTERN.CF1").string(); }

    // The door's environment on this BBS: its home, the clock it starts at
    // ("12:00", or "12:00x100" to run a hundred times faster), then more.
    std::vector<std::string> environment(const std::string& clock = "12:00",
                                         const std::vector<std::string>& more = {}) const;

    // The environment of a door started as a BBS starts one, at 12:00: its
    // line COM1 (none when empty), its console on the terminal device named
    // or none.
    std::vector<std::string> line_environment(const std::string& com1,
                                              const std::string& console = "none") const;

    // What `kvl-nodefile show` prints of the door data file.
    std::string shown_door_record() const;
    // One of its fields, by label; "?" when the label is not there.
    std::string door_record_field(const std::string& label) const;

  private:
    ScratchDir dir_;
};

// Runs kvl-nodefile with the arguments; true when it succeeded.
bool nodefile(const std::string& arguments);

}  // namespace kvl::test
