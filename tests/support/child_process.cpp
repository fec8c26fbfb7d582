#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace kvl::test {

using Clock = std::chrono::steady_clock;

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         int in, int out, const std::vector<std::pair<int, int>>& passed,
                         bool errors_to_out) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::dup2(in, 0);
    ::dup2(out, 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(errors_to_out ? out : null, 2);
    for (const auto& [from, to] : passed) ::dup2(from, to);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

int ChildProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (pid_ > 0 && Clock::now() < end) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        ::usleep(10000);
    }
    return -1;
}

namespace {

// Reads what fd has within the wait; false once the far side closed it.
bool read_some(int fd, std::string& got, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return true;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

std::string read_until(int fd, const std::string& text, std::chrono::milliseconds limit,
                       const std::string& give_up) {
    std::string got;
    const auto end = Clock::now() + limit;
    while (got.find(text) == std::string::npos && Clock::now() < end && read_some(fd, got, 50)) {
        if (!give_up.empty() && got.find(give_up) != std::string::npos) break;
    }
    return got;
}

std::string read_until_closed(int fd, std::chrono::milliseconds limit) {
    std::string got;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && read_some(fd, got, 50)) {
    }
    return got;
}

}  // namespace kvl::test
