// A door on a real clock with its port open on COM1's UART behind the given
// line, as the caller-output benchmarks need it: ANSI on, not local, no
// carrier watch, the door's own buffer sizes and flow control.
#pragma once

#include <memory>

#include "comm/port.h"
#include "comm/uart_driver.h"
#include "console/file_primitives.h"
#include "console/renderer.h"
#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/line/line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "term/colour_output.h"
#include "term/door_port.h"

namespace bench {

constexpr std::uint16_t kCom1Base = 0x3F8;

// A host that takes every byte as soon as it is pumped.
class SinkLine final : public pc::line::Line {
  public:
    explicit SinkLine(pc::line::Options options = {}) : Line(options) {}
    bool pump() override {
        std::size_t n = 0;
        host_pending(&n);
        host_written(n);
        taken += n;
        return n > 0;
    }
    void flush() override { pump(); }
    std::uint64_t taken = 0;
};

// What the door's main program hooks into the machine: host signals and a
// console gone, looked at as the real door looks at them.
inline void door_service_hook() {}

inline void boot_remote_door(std::shared_ptr<pc::line::Line> line) {
    pc::reset();
    pc::set_service_hook(door_service_hook);
    pc::clock::init(pc::clock::Setting{});
    pc::dos::init({}, nullptr);
    pc::dos::init_files();
    pc::pic::init();
    pc::uart::init();
    pc::uart::install(kCom1Base, 4, std::move(line));
    pc::video::init(pc::video::Adapter::vga);
    pc::crt::init();
    kvl::init_file_primitives();
    kvl::init_port_interface();
    kvl::init_uart_driver();
    kvl::init_console();
    kvl::init_terminal_io();
    kvl::set_default_colours();
    kvl::reset_door_state();
    kvl::door().ansi_enabled = true;
    kvl::door().local_mode = false;
    kvl::door().carrier_watch = false;
    kvl::PortHandle& h = kvl::door_port();
    kvl::port_open(h, 0, 5000, 5000);
    kvl::uart_set_fifo(kCom1Base, true, 8);
    kvl::port_enable_hardware_flow(h, 4000, 500, 0x0A);
}

}  // namespace bench
