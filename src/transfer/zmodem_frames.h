// What the sender puts on the line: hex and binary headers, data
// subpackets, and the escaping and CRCs they use.
#pragma once

#include <cstdint>

#include "transfer/transfer_records.h"

namespace kvl::zmodem {

// A hex header of the type and the header data, always with CRC-16.
void put_hex_header(TransferHandle h, std::uint8_t type);
// A binary header with the negotiated CRC.
void put_binary_header(TransferHandle h, std::uint8_t type);

// A file position or length into the header data, and out of the data received.
void set_header_position(TransferHandle h, std::uint32_t value);
std::uint32_t received_position(TransferHandle h);

// Escapes the data buffer into the escape buffer and keeps the data's CRC.
void escape_subpacket(TransferHandle h);
// Queues the escaped data, the frame end and the CRC (and XON after ZCRCW).
void send_subpacket(TransferHandle h);

}  // namespace kvl::zmodem
