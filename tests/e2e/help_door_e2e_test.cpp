// The real binary in a terminal: the call watch and the requested topic, as
// the sysop sees them in local mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/door_fixture.h"
#include "support/door_texts.h"

namespace {

using kvl::test::TmuxSession;

using kvl::test::kPause;
using kvl::test::kPrompt;

class HelpDoorE2e : public kvl::test::DoorFixture {
  protected:
    HelpDoorE2e() : DoorFixture("hd", false) {}

    std::vector<std::string> env(const std::string& clock = "12:00") const {
        return bbs_.environment(clock);
    }
    // Node files for node 1, the door data with the given extra fields.
    void write_node_files(const std::string& door_fields) const {
        nodefile("write config " + bbs_.config_file());
        nodefile("write door " + bbs_.door_file() + " --local=1 " + door_fields);
    }
};

TEST_F(HelpDoorE2e, IdleCallerIsWarnedThenHungUp) {
    // A hundred times faster: the warning after 1.8 s, the end 1.2 s later.
    TmuxSession s(door("-N1"), env("12:00x100"));
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    ASSERT_TRUE(s.wait_for("Hit me! (Within 2 min. pleas...)")) << s.capture();
    EXPECT_EQ(s.wait_exit(), 98) << s.capture();
    const std::string screen = s.capture();
    EXPECT_NE(screen.find("User got lame (fingers)... Hanging upp phone!"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find("Exit code: 98"), std::string::npos) << screen;
}

TEST_F(HelpDoorE2e, RequestedTopicIsShownBeforeTheMenu) {
    write_node_files("--topic=D --time=60");
    TmuxSession s(door("-N1"), env());
    ASSERT_TRUE(s.wait_for(kPause)) << s.capture();
    EXPECT_NE(s.capture().find(" D - Download file(s)"), std::string::npos) << s.capture();
    EXPECT_EQ(s.capture().find(kPrompt), std::string::npos) << s.capture();
    s.send_keys("Enter");
    ASSERT_TRUE(s.wait_for(kPrompt)) << s.capture();
    s.send_keys("Enter");
    EXPECT_EQ(s.wait_exit(), 0) << s.capture();
}

TEST_F(HelpDoorE2e, NoTimeLeftEndsTheFirstWait) {
    write_node_files("--time=0");
    TmuxSession s(door("-N1"), env());
    EXPECT_EQ(s.wait_exit(), 97) << s.capture();
    const std::string screen = s.capture();
    EXPECT_NE(screen.find("Times up 4 today... Hanging upp phone!"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Exit code: 97"), std::string::npos) << screen;
}

}  // namespace
