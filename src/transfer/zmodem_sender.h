// The ZMODEM sender: a state machine of 17 states that advances one small
// step per call and never blocks on the line. Every wait is a poll of the
// port against the reply timer.
#pragma once

#include <cstdint>

#include "transfer/transfer_records.h"

namespace kvl {

// What zmodem_step returns.
constexpr std::uint8_t kStepActs = 0;   // the new state acts at once
constexpr std::uint8_t kStepWaits = 1;  // the new state waits on the line or the file
constexpr std::uint8_t kStepDone = 2;   // the batch is over

// Runs one batch to its end; the outcome is comm_status afterwards.
void zmodem_send_files(TransferHandle h);
// One step of the batch.
std::uint8_t zmodem_step(TransferHandle h);

}  // namespace kvl
