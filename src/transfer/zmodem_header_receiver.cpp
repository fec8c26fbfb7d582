/*
 * Picks ZMODEM headers out of the bytes waiting at the port. receive_header passes them one at a
 * time to receive_byte, a state machine that hunts for the lead-in and then decodes a binary or
 * hex header, while store_header_byte collects the result and tests its CRC. All progress is kept
 * in the zmodem record, so a header may be spread over several calls. The caller needs both the
 * return value and comm_status to tell a header from none.
 */
#include "transfer/zmodem_header_receiver.h"

#include <cstring>

#include "comm/checksums.h"
#include "transfer/zmodem_protocol.h"

namespace kvl::zmodem {

namespace {

// ---- the header receiver --------------------------------------------------------------------

// The CRC of a received header, checked as its lead-in says.
bool header_crc_good(const ZmodemRecord& z, std::uint8_t form) {
    if (form == rx_binary32) {
        // The nine bytes are the type, four data bytes and the CRC itself; running a CRC-32 over
        // its own check bytes ends at a fixed residue when nothing was damaged.
        std::uint32_t crc = kCrc32Start;
        for (int i = 0; i < 9; ++i) crc = crc32_update(z.header_bytes[i], crc);
        return crc == kCrc32Residue;
    }
    std::uint16_t crc = 0;
    for (int i = 0; i < 7; ++i) crc = crc16_update(z.header_bytes[i], crc);
    // The two CRC bytes bring the register of a good header to zero, and two more zero bytes leave
    // it there.
    crc = crc16_update(0, crc16_update(0, crc));
    return crc == 0;
}

// Takes one header byte; at the last one, tests the CRC. Returns true when
// the header is over, good or bad.
bool store_header_byte(TransferHandle h, std::uint8_t& count, std::uint8_t b) {
    h->header_bytes[count++] = b;
    const std::uint8_t form = h->header_state;
    const std::uint8_t size = form == rx_binary32 ? 9 : 7;
    // The state changes once the header is full, so count cannot run past header_bytes.
    if (count < size) return false;
    if (header_crc_good(*h, form)) {
        // Type and data are copied only after the CRC test, so a bad header leaves those of the
        // last good one in place.
        h->received_type = h->header_bytes[0];
        std::memcpy(h->received_data, h->header_bytes + 1, 4);
        h->last_frame_type = h->received_type;
        h->header_state = rx_complete;
        comm_status = kHeaderReceived;
    } else {
        ProtocolRecord& p = protocol_of(h);
        port_report_error(p.port, kReported + kBadHeaderCrc);
        ++p.total_errors;
        h->header_state = rx_hunt;
    }
    return true;
}

int hex_value(std::uint8_t c) {
    const char* at = std::strchr(kHexDigits, c);
    // strchr also finds the terminating zero, hence the test of c. A character that is no hex
    // digit counts as 0 and is left to the header CRC.
    return (c != 0 && at) ? static_cast<int>(at - kHexDigits) : 0;
}

// A CAN byte in a row; true when that cancels the batch.
bool count_can(TransferHandle h, std::uint8_t b, std::uint8_t limit_exceeded_by) {
    // Any other byte breaks the run, so CANs scattered through the input do not add up.
    if (b != kCan) {
        h->can_count = 0;
        return false;
    }
    ++h->can_count;
    return h->can_count >= kCancelBytes + limit_exceeded_by;
}

// header_over covers a header that failed its CRC as well as a good one.
enum class Received { nothing, header_over, cancelled };

// One byte through the header receiver.
Received receive_byte(TransferHandle h, std::uint8_t b) {
    switch (h->header_state) {
        case rx_hunt:
        case rx_after_pad:
        case rx_after_zdle: {
            // Dropped before the CAN count and the state change, so flow control in the middle of
            // a lead-in or a run of CANs does not break it.
            if (b == kXon || b == kXoff) return Received::nothing;
            // The lead-in is matched without its parity bit: 0xAA counts as 0x2A, the ZPAD.
            b &= 0x7F;
            if (count_can(h, b, 0)) return Received::cancelled;
            std::uint8_t next = rx_hunt;
            if (h->header_state == rx_hunt) {
                next = b == kZpad ? rx_after_pad : rx_hunt;
            } else if (h->header_state == rx_after_pad) {
                // A further ZPAD keeps the place, since a hex header starts with two.
                next = b == kZpad ? rx_after_pad : b == kZdle ? rx_after_zdle : rx_hunt;
            } else if (b == kZbin || b == kZbin32 || b == kZhex) {
                // Clears what an earlier, broken-off header may have left behind.
                h->hex_header_count = h->binary_header_count = 0;
                h->hex_digit_pending = h->escape_pending = false;
                next = b == kZbin ? rx_binary16 : b == kZbin32 ? rx_binary32 : rx_hex;
            }
            h->header_state = next;
            return Received::nothing;
        }
        case rx_binary16:
        case rx_binary32: {
            if (h->escape_pending) {
                // ZDLE and CAN are the same byte, so in a run of CANs inside a header the first,
                // third and fifth are taken as ZDLE and the others arrive here. The sixth cancels,
                // if the header has not ended before it.
                if (count_can(h, b, 0)) return Received::cancelled;
                h->escape_pending = false;
                // ZRUB0 and ZRUB1 have fixed meanings; other bytes are turned back by the XOR,
                // 0x58 to 0x18.
                b = b == kZrub0   ? 0x7F
                    : b == kZrub1 ? 0xFF
                                  : static_cast<std::uint8_t>(b ^ kEscapeXor);
            } else if (b == kZdle) {
                // On the ZDLE itself only a sixth CAN cancels.
                if (count_can(h, b, 1)) return Received::cancelled;
                h->escape_pending = true;
                return Received::nothing;
            } else {
                h->can_count = 0;
            }
            return store_header_byte(h, h->binary_header_count, b) ? Received::header_over
                                                                   : Received::nothing;
        }
        case rx_hex: {
            if (count_can(h, b, 0)) return Received::cancelled;
            const int digit = hex_value(b);
            if (!h->hex_digit_pending) {
                h->hex_high_nibble = static_cast<std::uint8_t>(digit);
                h->hex_digit_pending = true;
                return Received::nothing;
            }
            h->hex_digit_pending = false;
            // The first digit is the high half: '1' then '8' gives 0x18.
            const auto value = static_cast<std::uint8_t>(h->hex_high_nibble << 4 | digit);
            return store_header_byte(h, h->hex_header_count, value) ? Received::header_over
                                                                    : Received::nothing;
        }
        default:
            // A good header leaves rx_complete; unless the state is set back first, the next byte
            // is dropped here and the hunt starts with the one after it.
            h->header_state = rx_hunt;
            return Received::nothing;
    }
}

}  // namespace

bool receive_header(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    comm_status = kNoHeaderYet;
    // The limit keeps steady input from holding up the engine's step; bytes left over wait in the
    // port for the next call.
    for (int taken = 0; taken < kReceiveBytesPerStep && port_char_ready(p.port); ++taken) {
        std::uint8_t b = 0;
        port_get_char(p.port, b);
        // A line error still hands over its byte; the header CRC judges it.
        comm_status = kNoHeaderYet;
        switch (receive_byte(h, b)) {
            case Received::nothing:
                break;
            case Received::header_over:
                return true;
            case Received::cancelled:
                port_report_error(p.port, kTransferCancelled);
                return false;
        }
    }
    // Out of bytes is no failure: the result is true with kNoHeaderYet, and only a cancelled batch
    // gives false.
    return true;
}

}  // namespace kvl::zmodem
