/*
 * Plays the remote user of the door: types at it, collects its output, and hands the line to a
 * real rz process for a ZMODEM transfer. Before and after a transfer the test's thread reads the
 * line through pump(), which fills received_. start_rz() passes the reading to a relay thread that
 * waits for the sender's opening header and then copies both ways, with optional faults and a
 * speed limit. relaying_ marks who owns the line, mutex_ guards the collected text, and wait_rz()
 * must join the relay before the next start. On a telnet line, bytes pass through libtelnet in
 * both directions.
 */
#include "support/zmodem_caller.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "support/loopback.h"
#include "support/pty_pair.h"

namespace kvl::test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The start of a ZMODEM hex header of type 00. The literal is split because a hex escape takes as
// many hex digits as follow, and B00 would be swallowed by \x18.
const std::string kZrqinitMarker =
    "**\x18"
    "B00";

namespace {

// Binary both ways, the door echoes, no go-ahead.
const telnet_telopt_t kCallerOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

std::atomic<int> log_counter{0};
constexpr std::size_t kTailSize = 256;

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Writes what the descriptor takes now; the rest stays in bytes.
bool write_some(int fd, std::string& bytes) {
    // A full descriptor or an interrupted call counts as success with bytes left over, for the
    // caller to retry; false means the write really failed.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        bytes.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

// Receives libtelnet's events. Decoded data goes to the string that decode() has set for the
// length of its call, while bytes for the wire, both encoded data and negotiation answers, join
// to_door_. Decoding input can therefore create output, which is why reads are followed by a
// flush.
struct CallerTelnet {
    static void event(telnet_t*, telnet_event_t* ev, void* user) {
        ZmodemCaller& c = *static_cast<ZmodemCaller*>(user);
        if (ev->type == TELNET_EV_DATA && c.decode_into_)
            c.decode_into_->append(ev->data.buffer, ev->data.size);
        else if (ev->type == TELNET_EV_SEND)
            c.to_door_.append(ev->data.buffer, ev->data.size);
    }
};

ZmodemCaller::ZmodemCaller(bool telnet) : telnet_(telnet) {
    // rz may be gone while its input is still being written.
    ::signal(SIGPIPE, SIG_IGN);
    // On other lines codec_ stays null, and encode() and decode() pass bytes through unchanged.
    if (telnet_) codec_ = telnet_init(kCallerOptions, &CallerTelnet::event, 0, this);
    log_path_ =
        "/tmp/kvl-rz-" + std::to_string(::getpid()) + "-" + std::to_string(log_counter++) + ".log";
}

ZmodemCaller::~ZmodemCaller() {
    // The relay thread uses rz_, fd_ and codec_, so it is told to stop and joined before these are
    // released.
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    rz_.reset();
    if (fd_ >= 0) ::close(fd_);
    if (codec_) telnet_free(codec_);
    ::unlink(log_path_.c_str());
}

bool ZmodemCaller::connect_tcp(int port, std::chrono::milliseconds timeout,
                               const std::function<bool()>& still_waiting) {
    const int fd = connect_loopback(port, timeout, still_waiting);
    if (fd < 0) return false;
    adopt(fd);
    return true;
}

bool ZmodemCaller::open_pty(const std::string& link, std::chrono::milliseconds timeout) {
    const int fd = open_pty_link(link, timeout);
    if (fd < 0) return false;
    adopt(fd);
    return true;
}

void ZmodemCaller::adopt(int fd) {
    // From here on the descriptor belongs to this object. It is made non-blocking so that a door
    // which stops reading cannot hang a write.
    fd_ = fd;
    set_nonblocking(fd_);
}

void ZmodemCaller::decode(const char* data, std::size_t n, std::string& into) {
    if (!codec_) {
        into.append(data, n);
        return;
    }
    decode_into_ = &into;
    telnet_recv(codec_, data, n);
    decode_into_ = nullptr;
}

void ZmodemCaller::encode(const char* data, std::size_t n) {
    if (codec_)
        telnet_send(codec_, data, n);
    else
        to_door_.append(data, n);
}

// With wait set, keeps trying for about five seconds. True means no write failed, not that
// to_door_ is empty: bytes may remain when the time runs out or wait is false.
bool ZmodemCaller::flush_to_door(bool wait) {
    const auto end = Clock::now() + 5s;
    while (true) {
        if (!write_some(fd_, to_door_)) return false;
        if (to_door_.empty() || !wait || Clock::now() > end) return true;
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 20);
    }
}

// Sends one character at a time, and picks up echoes and telnet requests in between. Use it only
// while no relay runs, because to_door_ is not guarded by mutex_ and the relay thread writes to it
// too.
void ZmodemCaller::type(const std::string& text, std::chrono::milliseconds gap) {
    for (char c : text) {
        encode(&c, 1);
        flush_to_door(true);
        std::this_thread::sleep_for(gap);
        pump(0ms);
    }
}

bool ZmodemCaller::pump(std::chrono::milliseconds wait) {
    // During a transfer the relay thread reads fd_; a second reader here would steal bytes from
    // rz.
    if (relaying_ || fd_ < 0 || closed_) return !closed_;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
        char buf[65536];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        // End of file closes the line, and so do read errors other than the two that merely mean
        // "try again".
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            closed_ = true;
        } else if (n > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            decode(buf, static_cast<std::size_t>(n), received_);
        }
    }
    flush_to_door(false);  // telnet answers
    return !closed_;
}

bool ZmodemCaller::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (received().find(text) != std::string::npos) return true;
        // Nothing more can arrive on a closed line, so the wait ends here with a last search and
        // does not use up the timeout.
        if (!pump() && !relaying_) return received().find(text) != std::string::npos;
    }
    return false;
}

std::string ZmodemCaller::received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void ZmodemCaller::clear_received() {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

void ZmodemCaller::hang_up() {
    // Shutting down leaves the descriptor open, so a relay still polling it keeps a valid number;
    // the destructor closes it.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void ZmodemCaller::start_rz(const std::string& dir, const std::vector<std::string>& arguments,
                            LineFaults faults) {
    // The results of an earlier run are cleared before the thread exists. That earlier run must
    // have been joined by wait_rz(), since assigning to a joinable std::thread terminates the
    // program.
    stop_ = false;
    rz_exit_ = -1;
    to_rz_count_ = 0;
    faults_made_ = 0;
    tail_.clear();
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // rz from the PATH, in the directory it is to write into.
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec rz \"$@\"", dir};
    // In sh -c the word after the script is $0, here dir, and these become "$@", so blanks in them
    // are not split. The exec makes rz replace the shell, so the child's exit code is rz's own.
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    rz_ = std::make_unique<ChildProcess>();
    rz_->start(argv, {}, {{0, pair[0]}, {1, pair[0]}, {2, log}});
    ::close(pair[0]);
    ::close(log);
    // Set before the thread starts, so a wait_rz() or pump() that follows at once already sees the
    // transfer as running.
    relaying_ = true;
    relay_ = std::thread(&ZmodemCaller::relay, this, pair[1], faults);
}

int ZmodemCaller::wait_rz(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (relaying_ && Clock::now() < end) std::this_thread::sleep_for(5ms);
    // On a time-out the relay is asked to leave its loop, and rz_exit_ then normally keeps the -1
    // for "no exit code". The join comes before rz_ is dropped because the relay still calls it.
    if (relaying_) stop_ = true;
    if (relay_.joinable()) relay_.join();
    rz_.reset();
    return rz_exit_;
}

bool ZmodemCaller::wait_rz_bytes(std::size_t n, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    // The count covers bytes queued for rz after faults were applied, not bytes that rz has read.
    while (to_rz_count_ < n) {
        if (!relaying_ || Clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::string ZmodemCaller::before_transfer() {
    std::lock_guard<std::mutex> lock(mutex_);
    return before_;
}

std::string ZmodemCaller::door_tail() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tail_;
}

std::string ZmodemCaller::rz_log() const {
    std::string out;
    if (FILE* f = std::fopen(log_path_.c_str(), "rb")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

// Damages the stream on its way to rz. The faults and rng arguments are references, so the place
// of the next fault and the random sequence carry over from chunk to chunk.
void ZmodemCaller::spoil(std::string& bytes, LineFaults& faults, std::uint32_t& rng) {
    // Zero turns faults off, and also keeps the remainder below from dividing by zero.
    if (faults.every == 0) return;
    auto next = [&rng] { return rng = rng * 1664525u + 1013904223u; };
    std::string out;
    out.reserve(bytes.size());
    std::size_t position = to_rz_count_;
    for (std::size_t i = 0; i < bytes.size(); ++i, ++position) {
        if (position >= faults.start && position < faults.stop) {
            // With every at 1000 the next fault lies 500 to 1499 bytes after this one.
            faults.start = position + faults.every / 2 + next() % faults.every;
            ++faults_made_;
            if (next() & 1) {
                // The mask is not zero, so the byte always changes: 0x41 becomes 0x1B.
                out += static_cast<char>(bytes[i] ^ 0x5A);
            } else {
                // Drops a run of at most 48 bytes. For a run of 10, i moves on by 9 here and by 1
                // in the loop header. A run that passes the end of the chunk stops there and takes
                // nothing from the next one.
                const std::size_t drop = 1 + next() % 48;
                i += drop - 1;
                position += drop - 1;
            }
            continue;
        }
        out += bytes[i];
    }
    bytes.swap(out);
}

// Runs on its own thread in two stages: first it gathers door output until the marker appears,
// then it shuttles bytes between the door and rz until rz ends or stop_ is set.
void ZmodemCaller::relay(int to_rz_fd, LineFaults faults) {
    std::uint32_t rng = faults.seed;
    std::string pending;
    std::size_t at = std::string::npos;
    char buf[65536];
    while (!stop_ && at == std::string::npos) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms limit bounds how long a stop request can go unnoticed on a silent line.
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n == 0) {
            closed_ = true;
            break;
        }
        if (n > 0) decode(buf, static_cast<std::size_t>(n), pending);
        flush_to_door(false);
        // Searches the whole of pending, because the marker may be split between two reads.
        at = pending.find(kZrqinitMarker);
    }
    // No transfer began. Closing the socket ends rz's input, and rz_exit_ keeps the -1 from
    // start_rz().
    if (at == std::string::npos) {
        ::close(to_rz_fd);
        relaying_ = false;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        before_ = pending.substr(0, at);
    }
    // The marker itself stays in pending, as rz needs the complete header.
    pending.erase(0, at);

    int code = -1;
    set_nonblocking(to_rz_fd);
    std::string to_rz;
    auto take = [&](std::string& chunk) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before spoil(), so door_tail() shows what the door sent and not the damaged
            // copy.
            tail_ += chunk;
            if (tail_.size() > kTailSize) tail_.erase(0, tail_.size() - kTailSize);
        }
        spoil(chunk, faults, rng);
        to_rz_count_ += chunk.size();
        to_rz += chunk;
    };
    take(pending);
    // A slow line takes from the door only what its speed allowed so far, so
    // the rest waits on the door's side.
    const auto line_start = Clock::now();
    std::size_t line_taken = 0;
    // Gives the bytes that may be read now. At 11520 bytes per second, 100 ms make 1152 due; with
    // 1000 already taken, 152 are left. A rate of zero means no limit beyond the buffer size.
    auto line_allows = [&]() -> std::size_t {
        if (faults.bytes_per_second == 0) return sizeof buf;
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - line_start);
        const auto due = static_cast<std::size_t>(us.count()) * faults.bytes_per_second / 1000000;
        return due > line_taken ? std::min(due - line_taken, sizeof buf) : 0;
    };
    while (!stop_) {
        if (!rz_->running()) {
            code = rz_->wait_exit(std::chrono::seconds(1));
            break;
        }
        const std::size_t allowed = line_allows();
        // Without an allowance, waiting door data must not wake the poll, or the loop would spin.
        // The poll then uses a shorter timeout, so the growing allowance is noticed soon.
        const bool take_more = !closed_ && allowed > 0;
        pollfd fds[2] = {
            {fd_, static_cast<short>((take_more ? POLLIN : 0) | (to_door_.empty() ? 0 : POLLOUT)),
             0},
            {to_rz_fd, static_cast<short>(POLLIN | (to_rz.empty() ? 0 : POLLOUT)), 0}};
        if (::poll(fds, 2, take_more ? 10 : 2) <= 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            // A hang-up can wake the poll even with no allowance. Reading zero bytes would return
            // 0 and look like a closed line, so at least one byte is asked for.
            ssize_t n = closed_ ? 0 : ::read(fd_, buf, std::max<std::size_t>(allowed, 1));
            if (n > 0) {
                line_taken += static_cast<std::size_t>(n);
                std::string chunk;
                decode(buf, static_cast<std::size_t>(n), chunk);
                take(chunk);
            } else if (n == 0 && !closed_) {
                closed_ = true;  // the door hung up: rz sees its input end
                ::shutdown(to_rz_fd, SHUT_WR);
            }
        }
        if (fds[1].revents & POLLIN) {
            ssize_t n = ::read(to_rz_fd, buf, sizeof buf);
            if (n > 0) encode(buf, static_cast<std::size_t>(n));
        }
        // Tried on each pass that gets this far, whatever the poll reported, because a full
        // non-blocking socket just leaves the bytes queued.
        write_some(to_rz_fd, to_rz);
        if (!closed_) flush_to_door(false);
    }
    // rz's last words are still in the pair.
    ssize_t n;
    while ((n = ::read(to_rz_fd, buf, sizeof buf)) > 0) encode(buf, static_cast<std::size_t>(n));
    // Waits for the door to take rz's closing bytes, within the limit in flush_to_door().
    if (!closed_) flush_to_door(true);
    ::close(to_rz_fd);
    rz_exit_ = code;
    // Cleared last, because from this moment pump() may use fd_ and to_door_ on the test's thread
    // again.
    relaying_ = false;
}

}  // namespace kvl::test
