// The receiving side of the transfer tests against a sender known to work:
// lrzsz's sz through the same caller, relay and faults the door's transfers
// meet, so that a failing door test points at the door.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/transfer_files.h"
#include "support/zmodem_caller.h"

namespace {

using namespace std::chrono_literals;
using kvl::test::ChildProcess;
using kvl::test::LineFaults;
using kvl::test::ScratchDir;
using kvl::test::ZmodemCaller;

class TransferHarness : public ::testing::Test {
  protected:
    // sz sending path to the caller's rz; rz's exit code.
    int send_with_sz(const std::string& path, LineFaults faults = {}) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ChildProcess sz;
        sz.start({"/bin/sh", "-c", "exec sz \"$0\"", path}, {}, {{0, pair[0]}, {1, pair[0]}});
        ::close(pair[0]);
        caller_.adopt(pair[1]);
        caller_.start_rz(received_.path().string(), {}, faults);
        int code = caller_.wait_rz(60s);
        EXPECT_EQ(sz.wait_exit(30s), 0) << caller_.rz_log();
        return code;
    }
    ScratchDir sent_{"hs"}, received_{"hr"};
    ZmodemCaller caller_;
};

TEST_F(TransferHarness, RzGetsWhatSzSendsWithItsTime) {
    const std::string bytes = kvl::test::random_bytes(300000);
    kvl::test::write_bytes(sent_ / "data.bin", bytes);
    kvl::test::set_mtime(sent_ / "data.bin", 788918400);
    EXPECT_EQ(send_with_sz((sent_ / "data.bin").string()), 0) << caller_.rz_log();
    EXPECT_EQ(caller_.before_transfer(), "rz\r");
    EXPECT_TRUE(kvl::test::read_bytes(received_ / "data.bin") == bytes);
    EXPECT_EQ(kvl::test::mtime(received_ / "data.bin"), 788918400);
}

TEST_F(TransferHarness, AFaultyLineStillDeliversTheFileWhole) {
    const std::string bytes = kvl::test::random_bytes(1 << 20, 3);
    kvl::test::write_bytes(sent_ / "noisy.bin", bytes);
    LineFaults faults{.start = 4096, .every = 60000, .stop = 900000};
    EXPECT_EQ(send_with_sz((sent_ / "noisy.bin").string(), faults), 0) << caller_.rz_log();
    EXPECT_GT(caller_.faults_made(), 5u);
    EXPECT_TRUE(kvl::test::read_bytes(received_ / "noisy.bin") == bytes);
}

}  // namespace
