// The real binary as a child process, started the way a BBS starts a door:
// its standard descriptors and any inherited ones given, nothing else of the
// test's held open.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace kvl::test {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // descriptors: the child's descriptor number -> the test's descriptor
    // (0, 1, 2 and any others, e.g. 3 for an inherited socket); a standard
    // one not given is /dev/null. environment: NAME=value added to the test's.
    void start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::map<int, int>& descriptors);
    // Before start: the child leads a session of its own whose controlling
    // terminal is its descriptor child_fd, as a program started on a line is.
    void set_controlling_terminal(int child_fd) { controlling_ = child_fd; }
    // Before start: the child leads a session of its own with no terminal at
    // all, as one a daemon starts.
    void set_without_terminal() { without_terminal_ = true; }
    // Exit code (128 + the signal for a killed child), or -1 after the time
    // limit (the child is then killed).
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool running();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int controlling_ = -1;
    bool without_terminal_ = false;
};

// Reads from fd until text arrived (or give_up, or end of file) or the time
// is up; everything read.
std::string read_until(int fd, const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(10),
                       const std::string& give_up = "");

// The number a shell wrote into the file (an exit code, a pid), once it is
// there; -1 after the time limit.
int wait_for_number(const std::string& file,
                    std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs a shell command; what it wrote on standard output, and its exit code.
struct CommandResult {
    std::string output;
    int status = -1;
};
CommandResult run_command(const std::string& command);

}  // namespace kvl::test
