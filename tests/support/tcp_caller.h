// A caller on a loopback TCP line to the door: what it receives is drawn by
// libvterm, as the caller's terminal would draw it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

struct VTerm;
struct VTermScreen;

namespace kvl::test {

// A loopback port nobody listens on now.
int free_tcp_port();

// A listening socket on a loopback port of its own, as a BBS has.
class LoopbackListener {
  public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    int port() const { return port_; }
    // The next connection (close-on-exec), or -1 after the time limit.
    int accept_call(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  private:
    int fd_ = -1;
    int port_ = 0;
};

class TcpCaller {
  public:
    // home_on_clear: like the terminals BBS callers use, ESC[2J also homes
    // the cursor (a VT100 leaves it where it was).
    explicit TcpCaller(int rows = 25, int columns = 80, bool home_on_clear = true);
    ~TcpCaller();
    TcpCaller(const TcpCaller&) = delete;
    TcpCaller& operator=(const TcpCaller&) = delete;

    // Takes a descriptor already connected to the door (a pty's master, a
    // socket the BBS passed on); closed with the caller.
    void attach(int fd) { fd_ = fd; }
    int fd() const { return fd_; }
    // Connects, retrying while still_waiting() says the door may yet listen.
    bool connect_to(int port, std::chrono::milliseconds timeout,
                    const std::function<bool()>& still_waiting);
    void type(const std::string& text,
              std::chrono::milliseconds gap = std::chrono::milliseconds(10));
    // Reads what has arrived; false once the door closed the line.
    bool pump(std::chrono::milliseconds wait = std::chrono::milliseconds(50));
    // The screen, rows joined by '\n' with trailing blanks removed.
    std::string screen() const;
    // A terminal that takes UTF-8 rather than one byte a character; before
    // anything arrives.
    void use_utf8();
    // The characters of a row (0-based), cell for cell; a blank for an empty cell.
    std::u32string row_cells(int row) const;
    bool wait_for(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads until received() holds the text.
    bool wait_received(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads until received() has grown to at least n bytes.
    bool wait_bytes(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool wait_closed(std::chrono::milliseconds timeout);
    void hang_up();
    const std::string& received() const { return received_; }
    void clear_received() { received_.clear(); }

  private:
    void feed(const char* bytes, std::size_t n);

    VTerm* vt_;
    VTermScreen* screen_;
    int rows_, columns_;
    bool home_on_clear_;
    int fd_ = -1;
    std::string received_;
    std::string tail_;  // the last bytes fed, to find ESC[2J split between reads
};

}  // namespace kvl::test
