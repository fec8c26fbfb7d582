// Names that try to climb out of a mapped drive, on the real door: ".." at
// the root of drive C stays at its root, in the display-file path of the
// node configuration, in a name the sysop types for Alt-T, and in the mask
// of a file sent with Alt-Z.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/tcp_caller.h"
#include "support/tmux_session.h"
#include "support/transfer_files.h"

namespace {

namespace fs = std::filesystem;
using kvl::test::TmuxSession;
using namespace std::chrono_literals;

using kvl::test::kPrompt;

class DriveRoot : public kvl::test::DoorFixture {
  protected:
    DriveRoot() : DoorFixture("dr", false) {}
    void prepare() override {
        // The same files inside the drive's folder and beside it, outside.
        for (const char* where : {"secret", "drive/secret"}) {
            const bool inside = where[0] == 'd';
            const fs::path d = bbs_.dir() / where;
            fs::create_directories(d);
            const std::string side = inside ? "INSIDE" : "OUTSIDE";
            std::ofstream(d / "chatstar.asc", std::ios::binary) << side << " BANNER\r\n";
            std::ofstream(d / "NOTE.TXT", std::ios::binary) << side << " NOTE\r\n";
            std::ofstream(d / "SEND.TXT", std::ios::binary) << side << " FILE\n";
        }
        nodefile("write config " + bbs_.config_file() + " --display-path='C:\\\\..\\\\secret\\\\'");
    }

    // On the real clock, with drive C in the BBS's folder "drive".
    std::vector<std::string> environment(const std::string& com1 = "") const {
        std::vector<std::string> more{"KVL_DRIVE_C=" + (bbs_.dir() / "drive").string()};
        if (!com1.empty()) more.push_back("KVL_COM1=" + com1);
        return bbs_.environment("real", more);
    }
    // The prompt takes keys one at a time; tmux may send faster than that.
    static void type_slowly(TmuxSession& s, const std::string& text) {
        for (std::size_t i = 0; i < text.size(); i += 8) {
            s.send_text(text.substr(i, 8));
            std::this_thread::sleep_for(30ms);
        }
    }
};

TEST_F(DriveRoot, DisplayPathAndTypedNameStayOnTheDrive) {
    nodefile("write door " + bbs_.door_file() + " --local=1");
    TmuxSession s(door("-N1"), environment());
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();

    // The chat banner comes from the display-file path.
    s.send_keys("M-c");
    ASSERT_TRUE(s.wait_for("INSIDE BANNER", 5s)) << s.capture();
    s.send_keys("Escape");
    std::this_thread::sleep_for(300ms);

    s.send_keys("M-t");
    ASSERT_TRUE(s.wait_for("Enter path & name on file to type or ESC to quit")) << s.capture();
    type_slowly(s, "C:\\..\\..\\secret\\NOTE.TXT");
    s.send_keys("Enter");
    ASSERT_TRUE(s.wait_for("INSIDE NOTE", 5s)) << s.capture();
    EXPECT_EQ(s.capture().find("OUTSIDE"), std::string::npos) << s.capture();
    s.send_keys("Enter");
    EXPECT_EQ(s.wait_exit(), 0) << s.capture();
}

TEST_F(DriveRoot, SendMaskStaysOnTheDrive) {
    if (!fs::exists("/usr/bin/rz") || !fs::exists("/usr/bin/socat"))
        GTEST_SKIP() << "needs rz and socat";
    nodefile("write door " + bbs_.door_file() + " --local=0 --port=1 --ansi=1 --time=30");
    const int port = kvl::test::free_tcp_port();
    TmuxSession s(door("-N1"), environment("listen:127.0.0.1:" + std::to_string(port)));
    // The caller's terminal is rz, on the line through socat.
    const fs::path received = bbs_.dir() / "received";
    fs::create_directories(received);
    kvl::test::ChildProcess caller;
    caller.start({"/bin/sh", "-c",
                  "cd " + received.string() + " && exec /usr/bin/socat TCP:127.0.0.1:" +
                      std::to_string(port) + ",retry=100,interval=0.1 EXEC:'/usr/bin/rz -q'"},
                 {}, {});
    ASSERT_TRUE(s.wait_for(kPrompt, 15s)) << s.capture();

    s.send_keys("M-z");
    ASSERT_TRUE(s.wait_for("Enter path & name on file to send or ESC to quit")) << s.capture();
    type_slowly(s, "C:\\..\\secret\\S*.TXT");
    s.send_keys("Enter");
    EXPECT_EQ(caller.wait_exit(30s), 0) << s.capture();
    std::string got;
    for (const auto& e : fs::directory_iterator(received)) got += kvl::test::read_bytes(e.path());
    EXPECT_EQ(got, "INSIDE FILE\n");
}

}  // namespace
