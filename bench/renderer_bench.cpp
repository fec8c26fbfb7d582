// Local renderer throughput on help-page text: coloured 79-column lines with
// CR LF, scrolling the window under the status bar. Prints bytes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "console/renderer.h"
#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/speaker.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "support/test_machine.h"

namespace {

// Puts a fresh machine under each benchmark, so that none inherits another's screen or colours.
// The window begins at row 3, which keeps rows 1 and 2 out of the scrolling. The direct flag is
// the one thing that differs between the two help-page benchmarks.
void boot(bool direct) {
    kvl::test::boot_machine();
    kvl::reset_door_state();
    kvl::init_console();
    pc::crt::window(1, 3, pc::video::kColumns, pc::video::rows());
    pc::crt::set_direct_writes(direct);
}

// Starts with a clear-screen sequence, so every pass draws from the same state, and then has 40
// boxed rows.
std::string help_page() {
    std::string page = "\x1b[2J\x1b[0;1;37m  D - Download file(s)\r\n\r\n";
    for (int i = 0; i < 40; ++i) {
        page += "\x1b[0;34m | \x1b[0;37mThe download command sends one or more files from the ";
        page += "\x1b[0;1;34mfile areas\x1b[0;37m to you.  \x1b[0;34m|\r\n";
    }
    page += "\x1b[0;34m Hit \x1b[0;1;37m<-'\x1b[0;34m to continue abusing the system .. \x1b[0;37m";
    return page;
}

// Booting and building the page stay outside the loop, so only render_text is timed.
void render_page(benchmark::State& state, bool direct) {
    boot(direct);
    const std::string page = help_page();
    for (auto _ : state) kvl::render_text(page);
    // Escape sequences count as bytes here, not just the characters that show.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_RenderHelpPageDirect(benchmark::State& state) {
    render_page(state, true);
}
void BM_RenderHelpPageBios(benchmark::State& state) {
    render_page(state, false);
}

void BM_RenderPlainText(benchmark::State& state) {
    boot(true);
    std::string text;
    // 50 lines of 78 characters plus CR LF make 4000 bytes a pass, with no escape sequences and no
    // clearing, so each pass scrolls on from the last.
    for (int i = 0; i < 50; ++i) text += std::string(78, 'x') + "\r\n";
    for (auto _ : state) kvl::render_text(text);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_RenderHelpPageDirect);
BENCHMARK(BM_RenderHelpPageBios);
BENCHMARK(BM_RenderPlainText);

}  // namespace

BENCHMARK_MAIN();
