// A caller on a ,utf8 line whose terminal is a modern one (libvterm as it
// is: ESC[2J clears without moving the cursor) sees the door's screens where
// the sysop sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/tcp_caller.h"

namespace {

using kvl::test::TcpCaller;
using namespace std::chrono_literals;

using kvl::test::kPause;
using kvl::test::kPrompt;

constexpr int kBarRows = 2;

std::vector<std::string> lines_of(const std::string& screen) {
    std::vector<std::string> lines;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ModernTerminal : public kvl::test::DoorFixture {
  protected:
    ModernTerminal() : DoorFixture("mt") {}
    void prepare() override {
        nodefile("write door " + bbs_.door_file() + " --local=0 --port=1 --ansi=1 --time=30");
        caller_.use_utf8();
        const int port = start_listening(door("-N1"), "12:00", ",utf8");
        ASSERT_TRUE(caller_.connect_to(port, 10s, [&] { return door_->running(); }))
            << door_->capture();
        ASSERT_TRUE(caller_.wait_for(kPrompt, 15s)) << caller_.screen();
    }

    TcpCaller caller_{25, 80, /*home_on_clear=*/false};
};

TEST_F(ModernTerminal, APageStartsAtTheTopAsOnTheLocalScreen) {
    caller_.type("B\r");
    ASSERT_TRUE(caller_.wait_for(kPause)) << caller_.screen();
    ASSERT_TRUE(door_->wait_for(kPause)) << door_->capture();
    const std::vector<std::string> caller = lines_of(caller_.screen());
    const std::vector<std::string> local = lines_of(door_->capture());
    // The page is short: every row of it is on both screens, the local one
    // under the status bar.
    ASSERT_GT(local.size(), static_cast<std::size_t>(kBarRows + 10));
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(caller[static_cast<std::size_t>(row)],
                  local[static_cast<std::size_t>(row + kBarRows)])
            << "row " << row << "\n"
            << caller_.screen();
}

}  // namespace
