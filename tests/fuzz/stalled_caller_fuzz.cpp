// A caller who stops and starts reading at random, for stretches shorter
// than the inactivity limit: everything the door wrote reaches the caller,
// in order, and no end of the call comes of it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "comm/port.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "console/renderer.h"
#include "console/screen_control.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"
#include "support/test_machine.h"
#include "term/colour_output.h"
#include "term/door_port.h"
#include "term/port_opening.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

constexpr std::int64_t kSecond = 1'000'000;

// The caller's reader: stopped or reading for stretches the input picks, on
// the emulated clock. A stopped reader holds CTS down as well, so the
// door's transmit buffer fills after a few kilobytes.
class Reader : public pc::HostDevice {
  public:
    Reader(pc::line::MemoryLine& line, FuzzedDataProvider& in) : line_(line), in_(in) {
        pc::attach(this);
    }
    ~Reader() override { pc::detach(this); }
    bool pump() override {
        const std::int64_t now = pc::clock::now_us();
        if (now < next_us_) return false;
        reading_ = !reading_ || in_.remaining_bytes() == 0;
        line_.stall(!reading_);
        line_.force_cts(reading_ ? std::nullopt : std::optional<bool>(false));
        // Stops up to a minute, reads up to two seconds at a time.
        next_us_ = now + (reading_ ? in_.ConsumeIntegralInRange<std::int64_t>(1, 2 * kSecond)
                                   : in_.ConsumeIntegralInRange<std::int64_t>(1, 60 * kSecond));
        return true;
    }
    long long next_deadline_us() override { return next_us_; }
    void read_on() {
        reading_ = true;
        next_us_ = INT64_MAX;
        line_.stall(false);
        line_.force_cts(std::nullopt);
    }

  private:
    pc::line::MemoryLine& line_;
    FuzzedDataProvider& in_;
    bool reading_ = true;
    std::int64_t next_us_ = 0;
};

std::shared_ptr<pc::line::MemoryLine> boot() {
    kvl::test::boot_machine();
    pc::pic::init();
    pc::uart::init();
    auto line = std::make_shared<pc::line::MemoryLine>();
    line->set_carrier(true);
    pc::uart::install(0x3F8, 4, line);
    kvl::init_timers();
    kvl::init_port_interface();
    kvl::init_uart_driver();
    kvl::reset_door_state();
    kvl::reset_node_records();
    kvl::init_console();
    kvl::init_screen_control();
    kvl::init_terminal_io();
    kvl::door_data_record().set_byte(kvl::DoorDataRecord::kSerialPort, 1);
    kvl::DoorState& d = kvl::door();
    d.local_mode = false;
    d.carrier_watch = true;
    d.ansi_enabled = false;
    kvl::open_port();
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::shared_ptr<pc::line::MemoryLine> line = boot();
    const int writes = in.ConsumeIntegralInRange<int>(1, 200);
    const std::string text =
        in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(1, 255));
    std::string expected;
    int code = -1;
    {
        Reader reader(*line, in);
        try {
            kvl::CallerCapture capture(true);
            for (int i = 0; i < writes; ++i) kvl::write_text(kvl::String(text));
            expected = capture.bytes();
            reader.read_on();
            kvl::port_drain_output(kvl::door_port(), 0xFFFF);
        } catch (const pc::dos::ProgramExit& e) {
            code = e.code;
        }
    }
    check(code == -1);  // no stall here is long enough to end the call
    for (int i = 0; i < 1000 && line->sent().size() < expected.size(); ++i) pc::service();
    check(line->sent() == expected);
    kvl::close_port();
    return 0;
}
