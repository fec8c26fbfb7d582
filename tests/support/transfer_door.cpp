/*
 * Sets up the door program on one of five kinds of line, with a ZmodemCaller at the far end and a
 * tmux pane as console. start() writes the door file, builds the environment, launches the door in
 * the way its line needs, connects the caller and then waits for the menu on both sides. It must
 * succeed before send_file() or wait_exit() is used. For four kinds the door runs inside the pane;
 * for stdio it is a direct child process and the pane only lends its terminal.
 */
#include "support/transfer_door.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "support/tcp_caller.h"

namespace kvl::test {

using namespace std::chrono_literals;

const char* const kMenuPrompt = "Enter command you want more help with";

const char* line_name(LineKind kind) {
    switch (kind) {
        case LineKind::tcp:
            return "tcp";
        case LineKind::telnet:
            return "telnet";
        case LineKind::pty:
            return "pty";
        case LineKind::stdio:
            return "stdio";
        case LineKind::tty:
            return "tty";
    }
    return "?";
}

TransferDoorOptions paced_tty_options(std::string program) {
    TransferDoorOptions options;
    options.program = std::move(program);
    options.line = LineKind::tty;
    options.paced = true;
    options.baud = 115200;
    return options;
}

// options_ is declared before caller_ and so is initialised first, which lets the second
// initialiser read the line kind after the move.
TransferDoor::TransferDoor(TransferDoorOptions options)
    : options_(std::move(options)),
      caller_(std::make_unique<ZmodemCaller>(options_.line == LineKind::telnet)) {}

// The caller goes first, which stops its relay and closes its end of the line, and then the pane.
// Left to member order, tty_ and stdio_door_ would be destroyed before either of them.
TransferDoor::~TransferDoor() {
    caller_.reset();
    console_.reset();
}

bool TransferDoor::start(std::string* why) {
    const std::string baud = std::to_string(options_.baud);
    if (!nodefile("write door " + bbs_.door_file() +
                  " --user-name=Receiver --local=0 --port=1 --ansi=1 --time=30 --baud=" + baud +
                  " --lock-rate=" + baud)) {
        *why = "kvl-nodefile failed";
        return false;
    }
    std::vector<std::string> env =
        bbs_.environment("12:00", {"KVL_DRIVE_F=" + files_.path().string(), "TZ=UTC"});
    // The test's own values follow the defaults, and env lets the last assignment of a name win.
    // The KVL_COM1 entry added below comes later still.
    env.insert(env.end(), options_.environment.begin(), options_.environment.end());
    // With both flags set this is ",paced,utf8", appended to whichever line description is chosen
    // below.
    const std::string line_options =
        std::string(options_.paced ? ",paced" : "") + (options_.utf8 ? ",utf8" : "");
    const std::string door = options_.program + " -N1";
    const int port = free_tcp_port();
    const std::string link = (bbs_.dir() / "com1").string();

    switch (options_.line) {
        case LineKind::tcp:
        case LineKind::telnet: {
            const std::string telnet = options_.line == LineKind::telnet ? ",telnet" : "";
            env.push_back("KVL_COM1=listen:127.0.0.1:" + std::to_string(port) + telnet +
                          line_options);
            console_ = std::make_unique<TmuxSession>(door, env, 80, options_.console_rows);
            // The callback reports whether the door is still running, so the connection attempt
            // need not go on waiting for a program that has already ended.
            if (!caller_->connect_tcp(port, 10s, [&] { return console_->running(); })) {
                *why = "no connection\n" + console_->capture();
                return false;
            }
            break;
        }
        case LineKind::pty:
            // Without carrier watch at start: the caller opens the link after the door made it.
            env.push_back("KVL_COM1=pty:" + link + line_options);
            console_ = std::make_unique<TmuxSession>(door + " -C", env, 80, options_.console_rows);
            if (!caller_->open_pty(link, 10s)) {
                *why = "no pty at " + link + "\n" + console_->capture();
                return false;
            }
            break;
        case LineKind::tty: {
            tty_ = std::make_unique<PtyPair>();
            if (!tty_->ok()) {
                *why = "no pty";
                return false;
            }
            speed_t speed = B38400;
            if (options_.baud == 115200) speed = B115200;
            if (options_.baud == 57600) speed = B57600;
            if (options_.baud == 9600) speed = B9600;
            // The device gets its raw mode and speed before the door starts, so the door finds it
            // ready set. Rates not matched above, the default 38400 among them, use B38400.
            make_raw(tty_->slave(), speed);
            env.push_back("KVL_COM1=tty:" + tty_->slave_name() + line_options);
            console_ = std::make_unique<TmuxSession>(door, env, 80, options_.console_rows);
            // The caller takes over the master descriptor and closes it in its destructor; the
            // pair itself stays in tty_.
            caller_->adopt(tty_->release_master());
            break;
        }
        case LineKind::stdio: {
            // The pane runs a mere sleep, because the door's standard input and output are the
            // line here. The door is told the pane's terminal by name in KVL_CONSOLE.
            console_ = std::make_unique<TmuxSession>("sleep 600", std::vector<std::string>{}, 80,
                                                     options_.console_rows);
            const std::string tty = console_->pane_tty();
            int pair[2];
            ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
            env.push_back("KVL_COM1=stdio" + line_options);
            env.push_back("KVL_CONSOLE=" + tty);
            // TmuxSession sets TERM only for what it launches, and this door is started outside
            // the pane.
            env.push_back("TERM=tmux-256color");
            // One socket end serves as both input and output. This process then closes its copy,
            // so the caller sees the line end when the door's copies are gone.
            stdio_door_.start({options_.program, "-N1"}, env, {{0, pair[1]}, {1, pair[1]}});
            ::close(pair[1]);
            caller_->adopt(pair[0]);
            break;
        }
    }
    // Generous: a paced line on a busy machine is slow.
    if (!caller_->wait_for(kMenuPrompt, 60s)) {
        *why = "the caller got no menu: " + caller_->received() + "\n" + console_->capture();
        return false;
    }
    if (!console_->wait_for(kMenuPrompt, 30s)) {
        *why = "the console shows no menu\n" + console_->capture();
        return false;
    }
    return true;
}

void TransferDoor::send_file(const std::string& name) {
    console_->send_keys("M-z");
    // Alt-Z needs time to bring up the prompt; a name typed before that would be taken as menu
    // input.
    console_->wait_for("Enter path & name on file to send", 5s);
    console_->send_text(name);
    console_->send_keys("Enter");
}

int TransferDoor::wait_exit(std::chrono::milliseconds limit) {
    // The pane's status file would give the exit code of the sleep, so the child process is asked
    // instead.
    if (options_.line == LineKind::stdio) return stdio_door_.wait_exit(limit);
    return console_->wait_exit(limit);
}

}  // namespace kvl::test
