// A program run by an end-to-end test with its standard input and output on
// descriptors the test chose, and what the test reads back from a line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kvl::test {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv with the environment assignments added, standard input on
    // in and output on out (standard error there too, or to /dev/null), and
    // each pair of passed descriptors (the test's, the child's number) open
    // in the child.
    void start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in,
               int out, const std::vector<std::pair<int, int>>& passed = {},
               bool errors_to_out = false);
    // The exit code (128 + the signal for a killed child), or -1 after the
    // time limit.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// Reads fd until text (or give_up) arrived, the far side closed it or the
// time is up; returns everything read.
std::string read_until(int fd, const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       const std::string& give_up = "");
// Reads fd until the far side closed it (end of file or EIO) or the time is up.
std::string read_until_closed(int fd, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kvl::test
