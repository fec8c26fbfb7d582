// Start-up against random command lines, KVLANTERN values and node files,
// then the exit chain. Any crash, sanitizer report or exception other than
// the program's own exit is a fault.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "comm/port.h"
#include "comm/timers.h"
#include "comm/uart_driver.h"
#include "console/file_primitives.h"
#include "console/renderer.h"
#include "console/screen_control.h"
#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/keyboard.h"
#include "pc/line/memory_line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/speaker.h"
#include "pc/uart.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"
#include "runtime/start_up.h"
#include "term/colour_output.h"
#include "term/input.h"

namespace {

std::filesystem::path scratch() {
    static std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("kvl-startup-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Relative names the fuzzer makes up stay in the scratch directory while a
// run lasts; between runs the fuzzer's own relative paths (its corpus, its
// crash files) mean what they meant when it started.
class InScratch {
  public:
    InScratch() : home_(std::filesystem::current_path()) {
        std::filesystem::current_path(scratch());
    }
    ~InScratch() { std::filesystem::current_path(home_); }
    InScratch(const InScratch&) = delete;
    InScratch& operator=(const InScratch&) = delete;

  private:
    std::filesystem::path home_;
};

void write_or_remove(const std::filesystem::path& p, FuzzedDataProvider& in, std::size_t record) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return;  // missing
        case 1:
            std::filesystem::create_directory(p, ec);
            return;
        default:
            break;
    }
    std::size_t size =
        in.ConsumeBool() ? record : in.ConsumeIntegralInRange<std::size_t>(0, record + 64);
    std::vector<std::uint8_t> bytes = in.ConsumeBytes<std::uint8_t>(size);
    bytes.resize(size, static_cast<std::uint8_t>(size));
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void boot(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          int com1) {
    pc::reset();
    pc::clock::Setting clock = *pc::clock::parse_setting("12:00");
    clock.mode = pc::clock::Mode::virtual_;
    pc::clock::init(clock);
    pc::video::init(pc::video::Adapter::vga);
    pc::keyboard::init();
    pc::speaker::init();
    std::vector<char*> env;
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pc::dos::init(arguments, env.data());
    pc::crt::init();
    pc::pic::init();
    pc::uart::init();
    // 0: nothing at COM1; 1: a caller without carrier; 2: with carrier.
    if (com1 > 0) {
        auto line = std::make_shared<pc::line::MemoryLine>();
        line->set_carrier(com1 == 2);
        pc::uart::install(0x3F8, 4, line);
    }
    pc::dos::init_files();
    kvl::init_timers();
    kvl::init_port_interface();
    kvl::init_uart_driver();
    kvl::init_file_primitives();
    kvl::init_console();
    kvl::init_screen_control();
    kvl::init_terminal_io();
    kvl::init_input();
    kvl::reset_door_state();
    kvl::reset_node_records();
}

}  // namespace

// A crash is written while a run is in the scratch directory: it goes where
// the fuzzer was started unless told otherwise.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args(*argv, *argv + *argc);
    static std::string prefix =
        "-artifact_prefix=" + std::filesystem::current_path().string() + "/";
    for (char* a : args)
        if (std::string(a).rfind("-artifact_prefix=", 0) == 0) return 0;
    args.insert(args.begin() + 1, prefix.data());
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::filesystem::path dir = scratch();
    InScratch in_scratch;

    std::vector<std::string> arguments;
    int count = in.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < count; ++i) arguments.push_back(in.ConsumeRandomLengthString(24));

    std::vector<std::string> environment;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            break;
        case 1:
            environment.push_back("KVLANTERN=" + dir.string());
            break;
        case 2:
            environment.push_back("KVLANTERN=" + dir.string() + in.ConsumeRandomLengthString(300));
            break;
        default:
            environment.push_back("KVLANTERN=" + in.ConsumeRandomLengthString(300));
            break;
    }

    char node = static_cast<char>('0' + in.ConsumeIntegralInRange<int>(0, 9));
    write_or_remove(dir / (std::string("LANTERN.CF") + node), in, kvl::kNodeConfigRecordSize);
    write_or_remove(dir / (std::string("KVLDOOR.DA") + node), in, kvl::kDoorDataRecordSize);
    if (in.ConsumeBool()) arguments.push_back(std::string("-N") + node);

    boot(arguments, environment, in.ConsumeIntegralInRange<int>(0, 2));
    // The port foreseen before start-up is the one start-up opens: none for
    // a door that runs locally, and one for a door that got its port.
    const kvl::ForeseenPort seen = kvl::foresee_port();
    if (pc::dos::open_file_count() != 0) std::abort();
    int code = -1;
    bool started = false;
    try {
        kvl::start_up();
        started = true;
        pc::dos::exit_program(0);
    } catch (const pc::dos::ProgramExit& e) {
        code = e.code;
    }
    if (seen.com >= 0 && kvl::door().local_mode) std::abort();
    if (started && !kvl::door().local_mode && seen.com != 0) std::abort();
    pc::dos::run_exit_chain(code);
    if (pc::dos::open_file_count() != 0) std::abort();  // a node file left open
    return 0;
}
