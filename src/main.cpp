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
#include "runtime/hot_keys.h"
#include "runtime/start_up.h"
#include "runtime/status_bar.h"
#include "transfer/send_file.h"
#include "term/colour_output.h"

namespace {

volatile sig_atomic_t pending_signal = 0;
bool ending = false;

void on_signal(int sig) {
    pending_signal = sig;
}

// Host signals become an orderly end at the next service point, so the exit
// chain writes the door data record back and restores the terminal.
void service_hook() {
    int sig = pending_signal;
    if (sig == 0 || ending) return;
    pending_signal = 0;
    if (sig == SIGHUP) {
        pc::uart::hang_up_all();  // the caller's line is gone: carrier drops
        return;
    }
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
    // listen: waits here for its caller.
    if (!pc::serial_config::init(settings.ps2, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return pc::kConfigError;
    }
    pc::video::init(settings.video);
    pc::keyboard::init();
    pc::speaker::init();
    std::string console = settings.console;
    if (console.empty())
        console = pc::serial_config::uses_standard_io() || !isatty(STDIN_FILENO) ? "none" : "tty";
    pc::terminal::open_console(console);
    install_signals();

    int code = -1;
    try {
        pc::crt::init();             // the screen driver
        kvl::init_port_interface();  // timers and checksums, port table, exit procedure
        kvl::init_uart_driver();     // the UART driver fills the table
        kvl::init_send_file();       // the transfer code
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
    pc::uart::drain_all(2000);  // the caller sees the last bytes
    pc::terminal::close();
    return code & 0xFF;
}
