// A caller on a TCP line: what it receives, byte for byte, and its screen
// against the sysop's mirror of it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "help/help_door.h"
#include "support/door_fixture.h"
#include "support/door_texts.h"
#include "support/tcp_caller.h"
#include "support/test_machine.h"
#include "support/tmux_session.h"
#include "term/colour_output.h"

namespace {

using kvl::test::TcpCaller;
using kvl::test::TmuxSession;
using namespace std::chrono_literals;

using kvl::test::kPrompt;
constexpr int kWindowRows = 23;  // the local screen below the status bar

// What the door sends for the menu and a page, with ANSI on and the standard colours.
void boot_with_default_colours() {
    kvl::test::boot_machine();
    kvl::init_terminal_io();
    kvl::set_default_colours();
}
std::string expected_menu() {
    boot_with_default_colours();
    return kvl::menu_caller_bytes();
}
std::string expected_page(const std::string& key) {
    boot_with_default_colours();
    return kvl::help_page_caller_bytes(key);
}

class RemoteCaller : public kvl::test::DoorFixture {
  protected:
    RemoteCaller() : DoorFixture("rc") {}
    void prepare() override {
        nodefile("write door " + bbs_.door_file() +
                 " --user-name=Remote --local=0 --port=1 --ansi=1 --time=30");
        const int port = start_listening(door("-N1"));
        ASSERT_TRUE(caller_.connect_to(port, 10s, [&] { return door_->running(); }))
            << door_->capture();
    }
    // The local screen's window below the status bar.
    std::string local_window() const {
        std::vector<std::string> rows = door_->capture_rows();
        std::string out;
        for (std::size_t r = 2; r < 2 + kWindowRows; ++r)
            out += (r < rows.size() ? rows[r] : "") + '\n';
        return out;
    }

    TcpCaller caller_{kWindowRows, 80};
};

TEST_F(RemoteCaller, GetsMenuAndPagesByteForByteAndSeesWhatTheSysopSees) {
    const std::string menu = expected_menu();
    ASSERT_TRUE(caller_.wait_bytes(menu.size()))
        << caller_.received().size() << " of " << menu.size() << "\n"
        << door_->capture();
    EXPECT_EQ(caller_.received(), menu);
    ASSERT_TRUE(door_->wait_for(kPrompt)) << door_->capture();
    EXPECT_EQ(caller_.screen(), local_window());

    for (const std::string key : {"D", "WHO", "E"}) {
        caller_.clear_received();
        caller_.type(key + "\r");
        // The echo of the command and the line end, then the page up to its prompt.
        std::string page = expected_page(key);
        std::string up_to_prompt = page.substr(0, page.rfind("\r\n"));
        ASSERT_TRUE(caller_.wait_bytes(key.size() + 2 + up_to_prompt.size())) << key;
        EXPECT_EQ(caller_.received().substr(0, key.size() + 2), key + "\r\n");
        EXPECT_EQ(caller_.received().substr(key.size() + 2, up_to_prompt.size()), up_to_prompt)
            << key;
        ASSERT_TRUE(door_->wait_for("continue abusing")) << door_->capture();
        EXPECT_EQ(caller_.screen(), local_window()) << key;
        caller_.clear_received();
        caller_.type("\r");
        ASSERT_TRUE(caller_.wait_bytes(2 + menu.size())) << key;
        EXPECT_EQ(caller_.received(), "\r\n" + menu) << key;
    }
    caller_.type("\r");
    EXPECT_TRUE(caller_.wait_for(" returning to bbs .."));
    EXPECT_EQ(door_->wait_exit(), 0) << door_->capture();
}

TEST_F(RemoteCaller, HangingUpEndsTheDoorWithNoCarrier) {
    ASSERT_TRUE(caller_.wait_for(kPrompt)) << caller_.screen();
    caller_.hang_up();
    EXPECT_EQ(door_->wait_exit(), 99) << door_->capture();
    std::string local = door_->capture();
    EXPECT_NE(local.find("No carrier or carrier lost..."), std::string::npos) << local;
    EXPECT_NE(local.find("Error code: 99"), std::string::npos) << local;
}

}  // namespace
