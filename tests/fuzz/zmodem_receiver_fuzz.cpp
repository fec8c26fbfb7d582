// The ZMODEM sender against a receiver that says anything: raw bytes, half
// headers, headers of any type and position in either form, CAN runs,
// silence, the sysop's abort and a lost carrier, on the memory line and the
// virtual clock. Every batch must end, leave no file open and no memory
// held, never change the file it sends, and end with one of its own codes.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "comm/memory.h"
#include "comm/port.h"
#include "comm/uart_driver.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "support/test_machine.h"
#include "support/zmodem_peer.h"
#include "transfer/transfer_records.h"
#include "transfer/zmodem_sender.h"

namespace {

namespace zm = kvl::zmodem;

void check(bool ok) {
    if (!ok) std::abort();
}

// Since 7 is odd, each full run of 256 bytes holds every byte value, control characters included.
// The i / 256 term shifts each run by one, so byte 0 is 0 and byte 256 is 1, and data taken from a
// wrong block differs.
const std::string& file_content() {
    static const std::string content = [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += static_cast<char>((i * 7 + i / 256) & 0xFF);
        return s;
    }();
    return content;
}

// Written on the first call only and then sent by every run of this process, so a run that changed
// it would be caught by the comparison at its end. The process id keeps fuzzers running side by
// side off each other's file.
const std::string& file_path() {
    static const std::string path = [] {
        auto dir = std::filesystem::temp_directory_path() /
                   ("kvl-zmodem-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::string p = (dir / "SEND.BIN").string();
        std::ofstream(p, std::ios::binary) << file_content();
        return p;
    }();
    return path;
}

// A file that can't be opened gives an empty string, so a deleted file fails the comparison as
// well.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// State the callbacks share, kept at file scope because their signatures have no room for it. The
// in pointer refers to a local of the entry point and is good only while that run lasts.
struct Run {
    FuzzedDataProvider* in = nullptr;
    std::shared_ptr<pc::line::MemoryLine> line;
    bool abort_pressed = false;
    int polls = 0;
};
Run run;

bool fuzz_abort() {
    return run.abort_pressed;
}

// One reply of the receiver, made of the fuzz input.
void reply(FuzzedDataProvider& in, pc::line::MemoryLine& line) {
    switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
        case 1:
            line.inject(in.ConsumeRandomLengthString(64));
            break;
        case 2:
        case 3: {
            const auto type = in.ConsumeIntegralInRange<std::uint8_t>(0, 20);
            line.inject(kvl::test::hex_header(type, in.ConsumeIntegral<std::uint32_t>()));
            break;
        }
        case 4: {
            const auto type = in.ConsumeIntegralInRange<std::uint8_t>(0, 20);
            line.inject(kvl::test::binary_header(type, in.ConsumeIntegral<std::uint32_t>(),
                                                 in.ConsumeBool()));
            break;
        }
        case 5: {
            // A plausible answer: ZRINIT, ZRPOS, ZACK near the data.
            const std::uint8_t types[] = {zm::kZrinit, zm::kZrpos, zm::kZack, zm::kZskip,
                                          zm::kZfin};
            const auto type = types[in.ConsumeIntegralInRange<int>(0, 4)];
            // Positions up to 6000 fall both inside the 5000 bytes of the file and past its end.
            line.inject(
                kvl::test::hex_header(type, in.ConsumeIntegralInRange<std::uint32_t>(0, 6000)));
            break;
        }
        case 6: {
            // A header cut short, or with one byte changed.
            std::string h = kvl::test::hex_header(in.ConsumeIntegralInRange<std::uint8_t>(0, 20),
                                                  in.ConsumeIntegral<std::uint32_t>());
            const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, h.size() - 1);
            // A cut at 0 leaves nothing to send, which is one more silence. The XOR value is never
            // 0, so the other branch does change the byte.
            if (in.ConsumeBool())
                h.resize(at);
            else
                h[at] = static_cast<char>(h[at] ^ in.ConsumeIntegralInRange<int>(1, 255));
            line.inject(h);
            break;
        }
        case 7:
            // The run lengths lie on both sides of the five CANs in a row that cancel a ZMODEM
            // session.
            line.inject(std::string(in.ConsumeIntegralInRange<std::size_t>(1, 7), '\x18'));
            break;
        case 8:
            // Each has a chance of about one in 16. A later draw may release the abort again, but
            // a dropped carrier stays down for the rest of the run.
            run.abort_pressed = in.ConsumeIntegralInRange<int>(0, 15) == 0;
            if (in.ConsumeIntegralInRange<int>(0, 15) == 0) line.set_carrier(false);
            break;
        default:
            break;  // silence
    }
}

void idle(kvl::TransferHandle) {
    ++run.polls;
    check(run.polls < 200000);  // a batch that never ends
    // Nobody reads what the sender wrote; taking it keeps the line's store from growing through a
    // long batch.
    run.line->take_sent();
    FuzzedDataProvider& in = *run.in;
    // Once the input is used up the receiver stays silent, and a second passes at each poll so
    // that the sender's waits run out.
    if (in.remaining_bytes() == 0) {
        pc::clock::advance_us(1'000'000);
        return;
    }
    pc::clock::advance_us(in.ConsumeIntegralInRange<std::int64_t>(0, 5'000'000));
    reply(in, *run.line);
}

// Reads every value a status window shows, as the window would.
void read_status(kvl::TransferHandle h, bool, bool) {
    const std::int32_t sent = kvl::bytes_transferred(h);
    // A header can name any 32-bit position. Taken over unchecked as a signed count, 0xFFFFFFFF
    // would show here as -1.
    check(sent >= 0);
    check(kvl::bytes_remaining(h) >= 0);
    check(kvl::estimate_seconds(h, kvl::bytes_remaining(h)) >= 0);
    check(kvl::display_file_name(h).size() <= 64);
}

// The named codes a batch may end with; the caller also accepts 1 to 255. A new ending code of the
// sender has to be added here, or the run aborts.
bool own_code(std::uint16_t status) {
    switch (status) {
        case kvl::kOk:
        case kvl::kTransmitStalled:
        case kvl::kTimeOut:
        case kvl::kTransferCancelled:
        case kvl::kCarrierLost:
        case kvl::kNoFileFound:
        case kvl::kBadHeaderCrc:
        case kvl::kHandshakeFailed:
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string& path = file_path();

    kvl::test::boot_machine();
    pc::pic::init();
    pc::uart::init();
    // Must come before the fields are set. It clears an abort and the poll count left by the last
    // run, so that an input gives the same result whatever ran before it.
    run = Run{};
    run.in = &in;
    run.line = std::make_shared<pc::line::MemoryLine>();
    pc::uart::install(0x3F8, 4, run.line);
    pc::dos::init_files();
    kvl::init_port_interface();
    kvl::init_uart_driver();
    kvl::init_transfer();
    // Counted after the set-up calls and before the port and the transfer are made, so just what
    // those two and the batch allocate has to be given back.
    const int blocks = kvl::allocated_block_count();

    kvl::PortHandle port = nullptr;
    kvl::port_open(port, 0, 5000, 5000);
    check(kvl::comm_status == kvl::kOk);
    kvl::port_set_line(port, 115200, 0, 8, 1);
    kvl::port_set_abort_function(port, fuzz_abort);

    kvl::TransferHandle h = nullptr;
    kvl::zmodem_create_default(h, port);
    check(h != nullptr);
    kvl::set_file_mask(h, path);
    h->protocol->idle = idle;
    kvl::set_status_proc(h, read_status);
    // Drawn from the input, so a lost carrier is met both with the watch on and with it off, where
    // the batch has to end some other way.
    h->protocol->carrier_watch = in.ConsumeBool();
    kvl::zmodem_send_files(h);
    // Kept now, because the clean-up calls below may set comm_status again.
    const std::uint16_t status = kvl::comm_status;

    check(own_code(status) || (status > 0 && status < 256));
    check(!port->plain_codes);
    // Asked before zmodem_destroy, so the batch itself must have closed the file, however it
    // ended.
    check(!h->protocol->source_open);
    check(pc::dos::open_file_count() == 0);
    // The transfer was made on this port, so it goes first.
    kvl::zmodem_destroy(h);
    kvl::port_close(port);
    check(kvl::allocated_block_count() == blocks);
    check(read_file(path) == file_content());
    pc::dos::run_exit_chain(0);
    return 0;
}
