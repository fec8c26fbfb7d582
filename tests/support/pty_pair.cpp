/*
 * Opens pseudo-terminals and sets them raw. A pair owns its descriptors until one is released or
 * closed early; -1 marks an end it no longer holds, so the destructor closes what is left and
 * nothing twice. A link is opened by name instead, tried every 10 ms, and is raw before it is
 * handed back.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

namespace kvl::test {

PtyPair::PtyPair(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The size counts only when rows is positive; columns alone change nothing.
    if (::openpty(&master_, &slave_, nullptr, nullptr, rows > 0 ? &size : nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair() {
    if (master_ >= 0) ::close(master_);
    close_slave();
}

std::string PtyPair::slave_name() const {
    const char* name = slave_ >= 0 ? ::ttyname(slave_) : nullptr;
    return name ? name : "";
}

int PtyPair::release_master() {
    const int fd = master_;
    master_ = -1;
    return fd;
}

void PtyPair::close_slave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

void make_raw(int fd, speed_t speed) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    if (speed != B0) ::cfsetspeed(&t, speed);
    ::tcsetattr(fd, TCSANOW, &t);
}

int open_pty_link(const std::string& link, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // O_NOCTTY keeps the pty from becoming the test's own controlling terminal.
        const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            make_raw(fd);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

}  // namespace kvl::test
