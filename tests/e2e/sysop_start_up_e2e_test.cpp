// What the sysop's log holds when a node file cannot be used, for a door
// started headless: the line that says which file broke and why, once, and
// nothing of it on a caller's line that is also the door's standard error.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/headless_door.h"
#include "support/scratch_bbs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvl::test::ChildProcess;
using kvl::test::HeadlessDoor;
using kvl::test::read_until;
using kvl::test::ScratchBbs;

constexpr int kExitShortFile = 100;

// A BBS whose door data file holds 100 bytes of its record.
class ShortDoorFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvl::test::nodefile("write door " + bbs_.door_file() + " --local=0"));
        fs::resize_file(bbs_.door_file(), 100);
    }
    std::string said() const {
        return "Error reading " + bbs_.dir().string() +
               "\\KVLDOOR.DA1: the file holds 100 bytes, less than one record of 1704 bytes.\n";
    }
    ScratchBbs bbs_{"ss"};
};

TEST_F(ShortDoorFile, TheLogOfAHeadlessDoorSaysItOnce) {
    HeadlessDoor door(bbs_, {"-N1"}, "");
    EXPECT_EQ(door.process().wait_exit(), kExitShortFile);
    EXPECT_EQ(door.log_until("the log's end", 1s), said());
}

// Started as inetd does: the connection is standard input, output and error.
TEST_F(ShortDoorFile, NothingOfItReachesTheCallersLine) {
    int line[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    ChildProcess door;
    door.start({KVL_HELPDOOR, "-N1"}, bbs_.line_environment("stdio"),
               {{0, line[1]}, {1, line[1]}, {2, line[1]}});
    ::close(line[1]);
    EXPECT_EQ(door.wait_exit(), kExitShortFile);
    EXPECT_EQ(read_until(line[0], "\n", 1s), "");
    ::close(line[0]);
}

// A node configuration file the door cannot open for reading and writing
// leaves the door in local mode; the notice of the unused line says why.
TEST(ReadOnlyNodeFile, TheUnusedLineNoticeSaysWhyItDidNotOpen) {
    ScratchBbs bbs("ro");
    ASSERT_TRUE(kvl::test::nodefile("write door " + bbs.door_file() + " --local=0"));
    fs::permissions(bbs.config_file(),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    HeadlessDoor door(bbs, {"-N1"});
    EXPECT_EQ(door.log_until("\n"),
              "helpdoor: local mode, KVL_COM1 (fd:3) not used: " + bbs.dir().string() +
                  "\\LANTERN.CF1 could not be opened: access denied\n");
    ::kill(door.process().pid(), SIGTERM);
    EXPECT_EQ(door.process().wait_exit(), 128 + SIGTERM);
}

}  // namespace
