// The real door on a serial line as a BBS set it up: what the door leaves of
// the device's settings while the caller is on.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/pty_pair.h"
#include "support/scratch_bbs.h"

namespace {

using namespace std::chrono_literals;

const std::string kMenuEnd = "Exit\x1b[0;34m):\x1b[0;37m ";
const std::string kLeaving = "\r\n returning to bbs ..\r\n";

struct DeviceSpeed {
    const char* name;
    speed_t speed;
};

void PrintTo(const DeviceSpeed& c, std::ostream* os) {
    *os << c.name;
}

class SerialDeviceSpeed : public ::testing::TestWithParam<DeviceSpeed> {
  protected:
    kvl::test::ScratchBbs bbs_{"sp"};
    kvl::test::ChildProcess door_;
    kvl::test::PtyPair tty_;  // the slave is the BBS's serial device
};

TEST_P(SerialDeviceSpeed, StaysAsTheBbsSetItWhileTheCallerIsOn) {
    ASSERT_TRUE(tty_.ok());
    ASSERT_TRUE(kvl::test::nodefile("write door " + bbs_.door_file() +
                                    " --local=0 --port=1 --ansi=1 --time=30"));
    kvl::test::make_raw(tty_.slave(), GetParam().speed);
    std::vector<std::string> env = bbs_.line_environment("tty:" + tty_.slave_name());
    door_.start({KVL_HELPDOOR, "-N1"}, env, {});
    const std::string menu = kvl::test::read_until(tty_.master(), kMenuEnd, 15s);
    ASSERT_NE(menu.find(kMenuEnd), std::string::npos) << menu.size() << " bytes";

    struct termios t {};
    ASSERT_EQ(::tcgetattr(tty_.slave(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), GetParam().speed);
    EXPECT_EQ(::cfgetispeed(&t), GetParam().speed);

    ASSERT_EQ(::write(tty_.master(), "\r", 1), 1);
    EXPECT_NE(kvl::test::read_until(tty_.master(), kLeaving, 10s).find(kLeaving),
              std::string::npos);
    EXPECT_EQ(door_.wait_exit(), 0);
}

// The UART's divisor reaches 115,200 bit/s at most; faster devices are common.
const DeviceSpeed kSpeeds[] = {
    {"Rate38400", B38400},   {"Rate115200", B115200}, {"Rate230400", B230400},
    {"Rate460800", B460800}, {"Rate921600", B921600},
};

INSTANTIATE_TEST_SUITE_P(Rates, SerialDeviceSpeed, ::testing::ValuesIn(kSpeeds),
                         [](const auto& info) { return std::string(info.param.name); });

// A second door given the same pty link, as a second node set up like the
// first: the link stays the first door's, as a TCP port in use does.
TEST(PtyLinkInUse, ASecondDoorIsRefusedAndTheFirstKeepsItsCaller) {
    kvl::test::ScratchBbs bbs("pu");
    ASSERT_TRUE(kvl::test::nodefile("write door " + bbs.door_file() +
                                    " --local=0 --port=1 --ansi=1 --time=30"));
    const std::string link = (bbs.dir() / "com1").string();
    const std::vector<std::string> env = bbs.line_environment("pty:" + link);
    kvl::test::ChildProcess first, second;
    first.start({KVL_HELPDOOR, "-N1"}, env, {});
    for (int i = 0; i < 200 && !std::filesystem::is_symlink(link); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(std::filesystem::is_symlink(link));

    second.start({KVL_HELPDOOR, "-N1"}, env, {});
    EXPECT_EQ(second.wait_exit(), 78);

    const int caller = kvl::test::open_pty_link(link, 10s);
    ASSERT_GE(caller, 0);
    const std::string menu = kvl::test::read_until(caller, kMenuEnd, 15s);
    EXPECT_NE(menu.find(kMenuEnd), std::string::npos) << menu.size() << " bytes";
    ASSERT_EQ(::write(caller, "\r", 1), 1);
    EXPECT_NE(kvl::test::read_until(caller, kLeaving, 10s).find(kLeaving), std::string::npos);
    EXPECT_EQ(first.wait_exit(), 0);
    ::close(caller);
}

}  // namespace
