#include "transfer/send_file.h"

#include "comm/port.h"
#include "pc/uart.h"
#include "runtime/door_state.h"
#include "term/door_port.h"
#include "transfer/status_window.h"
#include "transfer/zmodem_sender.h"

namespace kvl {

TransferHandle door_transfer = nullptr;

namespace {

constexpr std::string_view kWindowTitle = "\x13 Zmodem";

// The running batch. The line passes its bytes unchanged, as a line that
// translates characters must for a transfer; and the transfer goes away
// with its file however the batch ends, a fatal end of the call watch
// during the sysop's key check included.
class RunningTransfer {
  public:
    explicit RunningTransfer(PortHandle port) : base_(port->base_address) {
        pc::uart::set_transfer_mode(base_, true);
    }
    ~RunningTransfer() {
        pc::uart::set_transfer_mode(base_, false);
        zmodem_destroy(door_transfer);
    }
    RunningTransfer(const RunningTransfer&) = delete;
    RunningTransfer& operator=(const RunningTransfer&) = delete;

  private:
    std::uint16_t base_;
};

}  // namespace

bool send_file_to_caller(std::string_view path) {
    const TransferName mask(path);
    if (door().local_mode) return false;
    PortHandle port = door_port();
    // A hot key during a transfer may ask for another one: the line is busy.
    if (port == nullptr || door_transfer != nullptr) return false;
    zmodem_create_default(door_transfer, port);
    if (comm_status != kOk) return false;

    transfer_window_title = kWindowTitle;
    port_set_abort_function(port, local_escape_pressed);
    set_status_proc(door_transfer, transfer_status_proc);
    set_file_mask(door_transfer, mask);
    door_transfer->protocol->carrier_watch = door().carrier_watch;

    std::uint16_t status;
    {
        RunningTransfer running(port);
        zmodem_send_files(door_transfer);
        status = comm_status;
    }
    return status == kOk;
}

void init_send_file() {
    door_transfer = nullptr;
    init_status_window();
}

}  // namespace kvl
