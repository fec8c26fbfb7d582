// Feeds arbitrary caller streams to the renderer. The first byte picks the
// screen layout (status bar rows, 50 lines, BIOS writes); the renderer must
// keep the cursor inside the text window and never touch the rows outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comm/timers.h"
#include "console/renderer.h"
#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/speaker.h"
#include "pc/video.h"
#include "runtime/door_state.h"

namespace {

constexpr std::uint8_t kMarker = 0xB1;

void boot(std::uint8_t layout) {
    pc::reset();
    pc::clock::Setting clock;
    clock.mode = pc::clock::Mode::virtual_;
    pc::clock::init(clock);
    pc::video::init(pc::video::Adapter::vga);
    pc::speaker::init();
    pc::crt::init();
    kvl::reset_door_state();
    kvl::init_console();
    kvl::loops_per_millisecond = 1;  // the bell's delays cost nothing here
    if (layout & 2) {
        pc::video::load_8x8_font();
        pc::crt::screen_changed();
    }
    if (layout & 1) {
        for (int x = 0; x < pc::video::kColumns * 2; ++x)
            pc::video::write_cell(x % pc::video::kColumns, x / pc::video::kColumns, kMarker, 0x1F);
        pc::crt::window(1, 3, pc::video::kColumns, pc::video::rows());
    }
    pc::crt::set_direct_writes((layout & 4) == 0);
}

void check(bool ok) {
    if (!ok) std::abort();
}

void check_invariants(bool bar) {
    int rows = pc::crt::window_bottom() - pc::crt::window_top() + 1;
    check(pc::crt::where_x() >= 1 && pc::crt::where_x() <= pc::video::kColumns);
    check(pc::crt::where_y() >= 1 && pc::crt::where_y() <= rows);
    if (!bar) return;
    const std::uint8_t* mem = pc::video::text_memory();
    for (int i = 0; i < pc::video::kColumns * 2; ++i)
        check(mem[2 * i] == kMarker && mem[2 * i + 1] == 0x1F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::uint8_t layout = data[0];
    boot(layout);
    for (std::size_t i = 1; i < size; ++i) {
        kvl::render_char(data[i]);
        check_invariants(layout & 1);
    }
    return 0;
}
