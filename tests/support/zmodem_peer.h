// A ZMODEM receiver for tests, on the far end of a memory line: it decodes
// everything the sender puts on the line into frames (checking every CRC and
// escape), answers as a plain receiver would, and lets a test script any
// other answer. It runs from the transfer's idle hook and moves the virtual
// clock on at each poll.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/checksums.h"
#include "pc/clock.h"
#include "pc/line/memory_line.h"
#include "transfer/zmodem_protocol.h"

namespace kvl::test {

namespace zm = kvl::zmodem;

// One thing the sender put on the line.
struct ZFrame {
    // The kind decides which of the other fields carry meaning, so test it before reading form or
    // type.
    enum Kind { header, subpacket, cancel } kind = header;
    std::uint8_t form = 0;  // header: 'B', 'A' or 'C'; subpacket: its frame end
    // Set for headers only. A subpacket or cancel keeps 0, which is also the type number of
    // ZRQINIT, so type alone does not identify a frame.
    std::uint8_t type = 0;
    std::uint8_t data[4] = {};
    std::string payload;  // subpacket data, unescaped
    // Stays true for a cancel, which has no CRC to check.
    bool crc_ok = true;
    // Set for subpackets only; for a header, form 'C' says that its CRC has 32 bits.
    bool crc32 = false;
    bool xon_after = false;
    std::string raw;         // the bytes as they were on the line
    std::int64_t at_us = 0;  // virtual time the receiver saw it

    // The first byte on the line is the lowest: data {0x00, 0x04, 0, 0} gives 1024. A ZRINIT's
    // flags therefore end up in the top byte.
    std::uint32_t value() const {
        return std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
               std::uint32_t(data[3]) << 24;
    }
};

// The two zero bytes at the end push the last data bits through the register, as this form of the
// CRC needs. A receiver that runs the same update over data and CRC together, without the zeros,
// ends at 0; the binary header check relies on that.
inline std::uint32_t crc16_of(std::string_view bytes) {
    std::uint16_t c = 0;
    for (char b : bytes) c = crc16_update(static_cast<std::uint8_t>(b), c);
    return crc16_update(0, crc16_update(0, c));
}

// Starts from all ones and inverts at the end. Running on over the CRC bytes, low byte first and
// without the inversion, leaves the fixed residue that the binary header check compares with.
inline std::uint32_t crc32_of(std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFF;
    for (char b : bytes) c = crc32_update(static_cast<std::uint8_t>(b), c);
    return ~c;
}

// Decodes the sender's byte stream.
class SenderDecoder {
  public:
    // Decodes as far as the bytes go; an unfinished frame stays pending for the next call. Use
    // append() and step() instead when something must happen between two frames, as poll() does.
    void feed(std::string_view bytes) {
        append(bytes);
        while (step()) {
        }
    }
    void append(std::string_view bytes) { pending_ += bytes; }
    // Takes one frame or one plain byte; false when what is left is incomplete.
    bool step() {
        // The parsers store nothing while a frame is incomplete: they return 0, nothing is erased,
        // and the next call parses the frame again from its first byte. So a frame may arrive
        // split at any point.
        std::size_t used = in_data_ ? parse_subpacket() : parse_outside();
        pending_.erase(0, used);
        return used != 0;
    }
    // After asking for a new position a receiver looks for a header, not data.
    void hunt() { in_data_ = false; }

    std::vector<ZFrame> frames;
    std::string plain;  // bytes outside any frame, in order (start string, "OO", backspaces)

  private:
    // An escaped byte at i: returns its length (0 when incomplete) and the value.
    std::size_t unescape(std::size_t i, std::uint8_t& value, bool& frame_end) const {
        // When the result is 0, value is left unset and must not be used.
        frame_end = false;
        if (i >= pending_.size()) return 0;
        auto b = static_cast<std::uint8_t>(pending_[i]);
        if (b != zm::kZdle) {
            value = b;
            return 1;
        }
        if (i + 1 >= pending_.size()) return 0;
        auto c = static_cast<std::uint8_t>(pending_[i + 1]);
        // The four frame ends have consecutive codes, so one range test finds them. Their value is
        // the code itself, without the XOR below.
        if (c >= zm::kZcrce && c <= zm::kZcrcw) {
            frame_end = true;
            value = c;
        } else if (c == zm::kZrub0) {
            value = 0x7F;
        } else if (c == zm::kZrub1) {
            value = 0xFF;
        } else {
            // Undoes the sender's XOR: the pair 0x18 0x51 gives 0x11, an XON that could not travel
            // bare.
            value = static_cast<std::uint8_t>(c ^ 0x40);
        }
        return 2;
    }

    // Handles what may stand between data subpackets and frames: a run of CANs, a header, or a
    // plain byte. Returns the number of raw bytes used, or 0 to wait for more.
    std::size_t parse_outside() {
        if (pending_.empty()) return 0;
        auto b = static_cast<std::uint8_t>(pending_[0]);
        if (b == zm::kCan) {
            std::size_t n = 0;
            while (n < pending_.size() && pending_[n] == '\x18') ++n;
            // A short run at the end of the buffer may still grow, so it waits. Five CANs followed
            // by a backspace are taken as one cancel of five; eight or more are taken at once.
            if (n == pending_.size() && n < 8) return 0;
            ZFrame f;
            f.kind = ZFrame::cancel;
            f.raw = pending_.substr(0, n);
            frames.push_back(f);
            return n;
        }
        if (b != zm::kZpad) {
            plain += static_cast<char>(b);
            return 1;
        }
        // Any number of pad characters may lead in a header: hex headers are sent with two, binary
        // ones with one.
        std::size_t i = 0;
        while (i < pending_.size() && pending_[i] == '*') ++i;
        // Both the ZDLE and the form byte must be there before the asterisks can be judged.
        if (i + 2 > pending_.size()) return 0;
        // Asterisks without a ZDLE behind them are ordinary text. The byte after them is left for
        // the next step.
        if (static_cast<std::uint8_t>(pending_[i]) != zm::kZdle) {
            plain += pending_.substr(0, i);
            return i;
        }
        const auto form = static_cast<std::uint8_t>(pending_[i + 1]);
        i += 2;
        ZFrame f;
        f.form = form;
        std::string bytes;
        if (form == zm::kZhex) {
            // Sixteen characters: two hex digits for each of the type, four data bytes and two CRC
            // bytes, then CR and LF.
            if (pending_.size() < i + 16) return 0;
            for (int k = 0; k < 7; ++k) {
                // Expects lower-case digits: "3f" becomes 3 << 4 | 15, which is 63.
                auto nib = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
                bytes +=
                    static_cast<char>(nib(pending_[i + 2 * k]) << 4 | nib(pending_[i + 2 * k + 1]));
            }
            i += 14;
            i += 2;  // CR, LF with the high bit
            f.type = static_cast<std::uint8_t>(bytes[0]);
            // The XON belongs to the header but may arrive later than it. A header at the very end
            // of the buffer therefore waits for one more byte, or the XON would land in plain.
            // ZFIN and ZACK are sent without one, and waiting there would stall the exchange.
            if (i < pending_.size() && pending_[i] == '\x11') {
                f.xon_after = true;
                ++i;
            } else if (i >= pending_.size() && f.type != zm::kZfin && f.type != zm::kZack) {
                return 0;
            }
            const auto hi = static_cast<std::uint8_t>(bytes[5]);
            const auto lo = static_cast<std::uint8_t>(bytes[6]);
            // The CRC covers the type and the four data bytes, and travels high byte first.
            f.crc_ok = crc16_of(bytes.substr(0, 5)) == (std::uint32_t{hi} << 8 | lo);
        } else if (form == zm::kZbin || form == zm::kZbin32) {
            // Type, four data bytes and a CRC of four or two bytes, counted after unescaping; on
            // the line the header can be longer.
            const std::size_t want = form == zm::kZbin32 ? 9 : 7;
            while (bytes.size() < want) {
                std::uint8_t v;
                bool end;
                std::size_t n = unescape(i, v, end);
                if (n == 0) return 0;
                bytes += static_cast<char>(v);
                i += n;
            }
            f.type = static_cast<std::uint8_t>(bytes[0]);
            if (form == zm::kZbin32) {
                std::uint32_t c = 0xFFFFFFFF;
                for (char x : bytes) c = crc32_update(static_cast<std::uint8_t>(x), c);
                // The loop has run over the CRC bytes too, so a good header leaves the constant
                // residue and the sent CRC need not be split off. The 16-bit branch does the same
                // with 0.
                f.crc_ok = c == zm::kCrc32Residue;
            } else {
                std::uint16_t c = 0;
                for (char x : bytes) c = crc16_update(static_cast<std::uint8_t>(x), c);
                f.crc_ok = c == 0;
            }
            // Subpackets follow these headers, and they carry no CRC width of their own: the
            // header's form fixes it for all of them.
            if (f.type == zm::kZfile || f.type == zm::kZdata) {
                in_data_ = true;
                data_crc32_ = form == zm::kZbin32;
            }
        } else {
            // With an unknown form byte this is no header, so the pads, the ZDLE and that byte all
            // count as text.
            plain += pending_.substr(0, i);
            return i;
        }
        for (int k = 0; k < 4; ++k) f.data[k] = static_cast<std::uint8_t>(bytes[1 + k]);
        f.raw = pending_.substr(0, i);
        frames.push_back(f);
        return i;
    }

    // Collects unescaped bytes up to a frame end, then the CRC, then perhaps an XON. Returns 0 at
    // whatever point the bytes run out, and the next call builds the frame anew.
    std::size_t parse_subpacket() {
        ZFrame f;
        f.kind = ZFrame::subpacket;
        f.crc32 = data_crc32_;
        std::size_t i = 0;
        for (;;) {
            // Two CANs in a row cannot be data, since a CAN in data is sent as 0x18 0x58. The test
            // must come before unescape(), which would turn the pair into an 'X'.
            if (i + 1 < pending_.size() && pending_[i] == '\x18' && pending_[i + 1] == '\x18') {
                in_data_ = false;  // a cancel inside the data: the data so far is dropped
                // With data before the cancel, that data is used up now and the next step meets
                // the CANs outside data. With none, 0 would mean "incomplete", so the cancel is
                // parsed right away.
                return i > 0 ? i : parse_outside();
            }
            std::uint8_t v;
            bool end;
            std::size_t n = unescape(i, v, end);
            if (n == 0) return 0;
            i += n;
            if (end) {
                f.form = v;
                break;
            }
            f.payload += static_cast<char>(v);
        }
        std::string check;
        const std::size_t crc_size = data_crc32_ ? 4 : 2;
        // CRC bytes are escaped like data, so they are counted after unescaping.
        while (check.size() < crc_size) {
            std::uint8_t v;
            bool end;
            std::size_t n = unescape(i, v, end);
            if (n == 0) return 0;
            check += static_cast<char>(v);
            i += n;
        }
        if (f.form == zm::kZcrcw) {
            // A ZCRCW subpacket is followed by an XON; wait for the next byte so that it is not
            // taken for plain text. A byte other than XON is left where it is.
            if (i >= pending_.size()) return 0;
            if (pending_[i] == '\x11') {
                f.xon_after = true;
                ++i;
            }
        }
        // The CRC includes the frame end code but not the ZDLE before it.
        std::string covered = f.payload + static_cast<char>(f.form);
        std::uint32_t sent = 0;
        for (std::size_t k = 0; k < crc_size; ++k) {
            auto byte = static_cast<std::uint8_t>(check[k]);
            // The long CRC comes low byte first, the short one high byte first: 78 56 34 12 reads
            // as 0x12345678, and 12 34 as 0x1234.
            sent = data_crc32_ ? sent | std::uint32_t(byte) << (8 * k) : sent << 8 | byte;
        }
        f.crc_ok = (data_crc32_ ? crc32_of(covered) : crc16_of(covered)) == sent;
        f.raw = pending_.substr(0, i);
        frames.push_back(f);
        // After these two the sender must start a new header. After the other frame ends the next
        // subpacket follows directly, so the state stays.
        if (f.form == zm::kZcrce || f.form == zm::kZcrcw) in_data_ = false;
        return i;
    }

    std::string pending_;
    bool in_data_ = false;
    // Valid only while in_data_ is set; comes from the last binary ZFILE or ZDATA header.
    bool data_crc32_ = false;
};

// What the receiver tells the sender: headers in either form.
inline std::string hex_header(std::uint8_t type, std::uint32_t value = 0) {
    std::string bytes{static_cast<char>(type)};
    // Low byte first, the order value() reads back: 1024 goes out as 00 04 00 00.
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>(value >> (8 * k));
    std::uint32_t crc = crc16_of(bytes);
    bytes += static_cast<char>(crc >> 8);
    bytes += static_cast<char>(crc);
    // The literal is in two parts because B is a hex digit and would otherwise be read as part of
    // the \x18 escape.
    std::string out =
        "**\x18"
        "B";
    for (char b : bytes) {
        // Without the cast, a char with its high bit set could be negative and index outside the
        // digits.
        out += zm::kHexDigits[static_cast<std::uint8_t>(b) >> 4];
        out += zm::kHexDigits[b & 0x0F];
    }
    out += "\r\x8a";
    // The same exception the decoder makes: no XON follows ZFIN or ZACK.
    if (type != zm::kZfin && type != zm::kZack) out += '\x11';
    return out;
}

// Escapes ZDLE, DLE, XON and XOFF, and the last three also with the high bit set. 0x11 becomes
// 0x18 0x51, which unescape() turns back.
inline std::string escaped(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<std::uint8_t>(c);
        if (b == 0x18 || b == 0x10 || b == 0x11 || b == 0x13 || b == 0x90 || b == 0x91 ||
            b == 0x93) {
            out += '\x18';
            out += static_cast<char>(b ^ 0x40);
        } else {
            out += c;
        }
    }
    return out;
}

// The CRC is taken over the bare bytes and then escaped along with them. The leading pad, ZDLE and
// form letter stay bare, since the other side finds the header by them.
inline std::string binary_header(std::uint8_t type, std::uint32_t value, bool crc32) {
    std::string bytes{static_cast<char>(type)};
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>(value >> (8 * k));
    std::string check;
    if (crc32) {
        std::uint32_t c = crc32_of(bytes);
        for (int k = 0; k < 4; ++k) check += static_cast<char>(c >> (8 * k));
    } else {
        std::uint32_t c = crc16_of(bytes);
        check += static_cast<char>(c >> 8);
        check += static_cast<char>(c);
    }
    return std::string("*\x18") + (crc32 ? 'C' : 'A') + escaped(bytes + check);
}

constexpr std::uint8_t kCanFdx = 0x01;
constexpr std::uint8_t kCanOvio = 0x02;

// The buffer length fills the low two bytes and the flags the top one. A length of 1024 without
// CRC-32 gives 0x03000400.
inline std::uint32_t zrinit_value(std::uint16_t buffer_length, bool crc32) {
    std::uint8_t flags = kCanFdx | kCanOvio | (crc32 ? zm::kCanFc32 : 0);
    return std::uint32_t{buffer_length} | std::uint32_t{flags} << 24;
}

struct ReceivedFile {
    std::string info;  // the file information subpacket
    // After a resume it begins with '?' for each byte the receiver claims to have, so an index
    // here is also the position in the file.
    std::string data;
    bool complete = false;  // ZEOF came at the end of the data
};

struct PeerOptions {
    bool crc32 = true;                // CANFC32 in ZRINIT
    // 0 tells the sender that it may stream without stopping for a full buffer.
    std::uint16_t buffer_length = 0;  // ZRINIT's ZP0/ZP1
    std::uint32_t resume_at = 0;      // the ZRPOS answering ZFILE
    bool skip = false;                // ZSKIP to every ZFILE
    // A script still sees each frame and may answer it.
    bool silent = false;              // never answers anything
    // Time passes only by polling here: at 2000, a wait of ten virtual seconds takes 5000 polls.
    std::int64_t step_us = 2000;      // virtual time per poll
};

class ZmodemPeer {
  public:
    // Keeps a reference to the line, which must outlive the peer.
    ZmodemPeer(pc::line::MemoryLine& line, PeerOptions options = {})
        : line_(line), options_(options) {}

    // A script sees each frame first; true means it answered and the plain
    // receiver stays out.
    std::function<bool(ZmodemPeer&, const ZFrame&)> script;

    void poll() {
        ++polls;
        // Comes before the check for new bytes, so that a sender waiting in silence still reaches
        // its time-outs.
        pc::clock::advance_us(options_.step_us);
        std::string bytes = line_.take_sent();
        if (bytes.empty()) return;
        wire += bytes;
        decoder.append(bytes);
        // One step at a time, not feed(), because an answer can change how the rest must be read:
        // send_zrpos() calls hunt() while later bytes are still pending.
        for (;;) {
            const std::size_t seen = decoder.frames.size();
            if (!decoder.step()) break;
            // The step used up bytes without completing a frame, such as a plain character, so
            // there is nothing to answer.
            if (decoder.frames.size() == seen) continue;
            decoder.frames.back().at_us = pc::clock::now_us();
            // A copy, so that it stays valid even if a script makes decoder.frames grow.
            ZFrame f = decoder.frames.back();
            react(f);
        }
    }

    void send(std::string_view bytes) { line_.inject(bytes); }
    // For a script that answered the file information itself.
    void begin_file(const std::string& info) {
        // If the plain receiver handled the ZFILE header, it still expects the file information
        // and would take the first data subpacket for it.
        expecting_info_ = false;
        files.push_back({info, {}, false});
    }
    void send_hex(std::uint8_t type, std::uint32_t value = 0) { send(hex_header(type, value)); }
    // Asks for the data again from a position.
    void send_zrpos(std::uint32_t position) {
        // What is left of the old data is then read as plain bytes until the next header;
        // otherwise that header would be swallowed as payload.
        decoder.hunt();
        // Cuts back what was kept, so that the repeated data fits on at the end: with 3000 bytes
        // kept and position 1024, 1024 remain. Shorter data is left as it is.
        if (!files.empty() && files.back().data.size() > position)
            files.back().data.resize(position);
        send_hex(zm::kZrpos, position);
    }

    // Frames of one kind seen so far.
    std::vector<ZFrame> headers(std::uint8_t type) const {
        std::vector<ZFrame> out;
        for (const ZFrame& f : decoder.frames)
            if (f.kind == ZFrame::header && f.type == type) out.push_back(f);
        return out;
    }
    std::vector<ZFrame> subpackets() const {
        std::vector<ZFrame> out;
        for (const ZFrame& f : decoder.frames)
            if (f.kind == ZFrame::subpacket) out.push_back(f);
        return out;
    }
    bool saw_cancel() const {
        for (const ZFrame& f : decoder.frames)
            if (f.kind == ZFrame::cancel) return true;
        return false;
    }
    // Also true when no frame has arrived, so a test should check as well that there were some.
    bool all_crcs_good() const {
        for (const ZFrame& f : decoder.frames)
            if (!f.crc_ok) return false;
        return true;
    }

    SenderDecoder decoder;
    std::string wire;  // every byte the sender sent
    std::vector<ReceivedFile> files;
    int polls = 0;
    // Changes made during a transfer count from the next poll or answer, as the options are read
    // at each use.
    PeerOptions& options() { return options_; }

  private:
    void react(const ZFrame& f) {
        // The script comes before every other rule, including silent. If it returns true, the
        // peer's own state is not updated for that frame either.
        if (script && script(*this, f)) return;
        if (options_.silent) return;
        if (f.kind == ZFrame::cancel) return;
        if (f.kind == ZFrame::subpacket) return take_subpacket(f);
        switch (f.type) {
            case zm::kZrqinit:
                send_hex(zm::kZrinit, zrinit_value(options_.buffer_length, options_.crc32));
                break;
            case zm::kZfile:
                // No answer yet: the file information follows in a subpacket, and take_subpacket()
                // replies to that.
                expecting_info_ = true;
                break;
            case zm::kZdata:
                position_ = f.value();
                break;
            case zm::kZeof:
                // A ZEOF whose position differs from the bytes kept gets no answer. After a ZRPOS
                // back to 1024, for example, a ZEOF for 3000 does not complete the file until the
                // data is there again.
                if (!files.empty() && f.value() == files.back().data.size()) {
                    files.back().complete = true;
                    send_hex(zm::kZrinit, zrinit_value(options_.buffer_length, options_.crc32));
                }
                break;
            case zm::kZfin:
                send_hex(zm::kZfin);
                break;
            default:
                break;
        }
    }

    void take_subpacket(const ZFrame& f) {
        if (expecting_info_) {
            expecting_info_ = false;
            // A skipped file is listed too, with no data and never marked complete by the skip.
            files.push_back({f.payload, {}, false});
            if (options_.skip) {
                send_hex(zm::kZskip);
            } else {
                // Fills the part before the resume position, without which the first data at that
                // position would not match data.size() and would be ignored.
                files.back().data.assign(options_.resume_at, '?');
                send_hex(zm::kZrpos, options_.resume_at);
            }
            return;
        }
        if (files.empty()) return;
        std::string& data = files.back().data;
        // Keeps only data that continues the file. With 1024 bytes kept and a repeat from 0, a
        // first subpacket of 1024 is passed over, position_ reaches 1024 and the next one is
        // added.
        if (position_ == data.size()) data += f.payload;
        position_ += static_cast<std::uint32_t>(f.payload.size());
        // ZCRCW is the frame end at which the sender stops for an answer; the ZACK carries the
        // position after this data.
        if (f.form == zm::kZcrcw) send_hex(zm::kZack, position_);
    }

    pc::line::MemoryLine& line_;
    PeerOptions options_;
    bool expecting_info_ = false;
    std::uint32_t position_ = 0;
};

}  // namespace kvl::test
