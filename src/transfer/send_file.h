// The send-file driver: sends what the sysop named to the caller with
// ZMODEM over the door's port, under the transfer window.
#pragma once

#include <string_view>

#include "transfer/transfer_records.h"

namespace kvl {

// The door's transfer: nil except while a file is being sent.
extern TransferHandle door_transfer;

// True when the transfer ended with comm_status 0. Nothing is written to
// the caller but the transfer itself, and the screen ends as it was.
bool send_file_to_caller(std::string_view path);

// Module start: no transfer, and the window's values as at start-up.
void init_send_file();

}  // namespace kvl
