// A test of the real door with the sysop's console in tmux and a scratch
// BBS of its own; skipped where tmux is missing.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/scratch_bbs.h"
#include "support/tcp_caller.h"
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
    // The door ends before its caller hangs up and its BBS goes away.
    void TearDown() override { door_.reset(); }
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

    // Starts the command on the console in door_, with COM1 listening on a
    // free loopback port for a caller to dial, its line options (",paced"
    // and the like) after the address; the port.
    int start_listening(const std::string& command, const std::string& clock = "12:00",
                        const std::string& line_options = "") {
        const int port = free_tcp_port();
        door_ = std::make_unique<TmuxSession>(
            command, bbs_.environment(clock, {"KVL_COM1=listen:127.0.0.1:" + std::to_string(port) +
                                              line_options}));
        return port;
    }
    // The command that starts the door with these arguments through a shell
    // that leaves the door's pid behind, for door_pid().
    std::string door_leaving_pid(const std::string& arguments) const {
        return "sh -c 'echo $$ > " + pid_file() + "; exec " + door(arguments) + "'";
    }
    // That pid, once the shell has written it; -1 after the time limit.
    pid_t door_pid(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return wait_for_number(pid_file(), limit);
    }
    // The door with these arguments in a shell that ignores the hang-up, so
    // that when its pane goes away (the sysop closes the terminal window) it
    // can leave the door's exit code for status_after_pane().
    std::string door_surviving_its_pane(const std::string& arguments) const {
        return "sh -c 'trap \"\" HUP; " + door(arguments) + "; echo $? > " + status_file() + "'";
    }
    int status_after_pane() const { return wait_for_number(status_file()); }
    // The same, leaving for door_pid() the pid of a shell in the pane's
    // process group, the one a closing terminal window signals.
    std::string door_surviving_its_pane_in_a_group(const std::string& arguments) const {
        return "sh -c 'trap \"\" HUP; echo $$ > " + pid_file() + "; " + door(arguments) +
               "; echo $? > " + status_file() + "'";
    }

    ScratchBbs bbs_;
    std::unique_ptr<TmuxSession> door_;  // the door on the sysop's console

  private:
    std::string pid_file() const { return (bbs_.dir() / "pid").string(); }
    std::string status_file() const { return (bbs_.dir() / "status").string(); }
};

}  // namespace kvl::test
