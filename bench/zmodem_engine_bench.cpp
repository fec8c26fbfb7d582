// What the ZMODEM sender adds to sending a file: the same file, read through
// the DOS file services, goes to a memory line once through the engine
// (escaping, CRCs, subpackets, headers, status refreshes) and once as plain
// 1 KB blocks through port_put_block. Both arms run side by side in one
// process, alternately, and the ratio of their times is printed.
//
//   zmodem_engine_bench [--mb=N] [--rounds=N] [--arm=engine|plain]
//
// With --arm only that arm runs once, for counting instructions:
//   valgrind --tool=callgrind zmodem_engine_bench --arm=engine --mb=2
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "comm/port.h"
#include "comm/uart_driver.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "support/zmodem_peer.h"
#include "transfer/transfer_records.h"
#include "transfer/zmodem_sender.h"

namespace {

namespace zm = kvl::zmodem;

// Both the UART model installed by boot() and the FIFO setting use this base address, so the two
// have to agree.
constexpr std::uint16_t kBase = 0x3F8;

// boot() puts a new line here for each run; FarEnd and answer() reach it through this global, as
// the engine's callbacks are handed only the transfer.
std::shared_ptr<pc::line::MemoryLine> line;
kvl::PortHandle port = nullptr;

// Builds the machine afresh, so that each run of either arm starts from the same state. The memory
// line exists before the UART is installed on it, and the port is opened only after the port
// interface and driver are initialised.
void boot() {
    pc::reset();
    pc::clock::init(pc::clock::Setting{});
    pc::dos::init({}, nullptr);
    pc::dos::init_files();
    pc::pic::init();
    pc::uart::init();
    line = std::make_shared<pc::line::MemoryLine>();
    pc::uart::install(kBase, 4, line);
    kvl::init_port_interface();
    kvl::init_uart_driver();
    kvl::init_transfer();
    port = nullptr;
    kvl::port_open(port, 0, 5000, 5000);
    kvl::port_set_line(port, 115200, 0, 8, 1);
    kvl::uart_set_fifo(kBase, true, 8);
}

void shut_down() {
    kvl::port_close(port);
    pc::dos::run_exit_chain(0);
}

// The far end: takes what was sent and looks for header lead-ins, as a
// receiver must. The plain arm does the same work on its bytes.
struct FarEnd {
    // An unfinished lead-in from the end of one take(), put in front of the next bytes so that a
    // header split between two calls is still found.
    std::string carry;
    std::uint64_t received = 0;

    // The frame types of the headers in what arrived.
    template <typename OnHeader>
    void take(OnHeader on_header) {
        std::string bytes = line->take_sent();
        // Only the new bytes are counted; those in carry were counted when they arrived.
        received += bytes.size();
        if (bytes.empty()) return;
        std::string seen = carry + bytes;
        carry.clear();
        // A hex header starts with two asterisks, a binary one with a single asterisk. The search
        // matches the asterisk next to the 0x18, so the form byte is at + 2 in both.
        for (std::size_t at = seen.find("*\x18"); at != std::string::npos;
             at = seen.find("*\x18", at + 1)) {
            // Five bytes cover the lead-in, the form and two hex digits of the type. If only four
            // have arrived, nothing is reported and the search resumes from here in the next call.
            if (at + 5 > seen.size()) {
                carry = seen.substr(at);  // completed by the next bytes
                break;
            }
            const char form = seen[at + 2];
            if (form == 'B') {
                auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
                // The type is two lower-case hex digits: '0' and 'b' give 0 << 4 | 11 = 11.
                on_header(static_cast<std::uint8_t>(nib(seen[at + 3]) << 4 | nib(seen[at + 4])));
            } else if (form == 'A' || form == 'C') {
                // Binary headers carry the type as one raw byte, so no digits are decoded.
                on_header(static_cast<std::uint8_t>(seen[at + 3]));
            }
        }
        // A closing asterisk may be the first half of a lead-in whose 0x18 comes next. A longer
        // piece already kept in carry must not be overwritten.
        if (carry.empty() && seen.back() == '*') carry = "*";
    }
};

FarEnd far_end;

// Plays the receiver for the engine arm. ZFILE is answered with position 0, which asks for the
// file from its start, and ZEOF with a new ZRINIT, which lets the sender go on to the next file or
// finish. Other types, data headers among them, get no reply.
void answer(std::uint8_t type) {
    switch (type) {
        case zm::kZrqinit:
            line->inject(kvl::test::hex_header(zm::kZrinit, kvl::test::zrinit_value(0, true)));
            break;
        case zm::kZfile:
            line->inject(kvl::test::hex_header(zm::kZrpos, 0));
            break;
        case zm::kZeof:
            line->inject(kvl::test::hex_header(zm::kZrinit, kvl::test::zrinit_value(0, true)));
            break;
        case zm::kZfin:
            line->inject(kvl::test::hex_header(zm::kZfin));
            break;
        default:
            break;
    }
}

// Runs as the protocol's idle hook. While zmodem_send_files() is at work, the replies the sender
// waits for come from here alone.
void idle(kvl::TransferHandle) {
    far_end.take(answer);
}

// The values a status window reads, at each refresh.
void status(kvl::TransferHandle h, bool, bool) {
    // The volatile store keeps the computed sum from being optimised away.
    volatile std::int32_t sink = kvl::bytes_transferred(h) + kvl::bytes_remaining(h) +
                                 kvl::estimate_seconds(h, kvl::bytes_remaining(h));
    (void)sink;
}

std::uint64_t run_engine(const std::string& path) {
    boot();
    far_end = FarEnd{};
    kvl::TransferHandle h = nullptr;
    kvl::zmodem_create_default(h, port);
    kvl::set_file_mask(h, path);
    kvl::set_status_proc(h, status);
    // The hook goes into the protocol record, which is there only once the transfer has been
    // created, and it must be in place before sending starts.
    h->protocol->idle = idle;
    kvl::zmodem_send_files(h);
    if (kvl::comm_status != kvl::kOk) std::fprintf(stderr, "engine: status %u\n", kvl::comm_status);
    // Pumps out what is still queued when the engine returns, so that it is counted too. The
    // session is over, so headers are no longer answered.
    while (port->out_count) {
        pc::service();
        far_end.take([](std::uint8_t) {});
    }
    // Fetches what the line still holds if the queue was already empty and the loop never ran.
    far_end.take([](std::uint8_t) {});
    kvl::zmodem_destroy(h);
    shut_down();
    return far_end.received;
}

// The baseline: the same file through the same DOS services and port, but with no protocol. The
// far end still scans each batch of bytes, so that cost is in both arms.
std::uint64_t run_plain(const std::string& path) {
    boot();
    far_end = FarEnd{};
    pc::dos::Handle file;
    pc::dos::open_file(path, 0x20, file);
    std::vector<std::uint8_t> buffer(8192);
    for (;;) {
        std::uint16_t got = 0;
        pc::dos::read_file(file, buffer.data(), 8192, got);
        if (got == 0) break;
        for (std::uint16_t at = 0; at < got; at += 1024) {
            // The last block of a read may be short: 2500 bytes go out as 1024, 1024 and 452.
            const auto n = static_cast<std::uint16_t>(std::min<int>(1024, got - at));
            // Room for the whole block is made first, because written is not looked at afterwards.
            // Servicing the machine inside the loop is what lets the queue drain.
            while (kvl::port_output_free(port) < n + kvl::kTxRoomMargin) {
                pc::service();
                far_end.take([](std::uint8_t) {});
            }
            std::uint16_t written = 0;
            kvl::port_put_block(port, buffer.data() + at, n, written);
            far_end.take([](std::uint8_t) {});
        }
    }
    pc::dos::close_file(file);
    while (port->out_count) {
        pc::service();
        far_end.take([](std::uint8_t) {});
    }
    far_end.take([](std::uint8_t) {});
    shut_down();
    return far_end.received;
}

// The time covers the whole arm, with boot() and shut_down(), for both arms alike.
double seconds_of(std::uint64_t (*arm)(const std::string&), const std::string& path,
                  std::uint64_t& bytes) {
    auto start = std::chrono::steady_clock::now();
    bytes = arm(path);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The name must be followed directly by '=': --mb=20 gives "20", while --mbx=3 and a bare --mb do
// not match. The first match wins.
std::string option(int argc, char** argv, std::string_view name, std::string fallback) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.substr(0, name.size()) == name && a.size() > name.size() && a[name.size()] == '=')
            return std::string(a.substr(name.size() + 1));
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int mb = std::stoi(option(argc, argv, "--mb", "20"));
    const int rounds = std::stoi(option(argc, argv, "--rounds", "5"));
    const std::string arm = option(argc, argv, "--arm", "");

    auto dir =
        std::filesystem::temp_directory_path() / ("kvl-zmodem-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "BENCH.BIN").string();
    {
        // The fixed seed gives the same bytes in every run, so byte counts can be compared between
        // runs. Random data also holds the control bytes that ZMODEM has to escape.
        std::mt19937 gen(42);
        std::string data(static_cast<std::size_t>(mb) << 20, '\0');
        for (char& c : data) c = static_cast<char>(gen() & 0xFF);
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before an arm opens it.
        std::ofstream(path, std::ios::binary) << data;
    }
    const double size_mb = mb;

    if (!arm.empty()) {
        // Any name other than "engine" selects the plain arm.
        std::uint64_t bytes = arm == "engine" ? run_engine(path) : run_plain(path);
        std::printf("%s: %llu bytes on the line for %d MB\n", arm.c_str(),
                    static_cast<unsigned long long>(bytes), mb);
        std::filesystem::remove_all(dir);
        return 0;
    }

    std::vector<double> engine, plain;
    std::uint64_t engine_bytes = 0, plain_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        plain.push_back(seconds_of(run_plain, path, plain_bytes));
        engine.push_back(seconds_of(run_engine, path, engine_bytes));
    }
    std::sort(engine.begin(), engine.end());
    std::sort(plain.begin(), plain.end());
    // The middle of the sorted times, which one slow round hardly moves: index 2 of 5. With an
    // even count it is the upper of the two middle values.
    const double e = engine[engine.size() / 2], p = plain[plain.size() / 2];
    std::printf("file: %d MB of random bytes, %d rounds, medians\n", mb, rounds);
    std::printf("plain port_put_block: %8.1f MB/s  (%llu bytes on the line)\n", size_mb / p,
                static_cast<unsigned long long>(plain_bytes));
    std::printf("ZMODEM engine:        %8.1f MB/s  (%llu bytes on the line)\n", size_mb / e,
                static_cast<unsigned long long>(engine_bytes));
    // A ratio of 1.25 is printed as 25.0% added.
    std::printf("engine time / plain time: %.3f (the engine adds %.1f%%)\n", e / p,
                (e / p - 1) * 100);
    std::filesystem::remove_all(dir);
    return 0;
}
