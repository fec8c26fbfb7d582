// Feeds arbitrary caller streams to the renderer. The first byte picks the
// screen layout (status bar rows, 50 lines); the renderer must keep the cursor
// inside the text window, never touch the rows outside it, and draw the same
// screen with direct and with BIOS writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/renderer.h"
#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/speaker.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "support/test_machine.h"

namespace {

constexpr std::uint8_t kMarker = 0xB1;
constexpr std::uint8_t kBel = 7;

void boot(std::uint8_t layout, bool direct) {
    kvl::test::boot_machine();
    kvl::reset_door_state();
    kvl::init_console();
    if (layout & 2) {
        pc::video::load_8x8_font();
        pc::crt::screen_changed();
    }
    if (layout & 1) {
        for (int x = 0; x < pc::video::kColumns * 2; ++x)
            pc::video::write_cell(x % pc::video::kColumns, x / pc::video::kColumns, kMarker, 0x1F);
        pc::crt::window(1, 3, pc::video::kColumns, pc::video::rows());
    }
    pc::crt::set_direct_writes(direct);
}

void check(bool ok) {
    if (!ok) std::abort();
}

void check_cursor() {
    int rows = pc::crt::window_bottom() - pc::crt::window_top() + 1;
    check(pc::crt::where_x() >= 1 && pc::crt::where_x() <= pc::video::kColumns);
    check(pc::crt::where_y() >= 1 && pc::crt::where_y() <= rows);
}

// Damage there lasts, so one look at the end finds it.
void check_bar_rows() {
    const std::uint8_t* mem = pc::video::text_memory();
    for (int i = 0; i < pc::video::kColumns * 2; ++i)
        check(mem[2 * i] == kMarker && mem[2 * i + 1] == 0x1F);
}

void render(const std::uint8_t* data, std::size_t size, bool direct) {
    boot(data[0], direct);
    for (std::size_t i = 1; i < size; ++i) {
        // The bell's quarter second of delay loops would starve the search;
        // bells are covered by the unit tests.
        if (data[i] == kBel) continue;
        kvl::render_char(data[i]);
        check_cursor();
    }
    if (data[0] & 1) check_bar_rows();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    render(data, size, true);
    const std::size_t cells = static_cast<std::size_t>(pc::video::rows()) * pc::video::kColumns * 2;
    std::vector<std::uint8_t> direct(pc::video::text_memory(), pc::video::text_memory() + cells);
    const int x = pc::crt::where_x(), y = pc::crt::where_y();
    render(data, size, false);
    check(std::memcmp(direct.data(), pc::video::text_memory(), cells) == 0);
    check(pc::crt::where_x() == x && pc::crt::where_y() == y);
    return 0;
}
