// Bytes per second from an interrupt handler through the UART's transmit
// register to a caller on loopback TCP, one byte per transmit interrupt, and
// the same into a memory line (the model alone, without the socket).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "../tests/pc/mini_driver.h"
#include "pc/clock.h"
#include "pc/line/fd_line.h"
#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"

namespace {

// The UART is installed and the driver opened at this same address; the two must agree.
constexpr std::uint16_t kBase = 0x3F8;
constexpr std::size_t kBytes = 16u << 20;
constexpr std::size_t kChunk = 5000;  // the door's transmit ring

// Sets up no port layer, as MiniDriver works the UART itself. Runs before each measurement, so the
// second line meets a machine without the first one's UART state.
void boot() {
    pc::reset();
    pc::clock::init(pc::clock::Setting{});
    pc::pic::init();
    pc::uart::init();
}

// Queues one chunk at a time and services the machine until the driver has sent it. The clock
// stops only when the line has no output pending either. The caller's pointer is copied, not
// moved, into the UART, because the line is still asked for its pending output afterwards.
double send_through(std::shared_ptr<pc::line::Line> line) {
    pc::uart::install(kBase, 4, line);
    serialtest::MiniDriver::open(kBase, 4);
    std::string chunk(kChunk, 'x');
    auto start = std::chrono::steady_clock::now();
    std::size_t queued = 0;
    // Whole chunks only: 16777216 bytes take 3356 of them, which is 16780000 bytes queued.
    while (queued < kBytes) {
        serialtest::MiniDriver::send(chunk);
        queued += kChunk;
        while (!serialtest::MiniDriver::all_sent()) pc::service();
    }
    while (line->pending_output() > 0) pc::service();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Millions of bytes a second, not MiB.
    return static_cast<double>(kBytes) / s / 1e6;
}

}  // namespace

int main() {
    boot();
    // Throws the sent bytes away after every pump that moved some, so that 16 MB does not pile up
    // in memory during the run.
    struct Discard : pc::line::MemoryLine {
        bool pump() override {
            bool moved = MemoryLine::pump();
            if (moved) take_sent();
            return moved;
        }
    };
    double mem = send_through(std::make_shared<Discard>());

    boot();
    std::string error;
    int port = 0;
    // Port 0 lets the system pick a free one, which comes back through the pointer for the caller
    // to connect to.
    int listener = pc::line::listen_socket("127.0.0.1", "0", &port, &error);
    if (listener < 0) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::atomic<std::size_t> got{0};
    // Started before accept_line, which needs somebody to connect. The listener already exists, so
    // the connection can be made even if this thread gets there first.
    std::thread caller([&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        char buf[1 << 16];
        ssize_t r;
        while ((r = ::read(fd, buf, sizeof buf)) > 0) got += static_cast<std::size_t>(r);
        ::close(fd);
    });
    std::shared_ptr<pc::line::Line> tcp = pc::line::accept_line(listener, {}, &error);
    double net = send_through(tcp);
    // Ends the stream, so the caller's read returns 0 and its thread finishes. Without it the join
    // would not return; after the join the received count is final.
    tcp->hang_up();
    caller.join();
    std::printf("uart transmit, memory line: %.1f MB/s\n", mem);
    std::printf("uart transmit, loopback TCP: %.1f MB/s (%zu bytes received)\n", net, got.load());
    return 0;
}
