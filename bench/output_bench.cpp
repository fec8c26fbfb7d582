// The output path in local mode: colour codes, text output, the local
// renderer and video memory, fed with every help page over and over.
#include <chrono>
#include <cstdio>
#include <vector>

#include "console/renderer.h"
#include "help/help_pages.h"
#include "runtime/door_state.h"
#include "support/test_machine.h"
#include "term/colour_output.h"

// Writes every help page to the local screen again and again for at least two seconds and reports
// the throughput. The machine is booted first, then the console and terminal are set up, and
// colour and local mode are switched on before any output. The page lines are built once, ahead of
// the clock, so only write_line and the loop around it are timed.
int main() {
    kvl::test::boot_machine();
    kvl::init_console();
    kvl::init_terminal_io();
    kvl::set_default_colours();
    kvl::door().ansi_enabled = true;
    kvl::door().local_mode = true;

    std::vector<kvl::String> lines;
    std::size_t visible = 0;
    for (const kvl::HelpPage& page : kvl::help_pages()) {
        lines.push_back(kvl::title_line_text(page));
        for (const kvl::BodyLine& line : page.body) lines.push_back(kvl::body_line_text(page, line));
    }
    // Length without the colour codes, plus two for the line end that write_line adds.
    for (const kvl::String& l : lines) visible += kvl::visible_length(l.view()) + 2;

    using Clock = std::chrono::steady_clock;
    std::size_t bytes_in = 0;
    auto t0 = Clock::now();
    double seconds = 0;
    while (seconds < 2.0) {
        // Twenty passes between clock readings keep the cost of reading the clock out of the
        // result.
        for (int r = 0; r < 20; ++r) {
            for (const kvl::String& l : lines) {
                kvl::write_line(l);
                bytes_in += l.size() + 2;
            }
        }
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    // Bytes written over the bytes of one pass gives the number of passes, which scales the
    // visible length to the whole run: 1,000,000 over 50,000 is 20 passes.
    double passes = static_cast<double>(bytes_in) /
                    static_cast<double>([&] {
                        std::size_t n = 0;
                        for (const kvl::String& l : lines) n += l.size() + 2;
                        return n;
                    }());
    std::printf("help-page text through colour codes, renderer and video memory: %.1f MB/s of coded text, "
                "%.1f MB/s of visible text\n",
                static_cast<double>(bytes_in) / seconds / 1e6,
                passes * static_cast<double>(visible) / seconds / 1e6);
    return 0;
}
