// helpdoor: builds the emulated PC from its settings, runs the door kit's
// module initialisations in order, and runs the help door.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/uart_driver.h"
#include "console/renderer.h"
#include "help/help_door.h"
#include "pc/clock.h"
#include "pc/console_log.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/serial_config.h"
#include "pc/settings.h"
#include "pc/speaker.h"
#include "pc/system.h"
#include "pc/terminal.h"
#include "pc/uart.h"
#include "pc/video.h"
#include "runtime/door_state.h"
#include "runtime/hot_keys.h"
#include "runtime/start_up.h"
#include "runtime/status_bar.h"
#include "term/colour_output.h"
#include "transfer/send_file.h"
#include "transfer/transfer_records.h"

namespace {

volatile sig_atomic_t pending_signal = 0;
bool ending = false;

void on_signal(int sig) {
    pending_signal = sig;
    pc::request_service_hook();
}

constexpr pc::keyboard::Key kEscapeKey{27, 1, 0};

// The console's terminal is gone: a door in local mode has nobody left to
// serve and ends in order; a remote door goes on for its caller, headless,
// and what waited for the sysop's keys gets the ESC nobody is left to type.
void console_gone() {
    // Its end of file and its hang-up signal both say so: the sysop's waits
    // get one ESC each, not one per sign, which the door would take as a key.
    static bool gone = false;
    if (gone) return;
    gone = true;
    pc::terminal::lose();
    pc::console_log::console_gone();
    if (kvl::door().local_mode) {
        ending = true;
        pc::dos::exit_program(128 + SIGHUP);
    }
    for (int wait = kvl::sysop_waits(); wait > 0; --wait) pc::keyboard::push(kEscapeKey);
}

// Host signals become an orderly end at the next service point, so the exit
// chain writes the door data record back and restores the terminal.
// A terminal window that closes signals its processes before it hangs up.
// A hang-up signal while the console, the controlling terminal, still
// stands is looked at again until this long after it came before it counts
// as the caller's.
constexpr std::int64_t kConsoleHangUpUs = 250'000;
std::int64_t hang_up_came_us = -1;  // a hang-up signal waits for the console's hang-up

// The hang-up is the console's where its terminal is gone, unless the line
// is the controlling terminal; else the caller's, and a door in local mode
// has no caller's line to drop: it ends as on the others.
void hang_up(bool console_may_follow) {
    if (!pc::serial_config::line_is_controlling_terminal()) {
        if (pc::terminal::hung_up()) return console_gone();
        if (console_may_follow && pc::terminal::is_controlling()) {
            hang_up_came_us = pc::clock::host_monotonic_us();
            return;
        }
    }
    if (!kvl::door().local_mode) {
        pc::uart::hang_up_all();  // the caller's line is gone: carrier drops
        return;
    }
    ending = true;
    pc::dos::exit_program(128 + SIGHUP);
}

void service_hook() {
    if (!ending && pc::terminal::went_away()) console_gone();
    if (hang_up_came_us >= 0 && !ending &&
        (pc::terminal::hung_up() ||
         pc::clock::host_monotonic_us() - hang_up_came_us >= kConsoleHangUpUs)) {
        hang_up_came_us = -1;
        hang_up(false);
    }
    int sig = pending_signal;
    if (sig == 0 || ending) return;
    pending_signal = 0;
    if (sig == SIGHUP) return hang_up(true);
    ending = true;
    pc::dos::exit_program(128 + sig);
}

void install_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    pc::set_service_hook(service_hook);
}

constexpr std::uint8_t kCtrlC = 3;

// While a line waits for its caller, a signal or the sysop's Ctrl-C (the
// console is in raw mode) ends the program at once.
int wait_stopped() {
    int sig = pending_signal;
    if (sig != 0) return 128 + sig;
    pc::service(false);  // the console: keys, size, the note
    while (pc::keyboard::pending())
        if ((pc::keyboard::read() & 0xFF) == kCtrlC) return 128 + SIGINT;
    return 0;
}

void announce_wait(const std::string& text) {
    pc::console_log::notice(text);
    pc::terminal::show_note(text + " (Ctrl-C ends)");
}

void wait_done() {
    pc::terminal::show_note("");
}

// Where the UART of the port the door will open sits; 0 when it will open none.
std::uint16_t awaited_line(bool ps2) {
    const kvl::ForeseenPort port = kvl::foresee_port();
    if (port.com < 0) return 0;
    return port.base ? port.base : pc::serial_config::address(port.com, ps2).base;
}

// Where the notices go: not to the caller's line, and not over the console.
pc::console_log::Notices notices_target() {
    if (pc::serial_config::reaches_a_line(STDERR_FILENO)) return pc::console_log::Notices::nowhere;
    if (pc::terminal::shares_device(STDERR_FILENO)) return pc::console_log::Notices::after_console;
    return pc::console_log::Notices::now;
}

// The console by default: the terminal the door was started on, unless a
// line uses it or the output goes elsewhere (a pipe, a log).
std::string default_console() {
    bool on_terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    return pc::serial_config::uses_standard_io() || !on_terminal ? "none" : "tty";
}

void end_program() {
    pc::uart::drain_all(2000);  // the caller sees the last bytes
    pc::uart::init();           // every line closes or is handed back, its terminal restored
    pc::terminal::close();
    pc::console_log::finish();
}

}  // namespace

int main(int argc, char** argv, char** envp) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    pc::reset();
    pc::dos::init(arguments, envp);

    pc::Settings settings;
    std::string error;
    if (!pc::read_settings(&settings, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return pc::kConfigError;
    }

    pc::clock::init(settings.clock);
    pc::pic::init();
    pc::system::init(settings.ps2);
    pc::uart::init();
    if (!pc::serial_config::read_lines(settings.ps2, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return pc::kConfigError;
    }
    pc::video::init(settings.video);
    pc::keyboard::init();
    pc::speaker::init();
    std::string console = settings.console.empty() ? default_console() : settings.console;
    if (pc::terminal::open_console(console, &error) == pc::terminal::ConsoleState::cannot_drive) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return pc::kConfigError;
    }
    bool headless = !pc::terminal::is_open();
    pc::console_log::init(headless && !pc::serial_config::reaches_a_line(STDERR_FILENO),
                          notices_target(), pc::serial_config::configured_lines());
    // A console asked for by name that is not there: the sysop learns why
    // the door has none.
    if (headless && !settings.console.empty() && settings.console != "none")
        pc::console_log::notice("helpdoor: KVL_CONSOLE: '" + settings.console +
                                "': not a terminal here; the door runs headless");
    pc::crt::set_plain_output_hook(pc::console_log::plain);
    install_signals();

    // The line of the port the door will open, if a listen: or pty: line,
    // waits here for its caller; the other lines take theirs when they come.
    pc::serial_config::Waiting waiting{awaited_line(settings.ps2), announce_wait, wait_stopped,
                                       wait_done};
    int stopped = 0;
    ending = true;  // signals are the wait's to see, not the service hook's
    bool opened = pc::serial_config::open_lines(&waiting, &error, &stopped);
    ending = false;
    if (!opened) {
        end_program();
        if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
        return stopped ? stopped : pc::kConfigError;
    }

    int code = -1;
    try {
        pc::crt::init();             // the screen driver
        kvl::init_port_interface();  // timers and checksums, port table, exit procedure
        kvl::init_uart_driver();     // the UART driver fills the table
        kvl::init_transfer();        // the transfer code: its records and file side,
        kvl::init_send_file();       // and the sysop's window on it
        kvl::init_console();         // the local renderer
        kvl::init_terminal_io();
        kvl::init_help_door();
        kvl::init_status_bar();
        kvl::init_hot_keys();
        kvl::start_up();
        kvl::run_help_door();
    } catch (const pc::dos::ProgramExit& e) {
        code = e.code;
    }
    ending = true;
    code = pc::dos::run_exit_chain(code);
    end_program();
    return code & 0xFF;
}
