/*
 * Builds the bytes the sender puts on the line and hands them to the port. The engine stores four
 * header bytes in the record, and a hex or binary header then frames them with a type and a CRC.
 * File data takes two calls in a fixed order: escape_subpacket leaves the escaped bytes, their
 * length and an unfinished CRC in the record, and send_subpacket completes that CRC and queues it
 * all. Binary headers and subpackets share last_sent, so the escaping rule carries over from one
 * to the next.
 */
#include "transfer/zmodem_frames.h"

#include <array>

#include "comm/checksums.h"
#include "transfer/zmodem_protocol.h"

namespace kvl::zmodem {

namespace {

// ---- escaping ---------------------------------------------------------------------------

enum class Escape : std::uint8_t { never, always, after_at };

constexpr std::array<Escape, 256> make_escape_table() {
    std::array<Escape, 256> t{};
    // XON and XOFF, with or without the high bit, would be taken as flow control on the way, and
    // 0x18 is ZDLE itself, so none of them may go out bare as data.
    for (std::uint8_t b : {0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93}) t[b] = Escape::always;
    t[0x0D] = t[0x8D] = Escape::after_at;
    return t;
}
constexpr std::array<Escape, 256> kEscapeTable = make_escape_table();

// Puts one byte at out, escaped as the rule says; returns the bytes written.
inline int escape_byte(std::uint8_t b, std::uint8_t& last, std::uint8_t* out) {
    // The rule looks at the previous byte as it went out, not as it was in the data. After '@', a
    // 0x0D goes out as ZDLE 0x4D and last becomes 0x4D, so a second 0x0D goes out plain.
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
        // CRC-32 goes out complemented and low byte first: a complemented value of 0x12345678 is
        // sent as 78 56 34 12.
        crc = ~crc;
        for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(crc >> (8 * i));
        return 4;
    }
    std::uint16_t c = static_cast<std::uint16_t>(crc);
    // This form of CRC-16 needs two zero bytes to push the message through the register. The
    // result goes out high byte first, unlike CRC-32.
    c = crc16_update(0, crc16_update(0, c));
    out[0] = static_cast<std::uint8_t>(c >> 8);
    out[1] = static_cast<std::uint8_t>(c);
    return 2;
}

// ---- sending headers ----------------------------------------------------------------------

void put_bytes(TransferHandle h, const std::uint8_t* bytes, int length) {
    // A subpacket may hold no data; then only its tail reaches the port.
    if (length <= 0) return;
    std::uint16_t written = 0;
    port_put_block(protocol_of(h).port, bytes, static_cast<std::uint16_t>(length), written);
}

}  // namespace

void put_hex_header(TransferHandle h, std::uint8_t type) {
    ProtocolRecord& p = protocol_of(h);
    // send_subpacket finishes its CRC in the mode held in crc32_in_use, so a hex header must put
    // back what it found.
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
    // Five bytes become ten digits and the CRC four more, 0x18 going out as '1' '8', so nothing
    // here needs escaping.
    for (std::uint8_t b : bytes) {
        hex(b);
        crc = crc16_update(b, crc);
    }
    crc = crc16_update(0, crc16_update(0, crc));
    hex(static_cast<std::uint8_t>(crc >> 8));
    hex(static_cast<std::uint8_t>(crc));
    s += static_cast<char>(kCr);
    s += static_cast<char>(kLfHigh);
    // The XON restarts a line that a stray XOFF has stopped.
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
    // Three lead-in bytes go out bare; the type, four data bytes and up to four CRC bytes may each
    // double, 21 bytes at most.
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
    // Low byte first: position 1024 is stored as 00 04 00 00.
    for (int i = 0; i < 4; ++i) h->header_data[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t received_position(TransferHandle h) {
    std::uint32_t v = 0;
    // Starts at the highest byte, so 00 04 00 00 gives 1024 again.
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
    // Nothing checks the room here: data_length must stay within kZmodemBlockSize, whose 1,024
    // bytes fill the 2,048 of the escape buffer if each one is escaped.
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
    // Kept unfinished, because the frame end still has to be counted in.
    h->subpacket_crc = crc;
}

// Queues the escaped data, the frame end and the CRC.
void send_subpacket(TransferHandle h) {
    const bool crc32 = h->crc32_in_use;
    put_bytes(h, h->escape_buffer, h->escaped_length);
    std::uint8_t tail[2 + 2 * 4 + 1];
    int n = 0;
    tail[n++] = kZdle;
    // The frame end follows its ZDLE unescaped, yet the CRC covers it; the ZDLE is not counted.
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

}  // namespace kvl::zmodem
