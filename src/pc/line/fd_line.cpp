#include "pc/line/fd_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "pc/clock.h"

namespace pc::line {

namespace {

// How often a line looks for a hang-up its reads and writes would not show,
// and how often pty and tty lines read their modem lines.
constexpr std::int64_t kCheckIntervalUs = 100'000;
constexpr std::int64_t kModemIntervalUs = 50'000;
// How often a pty nobody has open looks for its caller: it cannot sleep on
// its master, which polls ready while the other end is closed, and a line
// the door may never use must not keep waking an idle door.
constexpr std::int64_t kCallerLookIntervalUs = 1'000'000;
constexpr std::size_t kReadChunk = 4096;
// How long a line that goes away waits for a slow caller to take its output.
constexpr int kFinalDrainMs = 1000;
// A pty's reader has taken everything once its queue stayed empty this long.
constexpr std::int64_t kReadQuietUs = 50'000;
constexpr int kReadPollMs = 2;

bool is_socket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A TCP connection, whatever opened it: the caller's own network client.
bool is_tcp(int fd) {
    int protocol = 0;
    socklen_t size = sizeof protocol;
    return is_socket(fd) && ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) == 0 &&
           protocol == IPPROTO_TCP;
}

int set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return flags;
}

void restore_flags(int fd, int flags) {
    if (fd >= 0 && flags >= 0) ::fcntl(fd, F_SETFL, flags);
}

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::int64_t now_us() {
    return clock::host_monotonic_us();
}

long long us_until(std::int64_t t) {
    std::int64_t d = t - now_us();
    return d < 0 ? 0 : d;
}

// A caller whose network vanished sends no hang-up: probes on a quiet
// connection, and a limit on output left unacknowledged, make it a lost
// connection (carrier loss) within about two minutes either way. A caller
// who is there but does not read still answers, and stays connected.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepProbes = 6;
constexpr unsigned kUnacknowledgedLimitMs = 120'000;

void watch_connection(int fd) {
    int on = 1, idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, probes = kKeepProbes;
    unsigned limit = kUnacknowledgedLimitMs;
    // Each fails harmlessly on anything but TCP.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit);
}

}  // namespace

// ---- FdLine ----------------------------------------------------------------------------

FdLine::FdLine(int in, int out, bool owned, Options options) : Line(options), owned_(owned) {
    // A caller who hangs up must not end the program through SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    adopt(in, out);
}

void FdLine::adopt(int in, int out) {
    in_ = in;
    out_ = out;
    if (in_ < 0) return;
    socket_ = is_socket(in_) && in_ == out_;
    // A telnet client's Enter is telnet's to fold; a modem or a terminal
    // sends CR alone, and what a pipe carries is its writer's business.
    fold_enter(!options_.telnet && is_tcp(in_));
    if (!socket_) {
        saved_in_flags_ = set_nonblocking(in_);
        if (out_ != in_) saved_out_flags_ = set_nonblocking(out_);
    }
    int one = 1;
    // Echoes go out at once; fails harmlessly on anything but TCP.
    if (is_socket(out_)) {
        ::setsockopt(out_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        watch_connection(out_);
    }
    next_check_ = now_us() + kCheckIntervalUs;
}

FdLine::~FdLine() {
    // The program is ending: the caller still gets what the door sent last.
    drain(kFinalDrainMs);
    if (owned_) {
        close_fds(!hand_back_);
    } else {
        restore_flags(in_, saved_in_flags_);
        if (out_ != in_) restore_flags(out_, saved_out_flags_);
    }
}

void FdLine::close_fds(bool end_call) {
    if (in_ < 0) return;
    if (end_call) {
        if (is_socket(in_)) ::shutdown(in_, SHUT_RDWR);
        if (out_ != in_ && is_socket(out_)) ::shutdown(out_, SHUT_RDWR);
    }
    if (owned_) {
        // An inherited descriptor shares its open file with the BBS.
        if (hand_back_ && !socket_) {
            restore_flags(in_, saved_in_flags_);
            if (out_ != in_) restore_flags(out_, saved_out_flags_);
        }
        ::close(in_);
        if (out_ != in_) ::close(out_);
    } else {
        // Standard I/O: keep the descriptors taken, by nothing.
        restore_flags(in_, saved_in_flags_);
        if (out_ != in_) restore_flags(out_, saved_out_flags_);
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, in_);
            if (out_ != in_) ::dup2(null, out_);
            ::close(null);
        }
    }
    in_ = out_ = -1;
}

void FdLine::lost() {
    dead_ = true;
    set_connected(false);
}

bool FdLine::write_out(bool all) {
    if (!all && !should_write()) return true;
    for (;;) {
        std::size_t n = 0;
        const std::uint8_t* p = host_pending(&n);
        if (n == 0) return true;
        ssize_t w = socket_ ? ::send(out_, p, n, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(out_, p, n);
        if (w > 0) {
            host_written(static_cast<std::size_t>(w));
            bytes_written_ += static_cast<std::uint64_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

bool FdLine::read_in(bool* got) {
    *got = false;
    while (wants_input()) {
        std::uint8_t buf[kReadChunk];
        std::size_t room = kInputLimit - pending_input();
        std::size_t want = room < sizeof buf ? room : sizeof buf;
        ssize_t r = socket_ ? ::recv(in_, buf, want, MSG_DONTWAIT) : ::read(in_, buf, want);
        if (r > 0) {
            host_received(buf, static_cast<std::size_t>(r));
            *got = true;
            if (static_cast<std::size_t>(r) < want) return true;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;  // end of file, reset, EIO
    }
    return true;
}

bool FdLine::check_alive() {
    std::int64_t now = now_us();
    if (now < next_check_) return true;
    next_check_ = now + kCheckIntervalUs;
    pollfd p{out_, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    return true;
}

bool FdLine::move_data(bool* broke) {
    std::size_t before = pending_output();
    bool got = false;
    *broke = !write_out(false) || !read_in(&got);
    if (*broke) lost();
    return *broke || got || pending_output() != before;
}

bool FdLine::pump() {
    if (dead_ || !connected() || in_ < 0) return false;
    bool broke = false;
    bool moved = move_data(&broke);
    if (broke) return true;
    if (!check_alive()) {
        lost();
        return true;
    }
    return moved;
}

void FdLine::poll_fds(std::vector<pollfd>& fds) {
    if (dead_ || !connected() || in_ < 0) return;
    short in_events = wants_input() ? POLLIN : 0;
    short out_events = pending_output() ? POLLOUT : 0;
    if (in_ == out_) {
        fds.push_back({in_, static_cast<short>(in_events | out_events), 0});
    } else {
        if (in_events) fds.push_back({in_, in_events, 0});
        fds.push_back({out_, out_events, 0});  // wakes on a hang-up of the reader too
    }
}

void FdLine::flush() {
    if (dead_ || !connected() || in_ < 0) return;
    if (!write_out(true)) lost();
}

void FdLine::drain(int timeout_ms) {
    std::int64_t end = now_us() + std::int64_t{timeout_ms} * 1000;
    while (!dead_ && connected() && out_ >= 0 && pending_output() > 0) {
        if (!write_out(true)) {
            lost();
            return;
        }
        if (pending_output() == 0) return;
        long long left = us_until(end);
        if (left <= 0) return;
        pollfd p{out_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left / 1000 + 1));
    }
}

long long FdLine::next_deadline_us() {
    return -1;
}

void FdLine::hang_up() {
    // What the host takes now still reaches the caller, as a modem sends
    // what it has before it drops the call.
    if (!dead_ && connected() && in_ >= 0) write_out(true);
    close_fds(true);
    dead_ = true;
    Line::hang_up();
}

// ---- standard I/O ------------------------------------------------------------------------

RawMode::RawMode(int fd) {
    struct termios t {};
    if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) return;
    saved_ = t;
    ::cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) == 0) fd_ = fd;
}

void RawMode::restore() {
    if (fd_ < 0) return;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    fd_ = -1;
}

namespace {
bool same_terminal(int a, int b) {
    struct stat sa {
    }, sb{};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
           sa.st_rdev == sb.st_rdev;
}
}  // namespace

StandardIoLine::StandardIoLine(Options options)
    : FdLine(STDIN_FILENO, STDOUT_FILENO, false, options), raw_in_(STDIN_FILENO) {
    if (::isatty(STDOUT_FILENO) && !same_terminal(STDIN_FILENO, STDOUT_FILENO))
        raw_out_ = std::make_unique<RawMode>(STDOUT_FILENO);
}

StandardIoLine::~StandardIoLine() {
    // In raw mode still, so the last bytes go out as the door sent them.
    drain(kFinalDrainMs);
}

void StandardIoLine::hang_up() {
    if (!dead_ && connected() && in_ >= 0) write_out(true);
    if (raw_out_) raw_out_->restore();
    raw_in_.restore();
    FdLine::hang_up();
}

// ---- TCP --------------------------------------------------------------------------------

namespace {

addrinfo* resolve(const std::string& host, const std::string& port, bool passive,
                  std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    if (passive) hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        *error = host + ":" + port + ": " + ::gai_strerror(rc);
        return nullptr;
    }
    return res;
}

}  // namespace

int listen_socket(const std::string& host, const std::string& port, int* bound_port,
                  std::string* error) {
    addrinfo* res = resolve(host, port, true, error);
    if (!res) return -1;
    int fd = -1;
    for (addrinfo* a = res; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0) break;
        *error = errno_text(host + ":" + port);
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(res);
    if (fd >= 0 && bound_port) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        *bound_port = ss.ss_family == AF_INET6
                          ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                          : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    return fd;
}

std::unique_ptr<FdLine> accept_line(int listener, Options options, std::string* error) {
    int fd;
    do {
        fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    int saved = errno;
    ::close(listener);
    if (fd < 0) {
        errno = saved;
        *error = errno_text("accept");
        return nullptr;
    }
    return std::make_unique<FdLine>(fd, fd, true, options);
}

// ---- listen ------------------------------------------------------------------------------

std::unique_ptr<ListenLine> ListenLine::create(const std::string& host, const std::string& port,
                                               Options options, std::string* error) {
    int listener = listen_socket(host, port, nullptr, error);
    if (listener < 0) return nullptr;
    set_nonblocking(listener);
    return std::unique_ptr<ListenLine>(new ListenLine(listener, options));
}

ListenLine::ListenLine(int listener, Options options)
    : FdLine(-1, -1, true, options), listener_(listener) {
    set_connected(false);
}

ListenLine::~ListenLine() {
    stop_listening();
}

void ListenLine::stop_listening() {
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

bool ListenLine::take_caller() {
    if (listener_ < 0) return false;
    int fd;
    do {
        fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;  // nobody yet, or one who left again: the port stays open
    stop_listening();
    adopt(fd, fd);
    call_begins();
    return true;
}

bool ListenLine::caller_present() {
    return connected() || take_caller();
}

bool ListenLine::pump() {
    if (listener_ < 0) return FdLine::pump();
    // Looked at after each sleep the listener could have ended, else now and then.
    const std::int64_t now = now_us();
    if (!listener_polled_ && now < next_look_) return false;
    listener_polled_ = false;
    next_look_ = now + kCheckIntervalUs;
    return take_caller();
}

void ListenLine::poll_fds(std::vector<pollfd>& fds) {
    if (listener_ < 0) return FdLine::poll_fds(fds);
    fds.push_back({listener_, POLLIN, 0});
    listener_polled_ = true;
}

void ListenLine::hang_up() {
    stop_listening();  // a line hung up takes no caller
    FdLine::hang_up();
}

std::unique_ptr<FdLine> connect_line(const std::string& host, const std::string& port,
                                     Options options, std::string* error) {
    addrinfo* res = resolve(host, port, false, error);
    if (!res) return nullptr;
    int fd = -1;
    for (addrinfo* a = res; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        *error = errno_text(host + ":" + port);
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(res);
    if (fd < 0) return nullptr;
    return std::make_unique<FdLine>(fd, fd, true, options);
}

// ---- pty ----------------------------------------------------------------------------------

namespace {

// Where a symbolic link points; empty when it is none.
std::string link_target(const std::string& link) {
    char target[256];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 && static_cast<std::size_t>(n) < sizeof target ? std::string(target, n) : "";
}

bool is_open_pty(const std::string& path) {
    struct stat st {};
    return path.rfind("/dev/pts/", 0) == 0 && ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

std::unique_ptr<PtyLine> PtyLine::create(const std::string& link, Options options,
                                         std::string* error) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        *error = errno_text("pty");
        if (master >= 0) ::close(master);
        return nullptr;
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        *error = errno_text("pty");
        ::close(master);
        return nullptr;
    }
    // Raw both ways; the caller's program sets its end as it likes.
    struct termios t {};
    if (::tcgetattr(master, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(master, TCSANOW, &t);
    }
    // Open and close the other end once, so that "nobody has it open" shows
    // as a hang-up from the start.
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) ::close(slave);
    // A stale link from an earlier run is replaced; anything else is left alone.
    struct stat st {};
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            *error = link + ": exists and is not a symbolic link";
            ::close(master);
            return nullptr;
        }
        // A pty's slave is there only while its master is open: one not
        // ours may be another door's line, as a port in use.
        const std::string target = link_target(link);
        if (target != name && is_open_pty(target)) {
            *error = link + ": in use, by " + target + " (remove the link if no door has it)";
            ::close(master);
            return nullptr;
        }
        ::unlink(link.c_str());
    }
    if (::symlink(name, link.c_str()) != 0) {
        *error = errno_text(link);
        ::close(master);
        return nullptr;
    }
    return std::unique_ptr<PtyLine>(new PtyLine(master, link, name, options));
}

PtyLine::PtyLine(int master, std::string link, std::string slave, Options options)
    : FdLine(master, master, true, options), link_(std::move(link)), slave_(std::move(slave)) {
    set_connected(other_end_open());
    next_check_ = now_us() + kModemIntervalUs;
}

PtyLine::~PtyLine() {
    drain(kFinalDrainMs);
    if (link_target(link_) == slave_) ::unlink(link_.c_str());
}

void PtyLine::drain(int timeout_ms) {
    const std::int64_t end = now_us() + std::int64_t{timeout_ms} * 1000;
    FdLine::drain(timeout_ms);
    wait_until_read(end);
}

// Closing the master hangs the other end up, and the kernel then throws away
// what its reader has not read yet: wait, within the drain's time, until it
// has. What was written reaches the reader's queue a moment later, so the
// queue must stay empty for a while before it counts as read.
void PtyLine::wait_until_read(std::int64_t end_us) {
    // After a hang-up too: the door's last words were handed over before it.
    // Once seen read, only what was written since needs waiting for (the end
    // of the program drains, and so does the destructor after it).
    if (dead_ || in_ < 0 || read_up_to_ == bytes_written_ || !other_end_open()) return;
    const int slave = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave < 0) return;
    // Holding the other end ourselves, we can no longer see its reader leave:
    // the time limit ends the wait then.
    std::int64_t empty_since = -1;
    for (;;) {
        int unread = 0;
        if (::ioctl(slave, FIONREAD, &unread) != 0) break;
        const std::int64_t now = now_us();
        if (unread > 0)
            empty_since = -1;
        else if (empty_since < 0)
            empty_since = now;
        else if (now - empty_since >= kReadQuietUs) {
            read_up_to_ = bytes_written_;
            break;
        }
        if (us_until(end_us) <= 0) break;
        pollfd p{in_, 0, 0};
        ::poll(&p, 1, kReadPollMs);
    }
    ::close(slave);
}

bool PtyLine::other_end_open() {
    if (in_ < 0) return false;
    pollfd p{in_, POLLIN, 0};
    return !(::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP));
}

bool PtyLine::caller_present() {
    bool open = other_end_open() && !hung_up_;
    if (open != connected()) set_carrier(open);
    return open;
}

void PtyLine::set_carrier(bool on) {
    if (on)
        call_begins();  // each call its own telnet negotiation
    else
        set_connected(false);
}

void PtyLine::lost() {
    set_connected(false);  // the other end may open again
}

bool PtyLine::pump() {
    if (in_ < 0) return false;
    bool changed = false;
    std::int64_t now = now_us();
    if (now >= next_check_) {
        bool open = other_end_open();
        if (!open) hung_up_ = false;
        if (hung_up_) open = false;
        if (open != connected()) {
            // What the last caller left unread must not reach the next one.
            if (!open) ::tcflush(in_, TCIOFLUSH);
            set_carrier(open);
            changed = true;
        }
        // A hung-up call is watched closely, so that its end is seen before
        // the next caller opens the pty.
        next_check_ = now + (connected() || hung_up_ ? kModemIntervalUs : kCallerLookIntervalUs);
    }
    if (!connected()) return changed;
    bool broke = false;
    return move_data(&broke) || changed;
}

void PtyLine::poll_fds(std::vector<pollfd>& fds) {
    if (connected()) FdLine::poll_fds(fds);  // a hung-up master polls ready forever
}

long long PtyLine::next_deadline_us() {
    return us_until(next_check_);
}

void PtyLine::hang_up() {
    // Nothing to close: the caller's end stays; only the call ends.
    if (connected()) write_out(true);
    hung_up_ = true;
    Line::hang_up();
}

// ---- tty ----------------------------------------------------------------------------------

std::unique_ptr<TtyLine> TtyLine::open_device(const std::string& path, Options options,
                                              std::string* error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno_text(path);
        return nullptr;
    }
    if (!::isatty(fd)) {
        *error = path + ": not a terminal device";
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<TtyLine>(fd, true, options);
}

TtyLine::TtyLine(int fd, bool owned, Options options) : FdLine(fd, fd, owned, options) {
    use_device_marks();
    struct termios t {};
    if (::tcgetattr(fd, &t) == 0) {
        saved_ = t;
        saved_valid_ = true;
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;  // carrier is watched here, not by the kernel
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &t);
    }
    read_modem_lines();
    next_check_ = now_us() + kModemIntervalUs;
}

TtyLine::~TtyLine() {
    drain(kFinalDrainMs);  // before the device's own output processing comes back
    if (in_ >= 0 && saved_valid_) ::tcsetattr(in_, TCSANOW, &saved_);
}

void TtyLine::read_modem_lines() {
    if (in_ < 0 || !has_modem_lines_) return;
    int bits = 0;
    if (::ioctl(in_, TIOCMGET, &bits) != 0) {
        has_modem_lines_ = false;  // a pty slave or the like: always on
        return;
    }
    override_status(kDsr, (bits & TIOCM_DSR) ? kDsr : 0);
    set_external_cts(bits & TIOCM_CTS);
    bool dcd = (bits & TIOCM_CAR) && !hung_up_;
    if (dcd != connected()) set_connected(dcd);
}

void TtyLine::lost() {
    // The device went away (EIO): no carrier and no line.
    dead_ = true;
    set_exists(false);
    override_status(0, 0);
    set_connected(false);
}

bool TtyLine::pump() {
    if (dead_ || in_ < 0) return false;
    bool changed = false;
    std::int64_t now = now_us();
    if (now >= next_check_) {
        next_check_ = now + kModemIntervalUs;
        std::uint8_t before = modem_status();
        read_modem_lines();
        changed = modem_status() != before;
    }
    if (!connected()) return changed;
    bool broke = false;
    return move_data(&broke) || changed;
}

long long TtyLine::next_deadline_us() {
    return has_modem_lines_ ? us_until(next_check_) : -1;
}

void TtyLine::set_modem_control(bool dtr, bool rts) {
    if (dtr && !this->dtr()) hung_up_ = false;  // a new call may come
    Line::set_modem_control(dtr, rts);
    if (in_ < 0 || !has_modem_lines_) return;
    int set = 0, clear = 0;
    (dtr ? set : clear) |= TIOCM_DTR;
    (rts ? set : clear) |= TIOCM_RTS;
    if (set) ::ioctl(in_, TIOCMBIS, &set);
    if (clear) ::ioctl(in_, TIOCMBIC, &clear);
}

namespace {
struct Speed {
    long rate;
    speed_t code;
};
// The termios flags that the line control register decides.
constexpr tcflag_t kFramingFlags = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},   {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600}, {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200},
};
}  // namespace

bool TtyLine::current_format(std::uint16_t* divisor, std::uint8_t* line_control) {
    struct termios t {};
    if (in_ < 0 || !saved_valid_) return false;
    t = saved_;
    speed_t code = ::cfgetospeed(&t);
    long rate = 0;
    for (const Speed& s : kSpeeds)
        if (s.code == code) rate = s.rate;
    // Faster than a divisor can say: the UART shows its fastest rate, which
    // stands for the device's own (set_format).
    if (rate == 0 && code != B0) rate = kSpeeds[std::size(kSpeeds) - 1].rate;
    if (rate == 0) return false;
    *divisor = static_cast<std::uint16_t>(115200L / rate);
    std::uint8_t lcr = 0;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            lcr = 0;
            break;
        case CS6:
            lcr = 1;
            break;
        case CS7:
            lcr = 2;
            break;
        default:
            lcr = 3;
            break;
    }
    if (t.c_cflag & CSTOPB) lcr |= 0x04;
    if (t.c_cflag & PARENB) {
        lcr |= 0x08;
        if (!(t.c_cflag & PARODD)) lcr |= 0x10;
        if (t.c_cflag & CMSPAR) lcr |= 0x20;
    }
    *line_control = lcr;
    reported_valid_ = true;
    reported_divisor_ = *divisor;
    reported_line_control_ = lcr;
    return true;
}

void apply_format(struct termios* t, std::uint16_t divisor, std::uint8_t line_control) {
    long rate = 115200L / (divisor ? divisor : 0x10000L);
    speed_t code = B50;
    long best = -1;
    for (const Speed& s : kSpeeds) {
        long d = s.rate > rate ? s.rate - rate : rate - s.rate;
        if (best < 0 || d < best) best = d, code = s.code;
    }
    ::cfsetispeed(t, code);
    ::cfsetospeed(t, code);
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t->c_cflag &= ~kFramingFlags;
    t->c_cflag |= kSizes[line_control & 0x03];
    if (line_control & 0x04) t->c_cflag |= CSTOPB;
    if (line_control & 0x08) {
        t->c_cflag |= PARENB;
        if (!(line_control & 0x10)) t->c_cflag |= PARODD;
        if (line_control & 0x20) t->c_cflag |= CMSPAR;  // mark (with odd) or space
    }
}

void TtyLine::set_format(std::uint16_t divisor, std::uint8_t line_control) {
    if (in_ < 0) return;
    struct termios t {};
    if (::tcgetattr(in_, &t) != 0) return;
    if (reported_valid_ && divisor == reported_divisor_ && line_control == reported_line_control_) {
        // The format the device came with: its own speed and framing, also
        // where the UART could only approximate them.
        ::cfsetispeed(&t, ::cfgetispeed(&saved_));
        ::cfsetospeed(&t, ::cfgetospeed(&saved_));
        t.c_cflag = (t.c_cflag & ~kFramingFlags) | (saved_.c_cflag & kFramingFlags);
    } else {
        apply_format(&t, divisor, line_control);
    }
    ::tcsetattr(in_, TCSANOW, &t);
}

void TtyLine::set_break(bool on) {
    if (in_ >= 0) ::ioctl(in_, on ? TIOCSBRK : TIOCCBRK);
    Line::set_break(on);
}

void TtyLine::hang_up() {
    hung_up_ = true;
    if (in_ >= 0 && has_modem_lines_) {
        int dtr = TIOCM_DTR;
        ::ioctl(in_, TIOCMBIC, &dtr);
    }
    Line::hang_up();
}

}  // namespace pc::line
