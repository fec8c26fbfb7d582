// Lines on host descriptors: standard input and output, an inherited socket
// or stream, a TCP connection (listen or connect), a pty or a serial device.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pc/line/line.h"

namespace pc::line {

// A byte stream on one descriptor (a socket) or two (standard input and
// output). Carrier drops at end of file, on a hang-up of either side and on
// write errors; it does not come back.
class FdLine : public Line {
  public:
    // in and out may be the same descriptor. owned: closed at hang-up and
    // destruction (else standard I/O: /dev/null is put in their place at hang-up).
    FdLine(int in, int out, bool owned, Options options = {});
    ~FdLine() override;

    bool pump() override;
    void poll_fds(std::vector<pollfd>& fds) override;
    void flush() override;
    void drain(int timeout_ms) override;
    long long next_deadline_us() override;
    void hang_up() override;

    int in_fd() const { return in_; }
    int out_fd() const { return out_; }
    // The descriptor came from the BBS, which keeps the call: at the end it is
    // closed without shutting the connection down. A hang-up still ends it.
    void hand_back_at_end() { hand_back_ = true; }

  protected:
    // Takes in and out as the line's descriptors (-1: none yet).
    void adopt(int in, int out);
    // Writes what the host takes; false when the connection broke.
    bool write_out(bool all);
    // Reads what the host has; false at end of file or a hard error.
    bool read_in(bool* got);
    // Writes what the host takes and reads what it has; true if anything
    // moved. A broken connection is lost() and reported in broke.
    bool move_data(bool* broke);
    // A quick look for a hang-up the reads and writes cannot see.
    bool check_alive();
    // end_call: shut a socket down, so that the peer sees the hang-up even
    // where another process holds the connection too.
    void close_fds(bool end_call);
    // The connection broke (end of file, hang-up, write error).
    virtual void lost();

    int in_ = -1;
    int out_ = -1;
    bool owned_ = false;
    bool hand_back_ = false;
    bool socket_ = false;
    int saved_in_flags_ = -1;
    int saved_out_flags_ = -1;
    bool dead_ = false;                // lost for good
    std::int64_t next_check_ = 0;      // host monotonic microseconds
    std::uint64_t bytes_written_ = 0;  // taken by the host, in all
};

// A terminal in raw mode while this lives; its settings as found come back
// exactly at the end, or at restore(). No effect on anything but a terminal.
class RawMode {
  public:
    explicit RawMode(int fd);
    ~RawMode() { restore(); }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    void restore();
    bool active() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    struct termios saved_ {};
};

// Standard input and output as the line: a terminal behind them is put in
// raw mode, so the caller's keys arrive as typed and nothing echoes twice.
class StandardIoLine : public FdLine {
  public:
    explicit StandardIoLine(Options options);
    ~StandardIoLine() override;
    void hang_up() override;

  private:
    RawMode raw_in_;
    std::unique_ptr<RawMode> raw_out_;  // when output is another terminal
};

// A TCP port on host:port that takes one caller whenever the caller comes,
// never waiting for it: no carrier until then, and what the UART sends
// meanwhile goes nowhere, as on a modem line with no call. Once the caller
// is there the line is a TCP line like any other, and takes no other.
class ListenLine : public FdLine {
  public:
    // On failure returns nullptr with a message.
    static std::unique_ptr<ListenLine> create(const std::string& host, const std::string& port,
                                              Options options, std::string* error);
    ~ListenLine() override;

    bool pump() override;
    void poll_fds(std::vector<pollfd>& fds) override;
    void hang_up() override;
    // Takes the caller if one has come; true once the line has one.
    bool caller_present();
    // The listening descriptor while there is no caller yet, else -1.
    int listener() const { return listener_; }

  private:
    ListenLine(int listener, Options options);
    bool take_caller();
    void stop_listening();

    int listener_ = -1;
    bool listener_polled_ = false;  // the machine slept on it since the last look
    std::int64_t next_look_ = 0;    // host monotonic microseconds
};

// The listening half alone, for tests that connect to it before accepting:
// returns the listening descriptor (port 0 picks one; bound_port receives it).
int listen_socket(const std::string& host, const std::string& port, int* bound_port,
                  std::string* error);
std::unique_ptr<FdLine> accept_line(int listener, Options options, std::string* error);
std::unique_ptr<FdLine> connect_line(const std::string& host, const std::string& port,
                                     Options options, std::string* error);

// A pty whose other end is linked at link (a symlink to the slave device).
// Carrier while something has the other end open; it comes and goes.
class PtyLine : public FdLine {
  public:
    static std::unique_ptr<PtyLine> create(const std::string& link, Options options,
                                           std::string* error);
    ~PtyLine() override;

    bool pump() override;
    void poll_fds(std::vector<pollfd>& fds) override;
    // Also waits, within the time, for the caller to read what it was sent:
    // closing the master drops what the other end has not read yet.
    void drain(int timeout_ms) override;
    long long next_deadline_us() override;
    void hang_up() override;
    const std::string& slave_path() const { return slave_; }
    // Something has the other end open; carrier follows at once.
    bool caller_present();

  private:
    PtyLine(int master, std::string link, std::string slave, Options options);
    bool other_end_open();
    void set_carrier(bool on);
    void wait_until_read(std::int64_t end_us);
    void lost() override;

    std::string link_;
    std::string slave_;
    bool hung_up_ = false;  // the door ended this call: no carrier until the other end closes
    // bytes_written_ when the caller was last seen to have read everything
    std::uint64_t read_up_to_ = 0;
};

// Sets speed (the nearest standard rate to the divisor's) and framing from
// the UART's divisor and line control register.
void apply_format(struct termios* t, std::uint16_t divisor, std::uint8_t line_control);

// A real serial device: the UART's divisor and line control set its speed and
// framing; DTR and RTS drive its lines; DCD, DSR and CTS come from it. A
// device without modem lines (a pty slave) counts as always on.
class TtyLine : public FdLine {
  public:
    static std::unique_ptr<TtyLine> open_device(const std::string& path, Options options,
                                                std::string* error);
    // An inherited descriptor that is a terminal.
    TtyLine(int fd, bool owned, Options options);
    ~TtyLine() override;

    bool pump() override;
    long long next_deadline_us() override;
    void set_modem_control(bool dtr, bool rts) override;
    void set_format(std::uint16_t divisor, std::uint8_t line_control) override;
    void set_break(bool on) override;
    bool current_format(std::uint16_t* divisor, std::uint8_t* line_control) override;
    void hang_up() override;

  private:
    void read_modem_lines();
    void lost() override;

    bool has_modem_lines_ = true;
    bool hung_up_ = false;  // until DTR rises again
    bool saved_valid_ = false;
    struct termios saved_ {};  // the device's settings as found
    // The format current_format() gave the UART, which means the device's own.
    bool reported_valid_ = false;
    std::uint16_t reported_divisor_ = 0;
    std::uint8_t reported_line_control_ = 0;
};

}  // namespace pc::line
