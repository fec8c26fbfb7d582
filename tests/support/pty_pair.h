// Pseudo-terminals for the line and console tests: a pair the test makes,
// or a link the door made, with a caller or a sysop on the master side.
#pragma once

#include <termios.h>

#include <chrono>
#include <string>

namespace kvl::test {

// A fresh pty, both ends close-on-exec; what the object still holds is
// closed with it.
class PtyPair {
  public:
    // rows and columns > 0: the terminal's size, as a console needs one.
    explicit PtyPair(int rows = 0, int columns = 0);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    // The slave's device name, as a door is given it.
    std::string slave_name() const;
    // Hands the master over to one that closes it (a caller's attach).
    int release_master();
    void close_slave();

  private:
    int master_ = -1;
    int slave_ = -1;
};

// Raw mode, at the given speed unless B0, as a serial line is set.
void make_raw(int fd, speed_t speed = B0);

// Opens the door's pty link raw (close-on-exec), retrying while it is not
// there yet; -1 at the time limit.
int open_pty_link(const std::string& link, std::chrono::milliseconds timeout);

}  // namespace kvl::test
