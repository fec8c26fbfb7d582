// Files sent with ZMODEM to lrzsz's rz, each beside sz sending the same file
// to the same rz in the same run: throughput over loopback TCP, the share of
// a paced 115,200 bit/s line's rate, CPU per megabyte sent and resident
// memory during a transfer. The door runs in this process, from the
// send-file driver down through the UART model to a real socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "pc/keyboard.h"
#include "pc/line/fd_line.h"
#include "remote_door.h"
#include "transfer/send_file.h"
#include "transfer/transfer_records.h"
#include "transfer/zmodem_sender.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// With 8N1 each byte takes ten bits, start and stop bit included, which gives 11,520 bytes per
// second.
constexpr double kPacedBytesPerSecond = 115200.0 / 10;  // 8N1

// The result of one transfer. For the door the memory figures come from sampling this process; for
// sz the peak comes from the kernel's accounting of the child, and rss_kb stays 0.
struct Outcome {
    double seconds = 0;
    double cpu_seconds = 0;
    long rss_kb = 0;       // at the start
    long peak_rss_kb = 0;  // highest while sending
    bool whole = false;    // the received file is the sent one
};

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// User and system time of all threads of this process, without its children, so rz is not charged
// to the door. It is meaningful as a difference between two calls.
double process_cpu() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Reads the file word by word and skips the rest of a line whose key does not match. The result is
// in kB, or 0 if the key is not found.
long resident_kb() {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == "VmRSS:") {
            in >> value;
            return value;
        }
        in.ignore(1 << 10, '\n');
    }
    return 0;
}

// The highest resident size while it lives.
class RssWatch {
  public:
    // The peak starts at the current size, so even a transfer that ends before the first sample
    // has a value.
    RssWatch() : peak_(resident_kb()) {
        thread_ = std::thread([this] {
            while (!stop_) {
                // Only this thread writes peak_ once it runs, so the separate load and store
                // cannot lose an update.
                peak_ = std::max(peak_.load(), resident_kb());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // Has to be called exactly once: a std::thread that is still joinable when destroyed ends the
    // program, and a second join throws. After the join peak_ no longer changes.
    long stop() {
        stop_ = true;
        thread_.join();
        return peak_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_;
    std::thread thread_;
};

// Starts a program with in and out as its standard input and output and returns its pid without
// waiting; the caller collects it with reap(). An empty dir keeps the current directory.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, const fs::path& dir) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::dup2(in, 0);
    ::dup2(out, 1);
    // A directory that cannot be entered ends the child with 126 and a program that cannot be run
    // with 127, as in a shell. _exit leaves out the parent's exit handlers and buffered output.
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// Waits for the child; its CPU seconds and peak resident size.
int reap(pid_t pid, double* cpu = nullptr, long* rss_kb = nullptr) {
    int status = 0;
    rusage u{};
    ::wait4(pid, &status, 0, &u);
    if (cpu)
        *cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in kB, the same unit as resident_kb().
    if (rss_kb) *rss_kb = u.ru_maxrss;
    // A child ended by a signal gives 128 plus its number, so SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // A missing file counts as different. If both are missing, the two sizes are the same error
    // value, and ec is what gives false.
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 16), q(1 << 16);
    // The last read comes up short and puts the stream in a failed state, but its bytes are
    // compared before the loop tests that. A file of exactly 64 KiB takes one more pass that
    // compares nothing.
    while (x && y) {
        x.read(p.data(), std::streamsize(p.size()));
        y.read(q.data(), std::streamsize(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin()))
            return false;
    }
    return true;
}

// Clears out an earlier result, so that same_file() cannot be satisfied by a file left from
// another transfer.
fs::path fresh_dir(const fs::path& root, const std::string& name) {
    fs::remove_all(root / name);
    fs::create_directories(root / name);
    return root / name;
}

// Takes the place of the window's display, so the engine's status calls cost next to nothing.
void no_status(kvl::TransferHandle, bool, bool) {}

// The same batch without the transfer window, for what the window costs.
bool send_without_window(const fs::path& file) {
    kvl::TransferHandle h = nullptr;
    kvl::zmodem_create_default(h, kvl::door_port());
    if (kvl::comm_status != kvl::kOk) return false;
    kvl::set_status_proc(h, no_status);
    kvl::set_file_mask(h, file.string());
    kvl::zmodem_send_files(h);
    // Read before zmodem_destroy(), so that the result is that of the send.
    const bool ok = kvl::comm_status == kvl::kOk;
    kvl::zmodem_destroy(h);
    return ok;
}

// Sends from this process to a child rz over a TCP pair. The machine is booted before the clock
// starts, so its start-up is not in the figures. With window false the engine is driven directly
// instead of through the send-file driver.
Outcome door_sends(const fs::path& file, const fs::path& into, bool paced, bool window = true) {
    int door_end = -1, caller = -1;
    bench::tcp_pair(&door_end, &caller);
    auto line = std::make_shared<pc::line::FdLine>(door_end, door_end, true,
                                                   pc::line::Options{.paced = paced});
    // rz gets its own copies of caller, and the parent's is closed right after. If it stayed open,
    // the door's end would not see the connection close when rz exits.
    pid_t rz = spawn({"rz", "-y"}, caller, caller, into);
    ::close(caller);
    bench::boot_remote_door(line);
    pc::keyboard::init();  // the sysop's ESC is looked for at every step
    if (paced) kvl::port_set_line(kvl::door_port(), 115200, 0, 8, 1);
    kvl::init_transfer();
    kvl::init_send_file();

    Outcome o;
    o.rss_kb = resident_kb();
    RssWatch watch;
    const auto t0 = Clock::now();
    const double cpu0 = process_cpu();
    // A failure is printed but does not stop the run; the figures are still filled in and whole
    // tells whether the file arrived.
    if (!(window ? kvl::send_file_to_caller(file.string()) : send_without_window(file)))
        std::printf("the door's transfer failed: %u\n", unsigned{kvl::comm_status});
    o.seconds = since(t0);
    o.cpu_seconds = process_cpu() - cpu0;
    o.peak_rss_kb = watch.stop();
    kvl::port_close(kvl::door_port());
    pc::uart::init();
    // rz must have ended before the comparison, or its file might not be fully written.
    reap(rz);
    o.whole = same_file(file, into / file.filename());
    return o;
}

// Moves what one descriptor gives to the other, the way to the receiver as
// the paced UART does it: at the line's rate, and no more than a 16550's
// FIFO and shift register (17 bytes) at once after a pause, until either
// side closes.
void paced_relay(int sender, int receiver) {
    constexpr double kMostAtOnce = 17;
    auto last = Clock::now();
    double credit = 0;
    std::string to_receiver;
    char buf[4096];
    for (;;) {
        const auto now = Clock::now();
        // Elapsed time earns bytes at the line's rate, up to the cap. A pass after 1 ms adds 11.52
        // bytes; a pause of 10 ms would add 115.2 and is cut to 17.
        credit = std::min(kMostAtOnce, credit + std::chrono::duration<double>(now - last).count() *
                                                    kPacedBytesPerSecond);
        last = now;
        // With 8192 bytes waiting, the sender is no longer read, so its socket fills up and sz is
        // slowed down. The 1 ms timeout lets credit grow while nothing arrives.
        pollfd fds[2] = {{sender, static_cast<short>(to_receiver.size() < 8192 ? POLLIN : 0), 0},
                         {receiver, POLLIN, 0}};
        ::poll(fds, 2, 1);
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(sender, buf, sizeof buf);
            if (n <= 0) break;
            to_receiver.append(buf, std::size_t(n));
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(receiver, buf, sizeof buf);
            if (n <= 0) break;
            if (::write(sender, buf, std::size_t(n)) != n) break;
        }
        // Only whole bytes go out and the fraction stays in credit: 11.52 sends 11 and keeps 0.52,
        // so the average rate is not rounded down.
        const std::size_t may = std::min(to_receiver.size(), std::size_t(credit));
        if (may > 0) {
            ssize_t n = ::write(receiver, to_receiver.data(), may);
            if (n <= 0) break;
            to_receiver.erase(0, std::size_t(n));
            credit -= double(n);
        }
    }
    ::shutdown(receiver, SHUT_RDWR);
    ::shutdown(sender, SHUT_RDWR);
}

// Runs sz and rz as two children. Unpaced, they share the TCP pair directly; paced, sz writes to a
// local socket pair and a relay thread carries the bytes on to TCP. The time includes starting
// both programs, and the CPU figure is that of sz alone.
Outcome sz_sends(const fs::path& file, const fs::path& into, bool paced) {
    int sender = -1, receiver = -1;
    bench::tcp_pair(&sender, &receiver);
    std::thread relay;
    int sz_end = sender;
    if (paced) {
        int pair[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        sz_end = pair[0];
        relay = std::thread(paced_relay, pair[1], sender);
    }
    Outcome o;
    const auto t0 = Clock::now();
    pid_t rz = spawn({"rz", "-y"}, receiver, receiver, into);
    pid_t sz = spawn({"sz", file.string()}, sz_end, sz_end, "");
    ::close(receiver);
    // Without the parent's copy the relay sees a hang-up when sz exits. In the unpaced case sz_end
    // is sender itself, which is closed further down.
    if (paced) ::close(sz_end);
    reap(rz);
    // The time ends when the receiver has exited, not when sz has written its last byte.
    o.seconds = since(t0);
    reap(sz, &o.cpu_seconds, &o.peak_rss_kb);
    if (relay.joinable()) relay.join();
    if (!paced) ::close(sender);
    o.whole = same_file(file, into / file.filename());
    return o;
}

// A linear congruential generator with a fixed start, so both senders and each run get the same
// bytes. Bits 23 to 30 are used because the low bits of such a generator repeat after short
// periods.
void write_random(const fs::path& path, std::size_t size) {
    std::vector<char> bytes(size);
    std::uint32_t x = 12345;
    for (char& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 23);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(size));
}

}  // namespace

int main() {
    // Line buffering shows each result at once, even when the output goes to a pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    ::signal(SIGPIPE, SIG_IGN);
    const fs::path root = fs::temp_directory_path() / ("kvl-zbench-" + std::to_string(::getpid()));
    fs::create_directories(root);

    {
        // KVL_BENCH_MB makes it smaller, e.g. under callgrind.
        const char* scale = std::getenv("KVL_BENCH_MB");
        const std::size_t size = std::size_t(scale ? std::atoi(scale) : 50) << 20;
        const fs::path file = root / "big.bin";
        write_random(file, size);
        // Rates are in decimal megabytes, although the size is set in MiB: 50 MiB count as 52.43
        // MB.
        const double mb = double(size) / 1e6;
        Outcome door = door_sends(file, fresh_dir(root, "door"), false);
        Outcome sz = sz_sends(file, fresh_dir(root, "sz"), false);
        // The last figure divides sz's time by the door's, which is the ratio of their
        // throughputs: above 1 the door is faster.
        std::printf("loopback TCP, %zu MiB: door %.2f MB/s%s, sz %.2f MB/s%s, door/sz %.3f\n",
                    size >> 20, mb / door.seconds, door.whole ? "" : " (FILE DIFFERS)",
                    mb / sz.seconds, sz.whole ? "" : " (FILE DIFFERS)", sz.seconds / door.seconds);
        std::printf("CPU per MB sent: door %.2f ms, sz %.2f ms\n", 1e3 * door.cpu_seconds / mb,
                    1e3 * sz.cpu_seconds / mb);
        Outcome bare = door_sends(file, fresh_dir(root, "bare"), false, false);
        std::printf("the transfer window: %.2f ms of CPU per MB with it, %.2f ms without\n",
                    1e3 * door.cpu_seconds / mb, 1e3 * bare.cpu_seconds / mb);
        std::printf(
            "resident memory: door %ld kB before, %ld kB at most while sending; sz %ld kB at "
            "most\n",
            door.rss_kb, door.peak_rss_kb, sz.peak_rss_kb);
    }
    {
        // At 11,520 bytes per second these 262,144 bytes need at least 22.8 seconds for each
        // sender.
        const std::size_t size = 256u << 10;
        const fs::path file = root / "paced.bin";
        write_random(file, size);
        Outcome door = door_sends(file, fresh_dir(root, "door"), true);
        Outcome sz = sz_sends(file, fresh_dir(root, "sz"), true);
        // Throughput as a percentage of the line rate: 25 seconds would be 10,486 bytes per
        // second, or 91.0%.
        const auto share = [&](const Outcome& o) {
            return 100 * double(size) / o.seconds / kPacedBytesPerSecond;
        };
        std::printf(
            "paced 115200 bit/s, 256 kB of random bytes: door %.1f%% of the line rate%s, sz "
            "%.1f%%%s\n",
            share(door), door.whole ? "" : " (FILE DIFFERS)", share(sz),
            sz.whole ? "" : " (FILE DIFFERS)");
        std::printf("CPU while sending on the paced line: door %.2f%% of a core, sz %.2f%%\n",
                    100 * door.cpu_seconds / door.seconds, 100 * sz.cpu_seconds / sz.seconds);
    }
    fs::remove_all(root);
    return 0;
}
