// Caller output throughput: help pages through colour-code conversion, text
// output, the local renderer and video memory. Prints bytes per second of
// converted text.
#include <benchmark/benchmark.h>

#include <string>

#include "console/renderer.h"
#include "help/help_door.h"
#include "help/help_pages.h"
#include "pc/clock.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/speaker.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "support/test_machine.h"
#include "term/colour_output.h"

namespace {

// Beyond the console, this sets up the output layer with its default colours and turns ANSI on, as
// the door's drawing calls go through that layer. Rows 1 and 2 stay outside the window.
void boot() {
    kvl::test::boot_machine();
    kvl::reset_door_state();
    kvl::init_console();
    kvl::init_terminal_io();
    kvl::set_default_colours();
    kvl::door().ansi_enabled = true;
    pc::crt::window(1, 3, pc::video::kColumns, pc::video::rows());
}

// Sizes the pages once before timing. The rate is therefore in bytes as the caller would get them,
// after conversion, and not in bytes of page source.
void BM_DrawEveryHelpPage(benchmark::State& state) {
    boot();
    std::size_t bytes = 0;
    for (const kvl::HelpPage& page : kvl::help_pages())
        bytes += kvl::help_page_caller_bytes(page.key).size();
    for (auto _ : state)
        for (const kvl::HelpPage& page : kvl::help_pages()) kvl::draw_help_page(page);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The renderer's share: the same bytes drawn without the output layer.
void BM_RenderEveryHelpPage(benchmark::State& state) {
    boot();
    std::string bytes;
    // Joins the converted pages into one string, so conversion is done before timing. The byte
    // count matches that of BM_DrawEveryHelpPage, and the gap between the two rates is the output
    // layer's share.
    for (const kvl::HelpPage& page : kvl::help_pages())
        bytes += kvl::help_page_caller_bytes(page.key);
    for (auto _ : state) kvl::render_text(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_DrawMenu(benchmark::State& state) {
    boot();
    // Taken once, so the rate relies on show_menu producing the same output every time.
    const std::size_t bytes = kvl::menu_caller_bytes().size();
    for (auto _ : state) kvl::show_menu();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ConvertMenuRow(benchmark::State& state) {
    boot();
    // Mixes both code forms, a bar with two digits and @X with two digits, with a bar that has a
    // space after it.
    const kvl::String row =
        " | |53?    |51- |54Show the current conf menu   |53B |51- |54Bulletins@X01";
    // The length after conversion, so this rate too is in output bytes.
    std::size_t bytes = kvl::convert_colour_codes(row).size();
    // Keeps the result in use; otherwise the compiler might drop the conversion.
    for (auto _ : state) benchmark::DoNotOptimize(kvl::convert_colour_codes(row));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_DrawEveryHelpPage);
BENCHMARK(BM_RenderEveryHelpPage);
BENCHMARK(BM_DrawMenu);
BENCHMARK(BM_ConvertMenuRow);
BENCHMARK_MAIN();
