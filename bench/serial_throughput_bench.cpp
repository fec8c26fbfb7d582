// Serial output throughput: the door's port operations, the UART interrupt
// handler and the UART model, to a caller on a loopback TCP connection that
// reads as fast as it can. Prints bytes per second for block and byte writes,
// and for receiving through the handler from a memory line.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/port.h"
#include "comm/uart_driver.h"
#include "loopback.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/line/fd_line.h"
#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"

namespace {

constexpr std::uint16_t kBase = 0x3F8;
// Divides the 1 MiB sent per iteration evenly, into 1024 blocks.
constexpr std::size_t kChunk = 1024;

// Resets the machine and rebuilds only what serial output needs: no video, keyboard or door state.
// The UART takes over the line, at COM1's usual address and interrupt.
void boot_serial(std::shared_ptr<pc::line::Line> line) {
    pc::reset();
    pc::clock::init(pc::clock::Setting{});
    pc::dos::init({}, nullptr);
    pc::pic::init();
    pc::uart::init();
    pc::uart::install(kBase, 4, std::move(line));
    kvl::init_port_interface();
    kvl::init_uart_driver();
}

// A caller on the far end of a loopback connection, reading everything.
struct TcpCaller {
    // Both descriptors come from tcp_pair. The destructor closes caller_fd only; door_fd goes to
    // the FdLine that a benchmark builds on it.
    int door_fd = -1;
    int caller_fd = -1;
    // Atomic because the reader thread adds to it while the benchmark thread polls it. It is never
    // reset, so it has to be compared with a running total.
    std::atomic<std::uint64_t> received{0};
    std::thread reader;

    TcpCaller() {
        bench::tcp_pair(&door_fd, &caller_fd);
        // Started only once tcp_pair has filled in caller_fd, which the thread reads from straight
        // away.
        reader = std::thread([this] {
            std::vector<char> buf(1 << 16);
            for (;;) {
                ssize_t n = ::read(caller_fd, buf.data(), buf.size());
                // Zero is the end of the stream and a negative value an error; either one ends the
                // thread.
                if (n <= 0) break;
                received += static_cast<std::uint64_t>(n);
            }
        });
    }
    // The shutdown wakes a reader blocked in read, without which the join would wait for ever. The
    // descriptor is closed after the join, so the thread never reads a closed one.
    ~TcpCaller() {
        ::shutdown(caller_fd, SHUT_RDWR);
        reader.join();
        ::close(caller_fd);
    }
};

// Boots a new machine around the line, then opens the port with the same buffer sizes, FIFO and
// flow control as boot_remote_door. The port must be opened first, since that call fills in the
// handle that the flow control call takes.
kvl::PortHandle open_port_on(std::shared_ptr<pc::line::Line> line) {
    boot_serial(std::move(line));
    kvl::PortHandle h = nullptr;
    kvl::port_open(h, 0, 5000, 5000);
    kvl::uart_set_fifo(kBase, true, 8);
    kvl::port_enable_hardware_flow(h, 4000, 500, 0x0A);
    return h;
}

// An empty transmit buffer is not enough, because bytes may still be in the UART, the line or the
// socket; the caller's own count settles it. The total covers all iterations so far.
void wait_until_sent(kvl::PortHandle h, TcpCaller& caller, std::uint64_t total) {
    while (h->out_count != 0 || caller.received < total) pc::service();
}

void BM_PutBlockToTcpCaller(benchmark::State& state) {
    TcpCaller caller;
    auto line = std::make_shared<pc::line::FdLine>(caller.door_fd, caller.door_fd, true);
    kvl::PortHandle h = open_port_on(line);
    std::vector<std::uint8_t> chunk(kChunk);
    // The values 0 to 255, four times over in 1024 bytes.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i);
    const std::size_t per_iteration = 1 << 20;
    std::uint64_t total = 0;
    for (auto _ : state) {
        for (std::size_t sent = 0; sent < per_iteration; sent += kChunk) {
            while (kvl::port_output_free(h) < kChunk) pc::service();
            std::uint16_t written = 0;
            kvl::port_put_block(h, chunk.data(), kChunk, written);
        }
        total += per_iteration;
        // Inside the timed loop, so the rate is that of delivery to the caller and not of filling
        // the buffer.
        wait_until_sent(h, caller, total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    kvl::port_close(h);
    pc::dos::run_exit_chain(0);
}

// Sends the same 1 MiB an iteration as the block benchmark, but with a readiness check and a call
// for every byte, so the two rates show what block writes save.
void BM_PutCharToTcpCaller(benchmark::State& state) {
    TcpCaller caller;
    auto line = std::make_shared<pc::line::FdLine>(caller.door_fd, caller.door_fd, true);
    kvl::PortHandle h = open_port_on(line);
    const std::size_t per_iteration = 1 << 20;
    std::uint64_t total = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < per_iteration; ++i) {
            while (!kvl::port_transmit_ready(h)) pc::service();
            kvl::port_put_char(h, static_cast<std::uint8_t>(i));
        }
        total += per_iteration;
        wait_until_sent(h, caller, total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    kvl::port_close(h);
    pc::dos::run_exit_chain(0);
}

// Sender and receiver share one thread here: a whole block is injected, then service calls bring
// it through the handler while the loop takes it out byte by byte.
void BM_ReceiveFromMemoryLine(benchmark::State& state) {
    auto line = std::make_shared<pc::line::MemoryLine>();
    line->honour_rts(true);  // a sender that stops when RTS drops, or bytes are lost
    kvl::PortHandle h = open_port_on(line);
    // 65536 bytes against a port opened with 5000-byte buffers, so the block cannot fit at once
    // and flow control has to hold the sender back.
    const std::string block(1 << 16, 'r');
    std::uint64_t total = 0;
    for (auto _ : state) {
        line->inject(block);
        // The count moves only when a byte has been taken; a pass that finds none runs the machine
        // and tries again.
        for (std::size_t got = 0; got < block.size();) {
            if (!kvl::port_char_ready(h)) {
                pc::service();
                continue;
            }
            std::uint8_t b;
            kvl::port_get_char(h, b);
            ++got;
        }
        total += block.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    kvl::port_close(h);
    pc::dos::run_exit_chain(0);
}

}  // namespace

BENCHMARK(BM_PutBlockToTcpCaller)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PutCharToTcpCaller)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReceiveFromMemoryLine)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
