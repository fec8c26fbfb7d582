// Runs start-up on a fresh test machine against node files in a scratch
// directory, and reads back what it left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "console/file_primitives.h"
#include "console/renderer.h"
#include "console/screen_control.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/line/memory_line.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"
#include "runtime/start_up.h"
#include "support/scratch_dir.h"
#include "support/test_machine.h"
#include "term/colour_output.h"
#include "term/input.h"

namespace kvl::test {

// Exit code of a door that got through start-up and then ended normally.
constexpr int kRanToEnd = 0;

struct StartUpRun {
    int exit_code = -1;
    bool started = false;            // start_up returned
    std::vector<std::string> lines;  // the local screen, see screen_lines
};

// The screen rows from the top, trailing blanks removed, empty rows at the
// end dropped.
inline std::vector<std::string> screen_lines() {
    std::vector<std::string> lines;
    for (int y = 1; y <= pc::video::rows(); ++y) {
        std::string r = screen_row(y);
        r.erase(r.find_last_not_of(' ') + 1);
        lines.push_back(r);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

template <std::size_t N>
std::vector<std::uint8_t> bytes_of(const NodeRecord<N>& r) {
    return {r.bytes.begin(), r.bytes.end()};
}

// A remote ANSI caller on COM1 with 30 minutes.
inline DoorDataRecord sample_door_data() {
    DoorDataRecord r;
    r.set_text(DoorDataRecord::kUserName, DoorDataRecord::kUserNameCapacity, "ANNA CALLER");
    r.set_byte(DoorDataRecord::kSerialPort, 1);
    r.set_i32(DoorDataRecord::kBaudRate, 38400);
    r.set_time_field(30);
    r.set_flag(DoorDataRecord::kAnsiFlag, true);
    r.set_flag(DoorDataRecord::kLocalCall, false);
    return r;
}

inline NodeConfigRecord sample_node_config() {
    NodeConfigRecord c;
    c.set_text(NodeConfigRecord::kSysopName, NodeConfigRecord::kSysopNameCapacity, "SYSOP");
    const char* colours[] = {"\x1b[0;32m", "\x1b[0;33m", "\x1b[0;35m", "\x1b[0;36m"};
    for (int n = 1; n <= 4; ++n) c.set_configured_colour(n, colours[n - 1]);
    c.set_sysop_chat_colour("\x1b[0;31m");
    c.set_caller_chat_colour("\x1b[0;1;32m");
    return c;
}

// Node 0's two files in dir, as a BBS leaves them for the door.
inline void write_node_files(const ScratchDir& dir, const DoorDataRecord& data = sample_door_data(),
                             const NodeConfigRecord& config = sample_node_config()) {
    dir.write("KVLDOOR.DA0", bytes_of(data));
    dir.write("LANTERN.CF0", bytes_of(config));
}

struct StartUpOptions {
    std::vector<std::string> arguments = {};
    std::optional<std::string> home = {};  // KVLANTERN; unset when empty
    std::string clock = "08:00";
    pc::video::Adapter adapter = pc::video::Adapter::vga;
    // Runs on the booted machine just before start-up.
    std::function<void()> before_start = {};
    // Runs after start-up returned, before the door ends with kRanToEnd.
    std::function<void()> door_body = {};
    // A UART at COM1 on this line (none: nothing answers at COM1).
    std::shared_ptr<pc::line::MemoryLine> com1 = {};
};

// Boots the machine, initialises the modules in their order, runs start-up,
// then ends the program with kRanToEnd when start-up returned. The exit
// chain has run when this returns.
inline StartUpRun run_start_up(const StartUpOptions& options) {
    MachineOptions m;
    m.clock = options.clock;
    m.adapter = options.adapter;
    m.arguments = options.arguments;
    if (options.home) m.environment.push_back("KVLANTERN=" + *options.home);
    boot_machine(m);
    pc::pic::init();
    pc::uart::init();
    if (options.com1) pc::uart::install(0x3F8, 4, options.com1);
    init_timers();
    init_port_interface();
    init_uart_driver();
    reset_door_state();
    reset_node_records();
    pc::dos::init_files();
    init_file_primitives();
    init_console();
    init_screen_control();
    init_terminal_io();
    init_input();
    StartUpRun run;
    run.exit_code = run_program([&] {
        if (options.before_start) options.before_start();
        start_up();
        run.started = true;
        if (options.door_body) options.door_body();
        pc::dos::exit_program(kRanToEnd);
    });
    run.lines = screen_lines();
    return run;
}

}  // namespace kvl::test
