// A caller on the door's line with a ZMODEM receiver, as a terminal program
// with one is: it types and reads like any caller, and when the door's
// ZRQINIT arrives it hands the line to lrzsz's rz, started in a directory,
// until rz ends. Optionally it speaks telnet on the line (agreeing to binary
// mode both ways), and it can spoil the bytes on their way to rz now and
// then, as a noisy line would.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

struct telnet_t;

namespace kvl::test {

// Faults on the way from the door to rz: after `start` bytes, one fault
// about every `every` bytes (0: none) until `stop` bytes; a fault flips a
// byte or drops a short run of them. The line may also be slow.
struct LineFaults {
    std::size_t start = 0;
    std::size_t every = 0;
    std::size_t stop = SIZE_MAX;
    std::uint32_t seed = 1;
    // The line's speed towards rz, as a modem's; 0: as fast as the door sends.
    std::size_t bytes_per_second = 0;
};

// The start of the hex ZRQINIT header a sender opens a batch with.
extern const std::string kZrqinitMarker;

class ZmodemCaller {
  public:
    explicit ZmodemCaller(bool telnet = false);
    ~ZmodemCaller();
    ZmodemCaller(const ZmodemCaller&) = delete;
    ZmodemCaller& operator=(const ZmodemCaller&) = delete;

    // The line: a TCP connection (retried while still_waiting() says the door
    // may yet listen), a pty link (opened raw), or a descriptor of our own.
    bool connect_tcp(int port, std::chrono::milliseconds timeout,
                     const std::function<bool()>& still_waiting);
    bool open_pty(const std::string& link, std::chrono::milliseconds timeout);
    void adopt(int fd);
    int fd() const { return fd_; }

    // As a typist: bytes to the door, and what came back (telnet removed).
    void type(const std::string& text,
              std::chrono::milliseconds gap = std::chrono::milliseconds(10));
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads what has arrived; false once the door closed the line.
    bool pump(std::chrono::milliseconds wait = std::chrono::milliseconds(20));
    std::string received();
    void clear_received();
    void hang_up();

    // Starts rz (with the arguments, in dir); from the door's next ZRQINIT
    // on, the line is rz's until it ends, relayed in the background. Until
    // then rz hears nothing and what it says waits, as with a terminal that
    // starts its receiver when it sees a sender.
    void start_rz(const std::string& dir, const std::vector<std::string>& arguments = {},
                  LineFaults faults = {});
    // rz's exit code, or -1 when it has not ended within the time (then it is killed).
    int wait_rz(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits until rz has had at least n bytes of the door's; false on time-out
    // or when rz ended first.
    bool wait_rz_bytes(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // What the door sent between start_rz and the ZRQINIT (its "rz" CR, no more).
    std::string before_transfer();
    std::size_t bytes_to_rz() const { return to_rz_count_; }
    std::size_t faults_made() const { return faults_made_; }
    // The last bytes the door sent to rz, before any fault.
    std::string door_tail();
    // What rz wrote on its standard error.
    std::string rz_log() const;

  private:
    friend struct CallerTelnet;
    void decode(const char* data, std::size_t n, std::string& into);
    // Queues bytes for the door, telnet-escaped when on.
    void encode(const char* data, std::size_t n);
    bool flush_to_door(bool wait);
    void relay(int to_rz_fd, LineFaults faults);
    void spoil(std::string& bytes, LineFaults& faults, std::uint32_t& rng);

    bool telnet_ = false;
    telnet_t* codec_ = nullptr;
    int fd_ = -1;
    std::atomic<bool> closed_{false};
    std::string* decode_into_ = nullptr;
    std::string to_door_;  // encoded, not yet written

    std::mutex mutex_;
    std::string received_;
    std::string before_;
    std::string tail_;
    // rz starts before the relay thread, so that no thread runs while the
    // test process forks; its early output waits until the door's ZRQINIT.
    std::unique_ptr<ChildProcess> rz_;
    std::thread relay_;
    std::atomic<bool> relaying_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> rz_exit_{-1};
    std::atomic<std::size_t> to_rz_count_{0};
    std::atomic<std::size_t> faults_made_{0};
    std::string log_path_;
};

}  // namespace kvl::test
