// A test of the real door with the sysop's console in tmux and a scratch
// BBS of its own; skipped where tmux is missing.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/scratch_bbs.h"
#include "support/tmux_session.h"

namespace kvl::test {

class DoorFixture : public ::testing::Test {
  protected:
    explicit DoorFixture(const std::string& tag, bool with_config = true)
        : bbs_(tag, with_config) {}

    void SetUp() final {
        if (!tmux_available()) GTEST_SKIP() << "tmux is not installed";
        prepare();
    }
    // What a test needs before it starts, once tmux is known to be there:
    // node files, a door already running.
    virtual void prepare() {}
    // The command that starts the door with these arguments (the e2e tests
    // are built knowing where the door is).
    static std::string door(const std::string& arguments) {
        return std::string(KVL_HELPDOOR) + " " + arguments;
    }
    // kvl-nodefile with the arguments, which must succeed.
    static void nodefile(const std::string& arguments) {
        ASSERT_TRUE(kvl::test::nodefile(arguments)) << arguments;
    }

    ScratchBbs bbs_;
};

}  // namespace kvl::test
