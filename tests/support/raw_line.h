// A raw loopback TCP line to the door, for callers that misbehave: one that
// writes without reading, reads at its own pace, or sends telnet commands.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kvl::test {

class RawLine {
  public:
    // receive_buffer > 0: the socket's receive buffer, set before connecting
    // so that the window the door sees stays that small.
    explicit RawLine(int receive_buffer = 0) : receive_buffer_(receive_buffer) {}
    ~RawLine();
    RawLine(const RawLine&) = delete;
    RawLine& operator=(const RawLine&) = delete;

    // Connects, retrying while still_waiting() says the door may yet listen.
    bool connect_to(int port, std::chrono::milliseconds timeout,
                    const std::function<bool()>& still_waiting);
    // Writes as much of n bytes of `fill` as the line takes by the deadline.
    std::size_t flood(char fill, std::size_t n, std::chrono::steady_clock::time_point deadline);
    // Writes all of s (waiting for room up to a second at a time).
    void send(const std::string& s);
    // Reads until `text` has arrived since the last call; false on time-out or close.
    bool read_until(const std::string& text, std::chrono::milliseconds timeout);
    // Reads at most bytes_per_second until `text` has arrived since the last
    // call; false on time-out or close.
    bool read_paced_until(const std::string& text, std::size_t bytes_per_second,
                          std::chrono::milliseconds timeout);
    // Reads whatever arrives until the door closes the line; false on time-out.
    bool read_to_close(std::chrono::milliseconds timeout);
    const std::string& received() const { return received_; }

  private:
    // One read of at most max bytes, waiting up to wait; 0 on close, -1 when nothing came.
    long read_some(std::size_t max, std::chrono::milliseconds wait);

    int receive_buffer_;
    int fd_ = -1;
    std::string received_;
    std::size_t mark_ = 0;
};

}  // namespace kvl::test
