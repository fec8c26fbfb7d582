/*
 * Plays the person at the far end of the door's line, over TCP or a descriptor handed to it. Bytes
 * come in through pump(), which passes them to feed(); that keeps them raw in received_ and draws
 * them on a libvterm screen. Nothing is read in the background, so the screen and received_ change
 * only while a method that pumps is running. The wait methods repeat pump() until their condition
 * holds, the line closes or the time is up.
 */
#include "support/tcp_caller.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <thread>

#include "support/loopback.h"

namespace kvl::test {

using namespace std::chrono_literals;

// Binds a socket just to learn a free number and closes it again, so that the door can listen
// there; 0 when none could be bound.
int free_tcp_port() {
    int port = 0;
    const int s = bound_loopback_socket(0, &port);
    if (s >= 0) ::close(s);
    return port;
}

LoopbackListener::LoopbackListener() {
    fd_ = bound_loopback_socket(SOCK_CLOEXEC, &port_);
    if (fd_ >= 0) ::listen(fd_, 1);
}

LoopbackListener::~LoopbackListener() {
    ::close(fd_);
}

int LoopbackListener::accept_call(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

TcpCaller::TcpCaller(int rows, int columns, bool home_on_clear)
    : vt_(vterm_new(rows, columns)), rows_(rows), columns_(columns), home_on_clear_(home_on_clear) {
    vterm_set_utf8(vt_, 0);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm wants a screen reset before its first use; the 1 makes it a hard one.
    vterm_screen_reset(screen_, 1);
}

TcpCaller::~TcpCaller() {
    if (fd_ >= 0) ::close(fd_);
    vterm_free(vt_);
}

bool TcpCaller::connect_to(int port, std::chrono::milliseconds timeout,
                           const std::function<bool()>& still_waiting) {
    fd_ = connect_loopback(port, timeout, still_waiting);
    return fd_ >= 0;
}

void TcpCaller::type(const std::string& text, std::chrono::milliseconds gap) {
    for (char c : text) {
        // A door that dropped the call fails the test's checks, not the test;
        // a caller attached to a pty is no socket.
        ssize_t sent = ::send(fd_, &c, 1, MSG_NOSIGNAL);
        if (sent < 0 && errno == ENOTSOCK) sent = ::write(fd_, &c, 1);
        if (sent != 1) return;
        std::this_thread::sleep_for(gap);
        // Reading between keys draws the echo as it comes and keeps the door from blocking on a
        // line that nobody empties.
        pump(0ms);
    }
}

void TcpCaller::feed(const char* bytes, std::size_t n) {
    received_.append(bytes, n);
    if (!home_on_clear_) {
        vterm_input_write(vt_, bytes, n);
        return;
    }
    // Feed up to each ESC[2J, then home the cursor as an ANSI terminal does.
    static const std::string kClear = "\x1b[2J";
    // The tail is searched again but not drawn again. If the last read ended in "b ESC [" and this
    // one brings "2Jc", from is 3 and the clear is found at 1, ending at 5: "2J" is drawn, then
    // the homing, then "c".
    std::string data = tail_ + std::string(bytes, n);
    std::size_t from = tail_.size(), start = 0;
    for (std::size_t at = data.find(kClear); at != std::string::npos;
         at = data.find(kClear, at + 1)) {
        std::size_t end = at + kClear.size();
        if (end <= from) continue;
        vterm_input_write(vt_, data.data() + std::max(start, from), end - std::max(start, from));
        vterm_input_write(vt_, "\x1b[H", 3);
        start = end;
    }
    if (std::max(start, from) < data.size())
        vterm_input_write(vt_, data.data() + std::max(start, from),
                          data.size() - std::max(start, from));
    // Three bytes are one fewer than ESC[2J has, so a clear already handled can't be found whole
    // in the tail and home the cursor twice.
    tail_ = data.size() >= 3 ? data.substr(data.size() - 3) : data;
}

// True means the line is still open, whether or not anything came.
bool TcpCaller::pump(std::chrono::milliseconds wait) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        // An error ends the line as well as a close does: on Linux a pty's master gives EIO, not
        // 0, once the slave side is closed.
        if (n <= 0) return false;
        feed(buf, static_cast<std::size_t>(n));
        // After the first bytes a gap of 20 ms ends the read, so a burst is taken whole without
        // the full wait at its end.
        wait = 20ms;
    }
    return true;
}

std::string TcpCaller::screen() const {
    std::string out;
    for (int row = 0; row < rows_; ++row) {
        std::string line(static_cast<std::size_t>(columns_) + 1, '\0');
        VTermRect r{row, row + 1, 0, columns_};
        std::size_t n = vterm_screen_get_text(screen_, line.data(), line.size(), r);
        line.resize(n);
        // On a blank row find_last_not_of gives npos, which plus 1 is 0, so the whole row is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + '\n';
    }
    return out;
}

void TcpCaller::use_utf8() {
    vterm_set_utf8(vt_, 1);
}

std::u32string TcpCaller::row_cells(int row) const {
    std::u32string cells;
    for (int column = 0; column < columns_; ++column) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        // Only a cell's first code point is kept, so that an index in the string is a column;
        // combining marks are dropped.
        cells += cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ';
    }
    return cells;
}

// Looks before it reads, so text already on the screen needs no new bytes. Trailing blanks are cut
// from each row, so a text that ends in blanks isn't found at a row's end.
bool TcpCaller::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    do {
        if (screen().find(text) != std::string::npos) return true;
    } while (pump() && std::chrono::steady_clock::now() < end);
    return screen().find(text) != std::string::npos;
}

// Searches all that was received, so text from an earlier step matches at once unless
// clear_received() came between.
bool TcpCaller::wait_received(const std::string& text, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (received_.find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
        if (!pump()) break;
    return received_.find(text) != std::string::npos;
}

bool TcpCaller::wait_bytes(std::size_t n, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (received_.size() < n && std::chrono::steady_clock::now() < end)
        if (!pump()) break;
    return received_.size() >= n;
}

// What still arrives is read and drawn while waiting, so the door's last words are on the screen
// afterwards.
bool TcpCaller::wait_closed(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
        if (!pump()) return true;
    return false;
}

void TcpCaller::hang_up() {
    if (fd_ >= 0) ::close(fd_);
    // With -1 the destructor doesn't close the number again, and pump() reports the line closed.
    fd_ = -1;
}

}  // namespace kvl::test
