// Broken node files on the real door: a record cut short ends it with 100,
// and one line on the sysop's console and on standard error says which file
// and what was wrong with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "support/door_fixture.h"
#include "support/tmux_session.h"
#include "support/transfer_files.h"

namespace {

namespace fs = std::filesystem;
using kvl::test::TmuxSession;
using namespace std::chrono_literals;

constexpr int kExitShortFile = 100;

struct TruncatedCase {
    const char* file;    // in the BBS directory
    std::size_t record;  // its record size
    std::size_t length;  // cut to this
    bool stderr_to_file;
};

void PrintTo(const TruncatedCase& c, std::ostream* os) {
    *os << c.file << " of " << c.length << " bytes";
}

class TruncatedNodeFile : public kvl::test::DoorFixture,
                          public ::testing::WithParamInterface<TruncatedCase> {
  protected:
    TruncatedNodeFile() : DoorFixture("tr") {}
};

// The pane's rows as one text, so that a line wrapped at 80 columns reads whole.
std::string joined_rows(const TmuxSession& door) {
    std::string all;
    for (std::string row : door.capture_rows()) {
        row.resize(80, ' ');
        all += row;
    }
    return all;
}

TEST_P(TruncatedNodeFile, EndsWith100AndSaysWhichFileAndWhy) {
    const TruncatedCase& c = GetParam();
    nodefile("write door " + bbs_.door_file() + " --local=1");
    const fs::path file = bbs_.dir() / c.file;
    ASSERT_EQ(fs::file_size(file), c.record);
    fs::resize_file(file, c.length);

    const fs::path errors = bbs_.dir() / "errors";
    std::string command = door("-N1");
    if (c.stderr_to_file) command += " 2>" + errors.string();
    door_ = std::make_unique<TmuxSession>(command, bbs_.environment("real"));
    EXPECT_EQ(door_->wait_exit(15s), kExitShortFile) << door_->capture();

    const std::string line = "Error reading " + bbs_.dir().string() + "\\" + c.file +
                             ": the file holds " + std::to_string(c.length) +
                             (c.length == 1 ? " byte" : " bytes") + ", less than one record of " +
                             std::to_string(c.record) + " bytes.";
    EXPECT_NE(joined_rows(*door_).find(line), std::string::npos) << door_->capture();
    if (c.stderr_to_file) {
        EXPECT_EQ(kvl::test::read_bytes(errors), line + "\n");
    }
    EXPECT_EQ(fs::file_size(file), c.length) << "the file was changed";
}

INSTANTIATE_TEST_SUITE_P(Lengths, TruncatedNodeFile,
                         ::testing::Values(TruncatedCase{"KVLDOOR.DA1", 1704, 0, true},
                                           TruncatedCase{"KVLDOOR.DA1", 1704, 1, true},
                                           TruncatedCase{"KVLDOOR.DA1", 1704, 1703, true},
                                           TruncatedCase{"LANTERN.CF1", 15211, 15210, true},
                                           // Standard error on the sysop's terminal too: the line
                                           // follows the console's last screen.
                                           TruncatedCase{"LANTERN.CF1", 15211, 1, false}),
                         [](const auto& info) {
                             return std::string(info.param.file[0] == 'K' ? "DoorData" : "Config") +
                                    std::to_string(info.param.length) +
                                    (info.param.stderr_to_file ? "" : "OnTerminal");
                         });

}  // namespace
