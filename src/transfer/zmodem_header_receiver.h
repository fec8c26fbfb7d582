// The sender's header receiver: hunts for a header in what the receiver
// sends, decodes it in any of the three forms and checks its CRC, counting
// CAN bytes on the way.
#pragma once

#include <cstdint>

#include "transfer/transfer_records.h"

namespace kvl::zmodem {

// Header receiver sub-states.
enum HeaderState : std::uint8_t {
    rx_hunt = 0,
    rx_after_pad = 1,
    rx_after_zdle = 2,
    rx_binary16 = 3,
    rx_binary32 = 4,
    rx_hex = 5,
    rx_complete = 6,
};

// Takes the bytes waiting, up to a header; comm_status then says what came.
// Returns false when the receiver cancelled the batch.
bool receive_header(TransferHandle h);

}  // namespace kvl::zmodem
