// A child process for end-to-end tests: a program with its standard input
// and output on given descriptors, its exit code, and a kill at the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kvl::test {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs argv[0] with the environment assignments added, in dir when given;
    // its standard error goes to err, or /dev/null when err is -1. The test's
    // descriptors should be close-on-exec, so that the child holds no others.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in,
               int out, int err = -1, const std::string& dir = "");
    // Exit code (128 + a signal's number), or -1 after the limit.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The exit code if it has ended, else -1; does not wait.
    int poll_exit();
    void kill(int signal);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// Reads from fd until the text arrived or the time is up; what was read.
std::string read_until(int fd, const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kvl::test
