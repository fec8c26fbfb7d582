/*
 * Sends a batch of files to a ZMODEM receiver by running a table of states, one state function per
 * call of zmodem_step. For each file the path goes from the ZFILE offer to the receiver's ZRPOS,
 * then through reading and sending blocks to ZEOF and its reply, after which the next file is
 * looked up. The states share the record behind the handle and the global comm_status, which
 * carries both what the line brought and the outcome of the batch. A state function moves on by
 * setting h->state, and failures pass through tx_failed and tx_clean_up before tx_done.
 */
#include "transfer/zmodem_sender.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "comm/timers.h"
#include "transfer/zmodem_frames.h"
#include "transfer/zmodem_header_receiver.h"
#include "transfer/zmodem_protocol.h"

namespace kvl {

using namespace zmodem;

namespace {

// ---- states -------------------------------------------------------------------------------

enum State : std::uint8_t {
    // The values index kStates, so a new state needs its row at the same place there. A new
    // working state has to stay below tx_failed, because check_abort_and_carrier leaves the states
    // from there upward alone.
    tx_start = 0,
    tx_await_rinit = 1,
    tx_next_file = 2,
    tx_send_file_header = 3,
    tx_await_file_reply = 4,
    tx_start_data = 5,
    tx_read_block = 6,
    tx_send_block = 7,
    tx_await_ack = 8,
    tx_send_eof = 9,
    tx_drain_eof = 10,
    tx_await_eof_reply = 11,
    tx_send_finish = 12,
    tx_await_finish_reply = 13,
    tx_failed = 14,
    tx_clean_up = 15,
    tx_done = 16,
};

// Used for the first offer and for each repeat after a time-out or a bad header. The subpacket
// ends in ZCRCW because the sender then waits for an answer, and the frame end is set before the
// escaping, the order do_read_block keeps as well.
void send_file_offer(TransferHandle h) {
    put_binary_header(h, kZfile);
    h->frame_end = kZcrcw;
    escape_subpacket(h);
    send_subpacket(h);
}

// ---- the starting string ----------------------------------------------------------------

void send_attention(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    // The string ends at the first zero byte or at kAttentionSize, so a full buffer needs no
    // terminator.
    for (std::size_t i = 0; i < kAttentionSize && h->attention[i] != 0; ++i) {
        const std::uint8_t b = h->attention[i];
        if (b == kAttentionBreak) {
            port_send_break(p.port);
        } else if (b == kAttentionPause) {
            TickTimer pause;
            timer_start_ticks(pause, kAttentionPauseTicks);
            while (!timer_expired(pause)) {
            }
        } else {
            port_put_char(p.port, b);
        }
        if (comm_status != kOk) break;
    }
    std::memset(h->attention, 0, sizeof h->attention);
}

// ---- cancel -------------------------------------------------------------------------------

void cancel(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    // Read before the flush below, which empties the queue and would lose the count of what never
    // left.
    const std::uint16_t held = port_output_used(p.port);
    if (held > p.block_size) {
        // Data still queued never reached the caller; its blocks' protocol bytes are not data.
        const std::uint32_t unsent = held - (held / p.block_size) * p.block_overhead;
        // With 3000 bytes held, blocks of 1024 and an overhead of 10 a block, two whole blocks
        // take 20 off and 2980 are subtracted. The count stops at 0, since the unsigned difference
        // would wrap round.
        p.bytes_transferred = p.bytes_transferred > unsent ? p.bytes_transferred - unsent : 0;
    }
    port_flush_output(p.port);
    port_put_string(p.port, String(std::string_view(kCancelSequence, kCancelSequenceLength)));
    port_drain_output(p.port, kCancelDrainTicks);
    // Set last, so it replaces any status that was there; do_read_block saves its read failure
    // across the call for this reason.
    comm_status = kTransferCancelled;
}

// ---- repositioning ---------------------------------------------------------------------------

// A receiver that asks for a position past the end holds some other, longer
// file. Answered from the end, with the file's own length in ZEOF, it is
// never told that the file reaches as far as its copy does.
std::uint32_t asked_position(TransferHandle h) {
    // In a file of 3000 bytes a request for 5000 gives 3000. A negative size counts as 0, as the
    // cast would otherwise turn it into a huge limit.
    const std::int32_t size = protocol_of(h).file_size;
    return std::min(received_position(h), static_cast<std::uint32_t>(std::max(size, 0)));
}

// Restarts the data at the place the receiver named. Output still queued belongs to the old
// position, so it is flushed, and do_start_data then opens a new ZDATA frame. count_error is false
// for a ZRPOS that answers ZEOF, which leaves total_errors as it is.
void reposition(TransferHandle h, bool count_error) {
    ProtocolRecord& p = protocol_of(h);
    p.file_position = asked_position(h);
    p.bytes_transferred = p.file_position;
    if (count_error) ++p.total_errors;
    // Repeated requests take 1024 to 512 and then to 256, where the halving stops.
    if (p.block_size > kSmallestBlock) p.block_size = static_cast<std::uint16_t>(p.block_size / 2);
    h->block_size_reduced = true;
    h->blocks_since_reduction = 0;
    const std::uint16_t kept = comm_status;
    port_flush_output(p.port);
    comm_status = kept;
    h->state = tx_start_data;
}

// Called before each block is read. The count goes from 1 to 4 for the blocks at the smaller size,
// and the fifth call gives the full size back; another reposition starts the count again.
void restore_block_size(TransferHandle h) {
    if (!h->block_size_reduced) return;
    ProtocolRecord& p = protocol_of(h);
    if (++h->blocks_since_reduction > kBlocksAtReducedSize) {
        h->block_size_reduced = false;
        if (p.block_size < kZmodemBlockSize) p.block_size = kZmodemBlockSize;
    }
}

// The transmit wait bounds a line that has stopped taking bytes, not a slow
// one: at 600 bit/s a full transmit buffer takes more than the wait to go
// out. True, with the wait started afresh, when bytes left since the last look.
bool line_took_bytes(TransferHandle h) {
    // With 900 bytes queued at the last look and 700 now, bytes have left and the wait restarts.
    // An equal or higher level gives false, and the new level becomes the mark either way.
    const std::uint16_t queued = port_output_used(protocol_of(h).port);
    const bool took = queued < h->queued_at_last_look;
    h->queued_at_last_look = queued;
    if (took) timer_start_ticks(h->reply_timer, protocol_of(h).transmit_wait);
    return took;
}

// Takes the queue level together with the timer, so that line_took_bytes compares with the start
// of this wait and not with a level from an earlier one.
void start_transmit_wait(TransferHandle h) {
    timer_start_ticks(h->reply_timer, protocol_of(h).transmit_wait);
    h->queued_at_last_look = port_output_used(protocol_of(h).port);
}

bool is_receiver_cancel(std::uint8_t type) {
    return type == kZcan || type == kZabort;
}

// Closing the file and flushing the output are left to do_failed, which runs in the next step.
void fail(TransferHandle h, std::uint16_t code) {
    port_report_error(protocol_of(h).port, code);
    h->state = tx_failed;
}

// ---- the states -------------------------------------------------------------------------------

void do_start(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    h->can_count = 0;
    // sizeof takes the terminating zero along, which is where send_attention stops.
    std::memcpy(h->attention, kStartString, sizeof kStartString);
    send_attention(h);
    set_header_position(h, 0);
    put_hex_header(h, kZrqinit);
    p.retry_count = 0;
    timer_start_ticks(h->reply_timer, p.handshake_wait);
    h->state = tx_await_rinit;
}

// Waits for ZRINIT, which brings the receiver's limits, and repeats ZRQINIT after a time-out or a
// bad header. Headers of other types do not restart the timer, so they cannot lengthen the wait.
void do_await_rinit(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    if (comm_status == kHeaderReceived) {
        switch (h->received_type) {
            case kZrinit:
                // Low byte first: data bytes 0x00 and 0x04 give 1024. Zero sets no window, and
                // choose_frame_end then never picks ZCRCW.
                h->receiver_buffer_length = static_cast<std::uint16_t>(h->received_data[kZp0] |
                                                                       h->received_data[kZp1] << 8);
                h->crc32_negotiated = (h->received_data[kZf0] & kCanFc32) != 0;
                h->state = tx_next_file;
                break;
            case kZchallenge:
                // The challenge is met by sending its own four bytes back; the state stays, as
                // ZRINIT is still to come.
                std::memcpy(h->header_data, h->received_data, 4);
                put_hex_header(h, kZack);
                break;
            case kZrqinit:
                break;
            default:
                put_hex_header(h, kZnak);
                break;
        }
    } else if (comm_status == kBadHeaderCrc || comm_status == kTimeOut) {
        ++p.retry_count;
        ++p.total_errors;
        // With handshake_retries at 10, ten repeats go out and the eleventh failure ends the
        // batch.
        if (p.retry_count > p.handshake_retries) {
            fail(h, kHandshakeFailed);
            return;
        }
        put_hex_header(h, kZrqinit);
        timer_start_ticks(h->reply_timer, p.handshake_wait);
    }
}

void do_next_file(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    if (!p.next_file(h, p.file_name)) {
        h->state = tx_send_finish;
        return;
    }
    // Stays true for the rest of the batch. do_failed closes and reports a file only when it is
    // set, and do_clean_up turns a good outcome without it into kNoFileFound.
    h->file_found = true;
    // The name stays as found: on a host that tells case apart, its
    // upper-case form may name another file. Only what is shown and sent
    // changes its case.
    p.file_event(h, kEventOffering);
    p.open(h);
    if (comm_status != kOk) {
        cancel(h);
        h->state = tx_failed;
        return;
    }
    timer_start_ticks(p.file_timer, 0);
    timing_flag = true;
    set_header_position(h, 0);
    // Goes in after set_header_position, which fills the header's data bytes and would overwrite
    // it.
    h->header_data[kZf1] = h->management_option;
    build_file_information(h);
    p.refresh_due = true;
    h->state = tx_send_file_header;
}

void do_send_file_header(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    send_file_offer(h);
    p.bytes_transferred = 0;
    p.retry_count = 0;
    timer_start_ticks(h->reply_timer, p.handshake_wait);
    h->state = tx_await_file_reply;
}

// Lets the receiver compare its own copy with the file here. The CRC travels in the four bytes
// that otherwise hold a position, and the state stays the same for the ZRPOS or ZSKIP that settles
// the offer.
void answer_crc_request(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    const std::uint32_t crc = file_crc32(h, p.file_name.view(), 0);
    if (comm_status != kOk) {
        h->state = tx_failed;
        return;
    }
    set_header_position(h, crc);
    put_hex_header(h, kZcrc);
}

void do_await_file_reply(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    if (comm_status == kHeaderReceived) {
        switch (h->received_type) {
            case kZrpos:
                // Not zero when the receiver already holds the first part: a ZRPOS of 5000 in a
                // longer file starts the position, the byte count and start_offset at 5000.
                p.file_position = asked_position(h);
                p.bytes_transferred = p.file_position;
                p.start_offset = p.file_position;
                h->state = tx_start_data;
                break;
            case kZskip:
                comm_status = kFileSkipped;
                show_status(h, false, false);
                // The skip is set only for the display; left in place, it would be saved as the
                // status of a batch that goes on.
                comm_status = kOk;
                close_source_file(h);
                p.file_event(h, kEventSkipped);
                h->state = tx_next_file;
                break;
            case kZcrc:
                answer_crc_request(h);
                break;
            default:
                break;
        }
    } else if (comm_status == kBadHeaderCrc || comm_status == kTimeOut) {
        ++p.retry_count;
        ++p.total_errors;
        if (p.retry_count > p.handshake_retries) {
            fail(h, kTimeOut);
            return;
        }
        send_file_offer(h);
        timer_start_ticks(h->reply_timer, p.handshake_wait);
    }
}

// Opens a ZDATA frame at file_position, whether the state was reached by a ZRPOS, by the ZACK for
// a full window or by a wait for ZACK that ran out. The window count starts again with each frame.
void do_start_data(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    window_count = 0;
    p.retry_count = 0;
    set_header_position(h, p.file_position);
    put_binary_header(h, kZdata);
    h->state = tx_read_block;
}

// With a receiver buffer of 2048 and blocks of 1024, the first block ends in ZCRCG and the second,
// at a count of 2048, in ZCRCW. End of file is tested first: even a full window then ends in
// ZCRCE, and ZEOF follows instead of a wait for ZACK.
void choose_frame_end(TransferHandle h) {
    if (h->receiver_buffer_length != 0) {
        // Saturates: a window of 64K must still end in ZCRCW.
        window_count = static_cast<std::uint16_t>(
            std::min<unsigned>(0xFFFF, unsigned{window_count} + h->data_length));
    }
    if (h->end_of_file) {
        h->frame_end = kZcrce;
    } else if (h->receiver_buffer_length != 0 && window_count >= h->receiver_buffer_length) {
        h->frame_end = kZcrcw;
    } else {
        h->frame_end = kZcrcg;
    }
}

// Prepares one block and leaves it escaped in the record, since do_send_block may need many steps
// before the port has room for it.
void do_read_block(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    restore_block_size(h);
    h->data_length = p.block_size;
    h->end_of_file = p.read_block(h, h->data_buffer, h->data_length);
    if (comm_status != kOk) {
        // cancel sets kTransferCancelled, so the read failure is held here and put back as the
        // outcome.
        const std::uint16_t failure = comm_status;
        cancel(h);
        comm_status = failure;
        h->state = tx_failed;
        return;
    }
    choose_frame_end(h);
    escape_subpacket(h);
    start_transmit_wait(h);
    p.retry_count = 0;
    h->state = tx_send_block;
}

// Deals with what poll_line found before sending anything. The block goes out only on
// kNoHeaderYet, so a ZRPOS that comes first drops the prepared block before the position has moved
// past it.
void do_send_block(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    switch (comm_status) {
        case kNoHeaderYet:
            // The whole escaped subpacket and a margin must fit. Until then each look at the queue
            // restarts the transmit wait if bytes have left.
            if (port_output_free(p.port) <= h->escaped_length + kTxRoomMargin) {
                line_took_bytes(h);
                return;
            }
            send_subpacket(h);
            // Counts bytes as queued, not as received; a later ZRPOS sets both numbers back.
            p.file_position += h->data_length;
            p.bytes_transferred += h->data_length;
            if (h->end_of_file) {
                p.retry_count = 0;
                h->state = tx_send_eof;
            } else if (h->frame_end == kZcrcw) {
                timer_start_ticks(h->reply_timer, p.transmit_wait);
                h->state = tx_await_ack;
            } else {
                h->state = tx_read_block;
            }
            p.refresh_due = true;
            comm_status = kOk;
            return;
        case kHeaderReceived:
            if (is_receiver_cancel(h->received_type)) {
                fail(h, kTransferCancelled);
            } else if (h->received_type == kZrpos) {
                reposition(h, true);
            } else if (h->received_type != kZack && h->received_type != kZskip &&
                       h->received_type != kZrinit) {
                put_binary_header(h, kZnak);
            }
            return;
        case kBadHeaderCrc:
            put_binary_header(h, kZnak);
            return;
        case kTimeOut:
            // An expired timer alone is no failure: if the queue has shrunk since the last look,
            // the state stays and the wait begins again.
            if (!line_took_bytes(h)) fail(h, kTransmitStalled);
            return;
        default:
            return;
    }
}

void do_await_ack(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    if (comm_status == kHeaderReceived) {
        if (h->received_type == kZack) {
            h->ack_retries = 0;
            h->state = tx_start_data;
        } else if (is_receiver_cancel(h->received_type)) {
            fail(h, kTransferCancelled);
        } else if (h->received_type == kZrpos) {
            h->ack_retries = 0;
            reposition(h, true);
        } else {
            put_binary_header(h, kZnak);
        }
    } else if (comm_status == kBadHeaderCrc || comm_status == kTimeOut) {
        ++p.total_errors;
        // Counted apart from the retry count, which every new ZDATA clears:
        // a receiver that stops answering ends the batch.
        if (++h->ack_retries > kEofRetries) {
            h->state = tx_failed;
            return;
        }
        // Goes on with a new ZDATA at the current position; a receiver that missed data can answer
        // it with ZRPOS.
        h->state = tx_start_data;
    }
}

// retry_count is left alone because do_await_eof_reply counts the repeats of this header in it.
// The transmit wait starts after the header is queued, so that its bytes are part of the level
// compared later.
void do_send_eof(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    set_header_position(h, p.file_position);
    put_binary_header(h, kZeof);
    start_transmit_wait(h);
    timer_start_ticks(p.status_timer, kDrainStatusInterval);
    h->state = tx_drain_eof;
}

void do_drain_eof(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    // The wait for the reply starts only once the queue is empty; otherwise the time a slow line
    // needs for the rest would be taken from it.
    if (port_output_used(p.port) == 0) {
        timer_start_ticks(h->reply_timer, h->final_wait);
        h->state = tx_await_eof_reply;
    } else if (!line_took_bytes(h) && timer_expired(h->reply_timer)) {
        comm_status = kTimeOut;
        h->state = tx_failed;
    }
}

void do_await_eof_reply(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    if (comm_status == kHeaderReceived) {
        switch (h->received_type) {
            case kZrinit:
            case kZskip:
                // Closed before the event, so the handler of kEventTaken runs with the source file
                // already released.
                close_source_file(h);
                comm_status = kOk;
                p.file_event(h, kEventTaken);
                h->state = tx_next_file;
                break;
            case kZack:
                break;
            case kZcan:
            case kZabort:
                fail(h, kTransferCancelled);
                break;
            case kZrpos:
                reposition(h, false);
                break;
            default:
                put_binary_header(h, kZnak);
                break;
        }
    } else if (comm_status == kBadHeaderCrc || comm_status == kTimeOut) {
        ++p.retry_count;
        ++p.total_errors;
        // Twenty failures each send ZEOF again, and the twenty-first ends the batch.
        h->state = p.retry_count > kEofRetries ? tx_failed : tx_send_eof;
    }
}

void do_send_finish(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    set_header_position(h, p.file_position);
    put_hex_header(h, kZfin);
    timer_start_ticks(h->reply_timer, h->final_wait);
    p.retry_count = 0;
    h->state = tx_await_finish_reply;
}

// The file search has run out by now, so a wrong header, a bad one or a time-out still ends in
// kOk. Only a ZFIN gets the closing pair of bytes.
void do_await_finish_reply(TransferHandle h) {
    if (comm_status == kHeaderReceived && h->received_type == kZfin) {
        const char over[] = {static_cast<char>(kOverAndOut), static_cast<char>(kOverAndOut)};
        port_put_string(protocol_of(h).port, String(std::string_view(over, 2)));
        h->state = tx_clean_up;
    } else if (comm_status == kHeaderReceived || comm_status == kBadHeaderCrc ||
               comm_status == kTimeOut) {
        comm_status = kOk;
        h->state = tx_clean_up;
    }
}

void do_failed(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    // Held because closing the file, the event and the flush could each change comm_status, which
    // is the outcome the caller reads.
    const std::uint16_t outcome = comm_status;
    if (h->file_found) {
        close_source_file(h);
        p.file_event(h, kEventFailed);
    }
    port_flush_output(p.port);
    comm_status = outcome;
    h->state = tx_clean_up;
}

void do_clean_up(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    std::uint16_t outcome = comm_status;
    port_flush_input(p.port);
    status_end(h);
    p.port->plain_codes = false;
    // Only a good outcome is replaced: a batch that failed before it found a file keeps its own
    // error.
    if (outcome == kOk && !h->file_found) outcome = kNoFileFound;
    comm_status = outcome;
    timing_flag = false;
    h->state = tx_done;
}

void do_done(TransferHandle) {}

// Each state: what it does, whether it reads headers first, and what the
// step returns once the engine is in it.
struct StateRow {
    void (*act)(TransferHandle h);
    bool reads_headers;
    std::uint8_t step_result;
};
constexpr StateRow kStates[] = {
    {do_start, false, kStepActs},               // 0 tx_start
    {do_await_rinit, true, kStepWaits},         // 1 tx_await_rinit
    {do_next_file, false, kStepActs},           // 2 tx_next_file
    {do_send_file_header, false, kStepActs},    // 3 tx_send_file_header
    {do_await_file_reply, true, kStepWaits},    // 4 tx_await_file_reply
    {do_start_data, false, kStepActs},          // 5 tx_start_data
    {do_read_block, false, kStepWaits},         // 6 tx_read_block
    {do_send_block, true, kStepWaits},          // 7 tx_send_block
    {do_await_ack, true, kStepWaits},           // 8 tx_await_ack
    {do_send_eof, false, kStepActs},            // 9 tx_send_eof
    {do_drain_eof, false, kStepWaits},          // 10 tx_drain_eof
    {do_await_eof_reply, true, kStepWaits},     // 11 tx_await_eof_reply
    {do_send_finish, false, kStepActs},         // 12 tx_send_finish
    {do_await_finish_reply, true, kStepWaits},  // 13 tx_await_finish_reply
    {do_failed, false, kStepActs},              // 14 tx_failed
    {do_clean_up, false, kStepActs},            // 15 tx_clean_up
    {do_done, false, kStepDone},                // 16 tx_done
};
// Checks the number of rows only; their order has to be kept in step with State by hand.
static_assert(std::size(kStates) == tx_done + 1, "one row per state");

// A state past the end becomes tx_failed before it is used as an index, so the table is not read
// beyond its last row and the batch still gets its clean-up.
const StateRow& row(TransferHandle h) {
    if (h->state > tx_done) h->state = tx_failed;
    return kStates[h->state];
}

// The sysop's abort and the caller's carrier, tested before every step.
void check_abort_and_carrier(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    // The ending states have to run through: an abort seen in tx_clean_up would otherwise send the
    // batch back to tx_failed.
    if (h->state >= tx_failed || comm_status == kCarrierLost) return;
    if (comm_status != kTransferCancelled && p.port->abort_function && p.port->abort_function()) {
        cancel(h);
        port_report_error(p.port, kTransferCancelled);
        h->state = tx_failed;
        return;
    }
    // A caller who is gone gets no cancel sequence, retries or time-outs.
    if (p.carrier_watch && !port_carrier_detect(p.port)) {
        port_report_error(p.port, kCarrierLost);
        h->state = tx_failed;
    }
}

void refresh_status_if_due(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    if (!p.refresh_due && !timer_expired(p.status_timer)) return;
    if (timing_flag) p.elapsed_ticks = timer_elapsed_ticks(p.file_timer);
    show_status(h, false, false);
    timer_start_ticks(p.status_timer,
                      h->state == tx_drain_eof ? kDrainStatusInterval : p.status_interval);
    p.refresh_due = false;
}

// What the line brought in a waiting state, as comm_status.
void poll_line(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    if (port_char_ready(p.port)) {
        // A cancel from the receiver sets tx_failed, and do_failed runs in this same step because
        // zmodem_step looks up the row again.
        if (!receive_header(h)) {
            h->state = tx_failed;
            return;
        }
        // A receiver that keeps sending bytes but no header still runs out of time.
        if (comm_status == kNoHeaderYet && timer_expired(h->reply_timer)) comm_status = kTimeOut;
    } else {
        comm_status = timer_expired(h->reply_timer) ? kTimeOut : kNoHeaderYet;
    }
}

}  // namespace

// Loads the batch's own status into the global comm_status, runs one state and stores the status
// again, so that changes made to the global between steps do not reach the batch.
std::uint8_t zmodem_step(TransferHandle h) {
    comm_status = h->saved_status;
    check_abort_and_carrier(h);
    refresh_status_if_due(h);
    if (row(h).reads_headers) poll_line(h);
    // The row is looked up afresh each time because the calls in between may change the state. In
    // tx_start, do_start moves on to tx_await_rinit, so the step returns that state's kStepWaits.
    row(h).act(h);
    const std::uint8_t result = row(h).step_result;
    // These two describe only this step's poll; saved, they would pass for a failure wherever
    // comm_status is tested against kOk.
    if (comm_status == kHeaderReceived || comm_status == kNoHeaderYet) comm_status = kOk;
    // Reset after the state function has used the header, so that the next poll hunts for a new
    // one.
    if (h->header_state == rx_complete) h->header_state = rx_hunt;
    h->saved_status = comm_status;
    return result;
}

void zmodem_send_files(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    p.first_search = true;
    p.port->plain_codes = true;
    h->header_state = rx_hunt;
    reset_counters(h);
    status_begin(h);
    timer_start_ticks(p.status_timer, p.status_interval);
    p.refresh_due = false;
    h->state = tx_start;
    h->file_found = false;
    // The first step loads comm_status from here, so a value left by an earlier batch must not
    // remain.
    h->saved_status = kOk;
    h->ack_retries = 0;
    comm_status = kOk;
    if (comm_status != kOk) return;
    do {
        p.idle(h);
    } while (zmodem_step(h) != kStepDone);
    status_end(h);
    p.port->plain_codes = false;
}

}  // namespace kvl
