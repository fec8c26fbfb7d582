/*
 * Starts a program with chosen descriptors and lets a test follow it with waits that end at a
 * deadline. The process id links the methods: start sets it, wait_exit clears it once the child is
 * reaped, and the destructor kills and reaps a child that remains. The free functions gather
 * output from a descriptor, a file or a shell command.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kvl::test {

namespace {

using Clock = std::chrono::steady_clock;

// Follows the shell's convention: a child ended by SIGKILL, signal 9, gives 137.
int exit_code_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// The parent returns right after the fork, and a failed fork leaves pid_ at -1, which the other
// methods treat as no child. A program that cannot be executed shows up as exit code 127.
void ChildProcess::start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment,
                         const std::map<int, int>& descriptors) {
    std::vector<std::string> env_copy = environment;
    pid_ = ::fork();
    if (pid_ != 0) return;
    // Moved out of the way first, so that placing one cannot overwrite another.
    std::map<int, int> moved;
    // F_DUPFD takes the lowest free number from 100 up. With 0 -> 1 and 1 -> 0, placing directly
    // would lose one of the two.
    for (const auto& [target, source] : descriptors) moved[target] = ::fcntl(source, F_DUPFD, 100);
    int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2})
        if (!moved.count(fd)) ::dup2(null, fd);
    for (const auto& [target, source] : moved) ::dup2(source, target);  // not close-on-exec
    // Comes after the descriptors are placed, because controlling_ is the child's own number. Only
    // a session leader can acquire a terminal, hence setsid first.
    if (controlling_ >= 0 && ::setsid() >= 0) ::ioctl(controlling_, TIOCSCTTY, 0);
    if (without_terminal_) ::setsid();
    // putenv keeps the pointer rather than a copy, so env_copy must live until exec.
    for (std::string& e : env_copy) ::putenv(e.data());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Everything above the given descriptors closes at exec.
    for (int fd = 3; fd < 1024; ++fd)
        if (!descriptors.count(fd)) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::execv(args[0], args.data());
    ::_exit(127);
}

int ChildProcess::wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Forgets the reaped id, so the destructor cannot signal an unrelated process that
            // reuses it. After a timeout the id stays, and the destructor ends the child.
            pid_ = -1;
            return exit_code_of(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool ChildProcess::running() {
    if (pid_ <= 0) return false;
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped, so wait_exit can still collect its status. si_pid
    // remains 0 while the child has not ended.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

std::string read_until(int fd, const std::string& text, std::chrono::milliseconds limit,
                       const std::string& give_up) {
    std::string got;
    auto end = Clock::now() + limit;
    while (got.find(text) == std::string::npos && Clock::now() < end) {
        // An empty give_up would be found at once, so it is skipped.
        if (!give_up.empty() && got.find(give_up) != std::string::npos) break;
        pollfd p{fd, POLLIN, 0};
        // The short poll lets the loop check its deadline while nothing arrives.
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

int wait_for_number(const std::string& file, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    do {
        int number = -1;
        // A missing or still empty file fails the extraction and is tried again.
        if (std::ifstream(file) >> number) return number;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return -1;
}

CommandResult run_command(const std::string& command) {
    CommandResult r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int status = ::pclose(p);
    r.status = exit_code_of(status);
    return r;
}

}  // namespace kvl::test
