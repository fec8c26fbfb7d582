#include "transfer/zmodem_sender.h"

namespace kvl {

void zmodem_send_files(TransferHandle h) {
    (void)h;
    comm_status = kNoFileFound;
}

std::uint8_t zmodem_step(TransferHandle h) {
    (void)h;
    return kStepDone;
}

}  // namespace kvl
