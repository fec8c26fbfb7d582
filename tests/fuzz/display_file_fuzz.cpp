// Shows arbitrary files as display files, with paging and the status bar up.
// The first two bytes pick the caller's screen length; the file must show
// without a crash or a hang, close its handle, and leave the bar rows alone.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "comm/timers.h"
#include "console/file_primitives.h"
#include "console/renderer.h"
#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/dos_files.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/speaker.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"
#include "runtime/status_bar.h"
#include "support/test_machine.h"
#include "term/colour_output.h"
#include "term/display_file.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void boot() {
    kvl::test::boot_machine();
    kvl::reset_door_state();
    kvl::reset_node_records();
    kvl::init_console();
    kvl::init_terminal_io();
    kvl::init_status_bar();
    kvl::loops_per_millisecond = 1;  // bells cost nothing here
    kvl::DoorState& d = kvl::door();
    d.local_mode = true;
    d.carrier_watch = false;
    d.ansi_enabled = true;
}

std::string scratch_file() {
    static std::string name = [] {
        char path[] = "/tmp/display_file_fuzz_XXXXXX";
        int fd = mkstemp(path);
        check(fd >= 0);
        close(fd);
        return std::string(path);
    }();
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    boot();
    const std::string name = scratch_file();
    FILE* f = std::fopen(name.c_str(), "wb");
    check(f != nullptr);
    std::fwrite(data + 2, 1, size - 2, f);
    std::fclose(f);

    kvl::door_data_record().set_u16(kvl::DoorDataRecord::kLinesPerScreen,
                                    static_cast<std::uint16_t>(data[0] | (data[1] << 8)));
    kvl::show_bar_page(1);
    const std::string row1(reinterpret_cast<const char*>(pc::video::text_memory()),
                           2 * pc::video::kColumns * kvl::kBarRows);
    // Answers every More prompt; a display that outlasts them ends by the
    // inactivity rule, which is an orderly exit.
    pc::keyboard::script_text(std::string(size, 'y'));
    try {
        kvl::display_file(name, true);
    } catch (const pc::dos::ProgramExit&) {
    }
    check(pc::dos::open_file_count() == 0);
    check(std::string(reinterpret_cast<const char*>(pc::video::text_memory()), row1.size()) ==
          row1);
    return 0;
}
