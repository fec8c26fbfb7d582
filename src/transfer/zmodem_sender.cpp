#include "transfer/zmodem_sender.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "comm/checksums.h"
#include "comm/paths.h"
#include "comm/timers.h"
#include "transfer/zmodem_protocol.h"

namespace kvl {

using namespace zmodem;

namespace {

// ---- states -------------------------------------------------------------------------------

enum State : std::uint8_t {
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

constexpr bool receives_headers(std::uint8_t state) {
    return state == tx_await_rinit || state == tx_await_file_reply || state == tx_send_block ||
           state == tx_await_ack || state == tx_await_eof_reply || state == tx_await_finish_reply;
}

constexpr std::uint8_t step_result(std::uint8_t state) {
    switch (state) {
        case tx_done:
            return kStepDone;
        case tx_await_rinit:
        case tx_await_file_reply:
        case tx_read_block:
        case tx_send_block:
        case tx_await_ack:
        case tx_drain_eof:
        case tx_await_eof_reply:
        case tx_await_finish_reply:
            return kStepWaits;
        default:
            return kStepActs;
    }
}

ProtocolRecord& protocol_of(TransferHandle h) {
    return *h->protocol;
}

// ---- escaping ---------------------------------------------------------------------------

enum class Escape : std::uint8_t { never, always, after_at };

constexpr std::array<Escape, 256> make_escape_table() {
    std::array<Escape, 256> t{};
    for (std::uint8_t b : {0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93}) t[b] = Escape::always;
    t[0x0D] = t[0x8D] = Escape::after_at;
    return t;
}
constexpr std::array<Escape, 256> kEscapeTable = make_escape_table();

// Puts one byte at out, escaped as the rule says; returns the bytes written.
inline int escape_byte(std::uint8_t b, std::uint8_t& last, std::uint8_t* out) {
    Escape e = kEscapeTable[b];
    if (e == Escape::always || (e == Escape::after_at && (last & 0x7F) == '@')) {
        out[0] = kZdle;
        out[1] = static_cast<std::uint8_t>(b ^ kEscapeXor);
        last = out[1];
        return 2;
    }
    out[0] = b;
    last = b;
    return 1;
}

// ---- CRCs ---------------------------------------------------------------------------------

std::uint32_t crc_start(bool crc32) {
    return crc32 ? kCrc32Start : 0;
}

std::uint32_t crc_add(bool crc32, std::uint8_t b, std::uint32_t crc) {
    return crc32 ? crc32_update(b, crc) : crc16_update(b, static_cast<std::uint16_t>(crc));
}

// The CRC bytes in line order; returns how many.
int crc_finish(bool crc32, std::uint32_t crc, std::uint8_t* out) {
    if (crc32) {
        crc = ~crc;
        for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(crc >> (8 * i));
        return 4;
    }
    std::uint16_t c = static_cast<std::uint16_t>(crc);
    c = crc16_update(0, crc16_update(0, c));
    out[0] = static_cast<std::uint8_t>(c >> 8);
    out[1] = static_cast<std::uint8_t>(c);
    return 2;
}

// ---- sending headers ----------------------------------------------------------------------

void put_bytes(TransferHandle h, const std::uint8_t* bytes, int length) {
    if (length <= 0) return;
    std::uint16_t written = 0;
    port_put_block(protocol_of(h).port, bytes, static_cast<std::uint16_t>(length), written);
}

void put_hex_header(TransferHandle h, std::uint8_t type) {
    ProtocolRecord& p = protocol_of(h);
    const bool saved_mode = h->crc32_in_use;
    h->crc32_in_use = false;
    String s;
    s += static_cast<char>(kZpad);
    s += static_cast<char>(kZpad);
    s += static_cast<char>(kZdle);
    s += static_cast<char>(kZhex);
    std::uint16_t crc = 0;
    auto hex = [&s](std::uint8_t b) {
        s += kHexDigits[b >> 4];
        s += kHexDigits[b & 0x0F];
    };
    std::uint8_t bytes[5] = {type, h->header_data[0], h->header_data[1], h->header_data[2],
                             h->header_data[3]};
    for (std::uint8_t b : bytes) {
        hex(b);
        crc = crc16_update(b, crc);
    }
    crc = crc16_update(0, crc16_update(0, crc));
    hex(static_cast<std::uint8_t>(crc >> 8));
    hex(static_cast<std::uint8_t>(crc));
    s += static_cast<char>(kCr);
    s += static_cast<char>(kLfHigh);
    if (type != kZfin && type != kZack) s += static_cast<char>(kXon);
    p.running_crc = crc;
    port_put_string(p.port, s);
    h->crc32_in_use = saved_mode;
    h->last_frame_type = type;
}

void put_binary_header(TransferHandle h, std::uint8_t type) {
    ProtocolRecord& p = protocol_of(h);
    h->crc32_in_use = h->crc32_negotiated;
    const bool crc32 = h->crc32_in_use;
    std::uint8_t out[3 + 2 * 9];
    int n = 0;
    out[n++] = kZpad;
    out[n++] = kZdle;
    out[n++] = crc32 ? kZbin32 : kZbin;
    std::uint32_t crc = crc_start(crc32);
    std::uint8_t bytes[5] = {type, h->header_data[0], h->header_data[1], h->header_data[2],
                             h->header_data[3]};
    for (std::uint8_t b : bytes) {
        crc = crc_add(crc32, b, crc);
        n += escape_byte(b, h->last_sent, out + n);
    }
    p.running_crc = crc;
    std::uint8_t check[4];
    int c = crc_finish(crc32, crc, check);
    for (int i = 0; i < c; ++i) n += escape_byte(check[i], h->last_sent, out + n);
    put_bytes(h, out, n);
    h->last_frame_type = type;
}

void set_header_position(TransferHandle h, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) h->header_data[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t received_position(TransferHandle h) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | h->received_data[i];
    return v;
}

// ---- subpackets -------------------------------------------------------------------------

// Escapes the data buffer into the escape buffer and keeps the data's CRC.
void escape_subpacket(TransferHandle h) {
    h->crc32_in_use = h->crc32_negotiated;
    const bool crc32 = h->crc32_in_use;
    std::uint32_t crc = crc_start(crc32);
    std::uint8_t last = h->last_sent;
    std::uint8_t* out = h->escape_buffer;
    const std::uint8_t* data = h->data_buffer;
    int n = 0;
    if (crc32) {
        for (std::uint16_t i = 0; i < h->data_length; ++i) {
            crc = crc32_update(data[i], crc);
            n += escape_byte(data[i], last, out + n);
        }
    } else {
        std::uint16_t c16 = 0;
        for (std::uint16_t i = 0; i < h->data_length; ++i) {
            c16 = crc16_update(data[i], c16);
            n += escape_byte(data[i], last, out + n);
        }
        crc = c16;
    }
    h->last_sent = last;
    h->escaped_length = static_cast<std::uint16_t>(n);
    h->subpacket_crc = crc;
}

// Queues the escaped data, the frame end and the CRC.
void send_subpacket(TransferHandle h) {
    const bool crc32 = h->crc32_in_use;
    put_bytes(h, h->escape_buffer, h->escaped_length);
    std::uint8_t tail[2 + 2 * 4 + 1];
    int n = 0;
    tail[n++] = kZdle;
    tail[n++] = h->frame_end;
    h->last_sent = h->frame_end;
    std::uint32_t crc = crc_add(crc32, h->frame_end, h->subpacket_crc);
    protocol_of(h).running_crc = crc;
    std::uint8_t check[4];
    int c = crc_finish(crc32, crc, check);
    for (int i = 0; i < c; ++i) n += escape_byte(check[i], h->last_sent, tail + n);
    if (h->frame_end == kZcrcw) tail[n++] = kXon;
    put_bytes(h, tail, n);
}

void send_file_offer(TransferHandle h) {
    put_binary_header(h, kZfile);
    h->frame_end = kZcrcw;
    escape_subpacket(h);
    send_subpacket(h);
}

// ---- the starting string ----------------------------------------------------------------

void send_attention(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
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
    const std::uint16_t held = port_output_used(p.port);
    if (held > p.block_size) {
        // Data still queued never reached the caller; its blocks' protocol bytes are not data.
        const std::uint32_t unsent = held - (held / p.block_size) * p.block_overhead;
        p.bytes_transferred = p.bytes_transferred > unsent ? p.bytes_transferred - unsent : 0;
    }
    port_flush_output(p.port);
    port_put_string(p.port, String(std::string_view(kCancelSequence, kCancelSequenceLength)));
    port_drain_output(p.port, kCancelDrainTicks);
    comm_status = kTransferCancelled;
}

// ---- the header receiver --------------------------------------------------------------------

// The CRC of a received header, checked as its lead-in says.
bool header_crc_good(const ZmodemRecord& z, std::uint8_t form) {
    if (form == rx_binary32) {
        std::uint32_t crc = kCrc32Start;
        for (int i = 0; i < 9; ++i) crc = crc32_update(z.header_bytes[i], crc);
        return crc == kCrc32Residue;
    }
    std::uint16_t crc = 0;
    for (int i = 0; i < 7; ++i) crc = crc16_update(z.header_bytes[i], crc);
    crc = crc16_update(0, crc16_update(0, crc));
    return crc == 0;
}

// Takes one header byte; at the last one, tests the CRC. Returns true when
// the header is over, good or bad.
bool store_header_byte(TransferHandle h, std::uint8_t& count, std::uint8_t b) {
    h->header_bytes[count++] = b;
    const std::uint8_t form = h->header_state;
    const std::uint8_t size = form == rx_binary32 ? 9 : 7;
    if (count < size) return false;
    if (header_crc_good(*h, form)) {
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
    return (c != 0 && at) ? static_cast<int>(at - kHexDigits) : 0;
}

// A CAN byte in a row; true when that cancels the batch.
bool count_can(TransferHandle h, std::uint8_t b, std::uint8_t limit_exceeded_by) {
    if (b != kCan) {
        h->can_count = 0;
        return false;
    }
    ++h->can_count;
    return h->can_count >= kCancelBytes + limit_exceeded_by;
}

enum class Received { nothing, header_over, cancelled };

// One byte through the header receiver.
Received receive_byte(TransferHandle h, std::uint8_t b) {
    switch (h->header_state) {
        case rx_hunt:
        case rx_after_pad:
        case rx_after_zdle: {
            if (b == kXon || b == kXoff) return Received::nothing;
            b &= 0x7F;
            if (count_can(h, b, 0)) return Received::cancelled;
            std::uint8_t next = rx_hunt;
            if (h->header_state == rx_hunt) {
                next = b == kZpad ? rx_after_pad : rx_hunt;
            } else if (h->header_state == rx_after_pad) {
                next = b == kZpad ? rx_after_pad : b == kZdle ? rx_after_zdle : rx_hunt;
            } else if (b == kZbin || b == kZbin32 || b == kZhex) {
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
                if (count_can(h, b, 0)) return Received::cancelled;
                h->escape_pending = false;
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
            const auto value = static_cast<std::uint8_t>(h->hex_high_nibble << 4 | digit);
            return store_header_byte(h, h->hex_header_count, value) ? Received::header_over
                                                                    : Received::nothing;
        }
        default:
            h->header_state = rx_hunt;
            return Received::nothing;
    }
}

// Takes the bytes waiting, up to a header; comm_status then says what came.
// Returns false when the receiver cancelled the batch.
bool receive_header(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    comm_status = kNoHeaderYet;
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
    return true;
}

// ---- repositioning ---------------------------------------------------------------------------

void reposition(TransferHandle h, bool count_error) {
    ProtocolRecord& p = protocol_of(h);
    p.file_position = received_position(h);
    p.bytes_transferred = p.file_position;
    if (count_error) ++p.total_errors;
    if (p.block_size > kSmallestBlock) p.block_size = static_cast<std::uint16_t>(p.block_size / 2);
    h->block_size_reduced = true;
    h->blocks_since_reduction = 0;
    const std::uint16_t kept = comm_status;
    port_flush_output(p.port);
    comm_status = kept;
    h->state = tx_start_data;
}

void restore_block_size(TransferHandle h) {
    if (!h->block_size_reduced) return;
    ProtocolRecord& p = protocol_of(h);
    if (++h->blocks_since_reduction > kBlocksAtReducedSize) {
        h->block_size_reduced = false;
        if (p.block_size < kZmodemBlockSize) p.block_size = kZmodemBlockSize;
    }
}

bool is_receiver_cancel(std::uint8_t type) {
    return type == kZcan || type == kZabort;
}

void fail(TransferHandle h, std::uint16_t code) {
    port_report_error(protocol_of(h).port, code);
    h->state = tx_failed;
}

// ---- the states -------------------------------------------------------------------------------

void do_start(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    h->can_count = 0;
    std::memcpy(h->attention, kStartString, sizeof kStartString);
    send_attention(h);
    set_header_position(h, 0);
    put_hex_header(h, kZrqinit);
    p.retry_count = 0;
    timer_start_ticks(h->reply_timer, p.handshake_wait);
    h->state = tx_await_rinit;
}

void do_await_rinit(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    if (comm_status == kHeaderReceived) {
        switch (h->received_type) {
            case kZrinit:
                h->receiver_buffer_length = static_cast<std::uint16_t>(h->received_data[kZp0] |
                                                                       h->received_data[kZp1] << 8);
                h->crc32_negotiated = (h->received_data[kZf0] & kCanFc32) != 0;
                h->state = tx_next_file;
                break;
            case kZchallenge:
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
    h->file_found = true;
    p.file_name = TransferName(upper_case(p.file_name.view()).view());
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
                p.file_position = received_position(h);
                p.bytes_transferred = p.file_position;
                p.start_offset = p.file_position;
                h->state = tx_start_data;
                break;
            case kZskip:
                comm_status = kFileSkipped;
                show_status(h, false, false);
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

void do_start_data(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    window_count = 0;
    p.retry_count = 0;
    set_header_position(h, p.file_position);
    put_binary_header(h, kZdata);
    h->state = tx_read_block;
}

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

void do_read_block(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    restore_block_size(h);
    h->data_length = p.block_size;
    h->end_of_file = p.read_block(h, h->data_buffer, h->data_length);
    if (comm_status != kOk) {
        const std::uint16_t failure = comm_status;
        cancel(h);
        comm_status = failure;
        h->state = tx_failed;
        return;
    }
    choose_frame_end(h);
    escape_subpacket(h);
    timer_start_ticks(h->reply_timer, p.transmit_wait);
    p.retry_count = 0;
    h->state = tx_send_block;
}

void do_send_block(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    switch (comm_status) {
        case kNoHeaderYet:
            if (port_output_free(p.port) <= h->escaped_length + kTxRoomMargin) return;
            send_subpacket(h);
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
            fail(h, kTransmitStalled);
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
        h->state = tx_start_data;
    }
}

void do_send_eof(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    set_header_position(h, p.file_position);
    put_binary_header(h, kZeof);
    timer_start_ticks(h->reply_timer, p.transmit_wait);
    timer_start_ticks(p.status_timer, kDrainStatusInterval);
    h->state = tx_drain_eof;
}

void do_drain_eof(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
    if (port_output_used(p.port) == 0) {
        timer_start_ticks(h->reply_timer, h->final_wait);
        h->state = tx_await_eof_reply;
    } else if (timer_expired(h->reply_timer)) {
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
    if (outcome == kOk && !h->file_found) outcome = kNoFileFound;
    comm_status = outcome;
    timing_flag = false;
    h->state = tx_done;
}

void act(TransferHandle h) {
    switch (h->state) {
        case tx_start:
            do_start(h);
            break;
        case tx_await_rinit:
            do_await_rinit(h);
            break;
        case tx_next_file:
            do_next_file(h);
            break;
        case tx_send_file_header:
            do_send_file_header(h);
            break;
        case tx_await_file_reply:
            do_await_file_reply(h);
            break;
        case tx_start_data:
            do_start_data(h);
            break;
        case tx_read_block:
            do_read_block(h);
            break;
        case tx_send_block:
            do_send_block(h);
            break;
        case tx_await_ack:
            do_await_ack(h);
            break;
        case tx_send_eof:
            do_send_eof(h);
            break;
        case tx_drain_eof:
            do_drain_eof(h);
            break;
        case tx_await_eof_reply:
            do_await_eof_reply(h);
            break;
        case tx_send_finish:
            do_send_finish(h);
            break;
        case tx_await_finish_reply:
            do_await_finish_reply(h);
            break;
        case tx_failed:
            do_failed(h);
            break;
        case tx_clean_up:
            do_clean_up(h);
            break;
        default:
            h->state = tx_done;
            break;
    }
}

// The sysop's abort and the caller's carrier, tested before every step.
void check_abort_and_carrier(TransferHandle h) {
    ProtocolRecord& p = protocol_of(h);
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

std::uint8_t zmodem_step(TransferHandle h) {
    comm_status = h->saved_status;
    check_abort_and_carrier(h);
    refresh_status_if_due(h);
    if (receives_headers(h->state)) poll_line(h);
    act(h);
    const std::uint8_t result = step_result(h->state);
    if (comm_status == kHeaderReceived || comm_status == kNoHeaderYet) comm_status = kOk;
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
