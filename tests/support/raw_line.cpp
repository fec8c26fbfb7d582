/*
 * Drives one non-blocking TCP socket with poll, so that a test decides how fast the line is filled
 * or emptied. Connecting passes the wanted receive buffer on to connect_loopback. Reading goes
 * through read_some, which appends to received_; a mark in that text shows how far earlier matches
 * have used it up, so successive waits follow the door's output in order.
 */
#include "support/raw_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "support/loopback.h"

namespace kvl::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

RawLine::~RawLine() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawLine::connect_to(int port, std::chrono::milliseconds timeout,
                         const std::function<bool()>& still_waiting) {
    fd_ = connect_loopback(port, timeout, still_waiting, receive_buffer_);
    if (fd_ < 0) return false;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
}

std::size_t RawLine::flood(char fill, std::size_t n, Clock::time_point deadline) {
    const std::string chunk(64 * 1024, fill);
    std::size_t sent = 0;
    while (sent < n && Clock::now() < deadline) {
        pollfd p{fd_, POLLOUT, 0};
        // Waiting 100 ms at a time brings the deadline round again even when the door has stopped
        // reading and the line stays full.
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t w = ::write(fd_, chunk.data(), std::min(chunk.size(), n - sent));
        if (w < 0 && errno != EAGAIN) break;
        if (w > 0) sent += static_cast<std::size_t>(w);
    }
    return sent;
}

void RawLine::send(const std::string& s) {
    for (std::size_t done = 0; done < s.size();) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 1000);
        ssize_t w = ::write(fd_, s.data() + done, s.size() - done);
        if (w > 0) done += static_cast<std::size_t>(w);
        // A full line is polled again; another error gives up with the rest of s unsent.
        if (w < 0 && errno != EAGAIN) return;
    }
}

long RawLine::read_some(std::size_t max, std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return -1;
    char buf[65536];
    ssize_t n = ::read(fd_, buf, std::min(max, sizeof buf));
    if (n == 0) return 0;
    // A hard error such as a reset connection counts as a close, so callers stop at 0 and retry on
    // -1.
    if (n < 0) return errno == EAGAIN || errno == EINTR ? -1 : 0;
    received_.append(buf, static_cast<std::size_t>(n));
    return n;
}

bool RawLine::read_until(const std::string& text, std::chrono::milliseconds timeout) {
    return read_paced_until(text, 0, timeout);
}

bool RawLine::read_paced_until(const std::string& text, std::size_t bytes_per_second,
                               std::chrono::milliseconds timeout) {
    const auto start = Clock::now();
    const auto end = start + timeout;
    std::size_t taken = 0;
    // Text already read but not yet matched counts too, so this can succeed without reading.
    while (received_.find(text, mark_) == std::string::npos) {
        if (Clock::now() >= end) return false;
        std::size_t max = 65536;
        if (bytes_per_second > 0) {
            // What the pace allows by now, in reads of a tenth of a second.
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            // At 1000 bytes a second, 250 ms allow 250 bytes: with 200 taken the next read gets at
            // most 50, with 250 taken it sleeps. Time in which the door sent nothing still adds to
            // the allowance.
            const std::size_t allowed =
                static_cast<std::size_t>(elapsed.count()) * bytes_per_second / 1000;
            if (allowed <= taken) {
                std::this_thread::sleep_for(100ms);
                continue;
            }
            max = allowed - taken;
        }
        const long n = read_some(max, 100ms);
        if (n == 0) return false;
        if (n > 0) taken += static_cast<std::size_t>(n);
    }
    // The mark goes just past the match: the same text must arrive again to match again, while
    // what followed it stays for the next call.
    mark_ = received_.find(text, mark_) + text.size();
    return true;
}

bool RawLine::read_to_close(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end)
        if (read_some(65536, 100ms) == 0) return true;
    return false;
}

}  // namespace kvl::test
