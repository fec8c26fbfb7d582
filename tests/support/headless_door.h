// The real door started headless as a BBS starts one: a socket as its line
// (fd:3 by default), and its standard error read by the test as the BBS's
// log would be. Header-only, as the end-to-end tests are built knowing where
// the door is.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_bbs.h"

namespace kvl::test {

class HeadlessDoor {
  public:
    // com1: the line setting; empty for no line at all (the socket is then
    // unused). console: KVL_CONSOLE; any but none starts the door with no
    // terminal, so that one asked for is not there.
    HeadlessDoor(const ScratchBbs& bbs, const std::vector<std::string>& arguments,
                 const std::string& com1 = "fd:3", const std::string& console = "none") {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line_), 0);
        EXPECT_EQ(::pipe2(log_, O_CLOEXEC), 0);
        std::vector<std::string> argv = {KVL_HELPDOOR};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        if (console != "none") door_.set_without_terminal();
        door_.start(argv, bbs.line_environment(com1, console), {{2, log_[1]}, {3, line_[1]}});
        ::close(log_[1]);
        ::close(line_[1]);
    }
    ~HeadlessDoor() {
        ::close(log_[0]);
        if (line_[0] >= 0) ::close(line_[0]);
    }
    HeadlessDoor(const HeadlessDoor&) = delete;
    HeadlessDoor& operator=(const HeadlessDoor&) = delete;

    // Everything the log held so far, read until text came.
    std::string log_until(const std::string& text,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        log_text_ += read_until(log_[0], text, limit);
        return log_text_;
    }
    int caller() const { return line_[0]; }
    void caller_hangs_up() {
        ::close(line_[0]);
        line_[0] = -1;
    }
    ChildProcess& process() { return door_; }

  private:
    int line_[2] = {-1, -1};
    int log_[2] = {-1, -1};
    std::string log_text_;
    ChildProcess door_;
};

}  // namespace kvl::test
