// The real door with a ZMODEM caller on its line and the sysop at its local
// console in tmux: the setting of the end-to-end transfer tests.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/pty_pair.h"
#include "support/scratch_bbs.h"
#include "support/tmux_session.h"
#include "support/transfer_files.h"
#include "support/zmodem_caller.h"

namespace kvl::test {

// tty: a serial device as a BBS hands one over, set to the door's bit rate
// (a pty made by the test, the caller on its master side).
enum class LineKind { tcp, telnet, pty, stdio, tty };
const char* line_name(LineKind kind);

struct TransferDoorOptions {
    std::string program;  // the door's binary
    LineKind line = LineKind::tcp;
    bool paced = false;
    bool utf8 = false;  // the caller's side in UTF-8, as a modern terminal has it
    int baud = 38400;
    int console_rows = 25;                 // of the sysop's terminal
    std::vector<std::string> environment;  // more NAME=value
};

// The door on a serial device paced at 115,200 bit/s: a transfer there runs
// long enough, at a known rate, to watch the sysop's screen during it.
TransferDoorOptions paced_tty_options(std::string program);

// The sysop's files are drive F:, the caller's rz writes into received().
class TransferDoor {
  public:
    explicit TransferDoor(TransferDoorOptions options = {});
    ~TransferDoor();

    // The door is up and the caller sees its menu; false with the reason.
    bool start(std::string* why);
    TmuxSession& console() { return *console_; }
    ZmodemCaller& caller() { return *caller_; }
    const ScratchDir& files() const { return files_; }
    const ScratchDir& received() const { return received_; }
    const ScratchBbs& bbs() const { return bbs_; }

    // Alt-Z at the console, the name typed at the prompt, RETURN.
    void send_file(const std::string& name);
    // The door's exit code, or -1 after the limit.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));

  private:
    TransferDoorOptions options_;
    ScratchBbs bbs_{"td"};
    ScratchDir files_{"tf"}, received_{"tr"};
    std::unique_ptr<TmuxSession> console_;
    std::unique_ptr<ZmodemCaller> caller_;
    ChildProcess stdio_door_;       // the door on standard I/O; its console is the tmux pane
    std::unique_ptr<PtyPair> tty_;  // the serial device, held while the door runs
};

// The menu prompt's words, which the caller and the console both see.
extern const char* const kMenuPrompt;

}  // namespace kvl::test
