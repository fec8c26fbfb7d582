/*
 * Carries bytes between a UART and its host through queues, and works out the modem-status levels
 * the UART sees. Host bytes may pass a telnet parser, Enter folding and a UTF-8 decoder before
 * they reach in_, with one flags byte each in in_flags_. UART bytes wait in out_; on a telnet or
 * UTF-8 line they are translated into wire_out_ just before the host takes them. The two output
 * queues together decide CTS, so a change to wire_out_ is followed by wire_changed(), which keeps
 * the threshold that send() tests.
 */
#include "pc/line/line.h"

#include <libtelnet.h>

#include <algorithm>
#include <cstring>

#include "pc/clock.h"

namespace pc::line {

void ByteQueue::push(const std::uint8_t* p, std::size_t n) {
    // Leaves before memcpy(), so p may be null when n is 0. Otherwise p must not point into this
    // queue, because make_room() may move its storage.
    if (n == 0) return;
    std::size_t t = make_room(n);
    std::memcpy(buf_.data() + t, p, n);
    tail_ = t + n;
}

std::size_t ByteQueue::make_room(std::size_t n) {
    constexpr std::size_t kFirstCapacity = 256;
    if (tail_ + n <= buf_.size()) return tail_;
    // Moving what is left costs no more than what was consumed: each byte
    // is moved at most once on average.
    if (head_ > 0 && head_ >= size()) {
        // With 256 bytes of storage, head_ 200 and tail_ 256, the 56 bytes left move to the front
        // and nothing grows. With head_ 100, 156 bytes are left, more than were consumed, so the
        // storage doubles to 512 instead.
        std::memmove(buf_.data(), buf_.data() + head_, size());
        tail_ -= head_;
        head_ = 0;
    }
    if (tail_ + n > buf_.size())
        buf_.resize(std::max<std::size_t>({buf_.size() * 2, tail_ + n, kFirstCapacity}));
    return tail_;
}

// ---- telnet --------------------------------------------------------------------------

namespace {

// Binary both ways, we echo, no go-ahead; everything else is refused.
const telnet_telopt_t kTelnetOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

// The enumerators are the values of Line::sb_state_. kData has to stay 0, because call_begins()
// and the member's initializer set the state with a plain 0.
struct TelnetGlue {
    enum : std::uint8_t { kData, kIac, kSb, kSbIac };
    static constexpr std::uint8_t kIacByte = 255, kSbByte = 250, kSeByte = 240;

    // Follows the caller's stream as the library parses it, and keeps back the
    // body of a subnegotiation beyond the limit: the library, full, would
    // hand the rest on as data. Its IAC SE still goes through and ends it.
    static void cut_subnegotiations(Line& line, const std::uint8_t* p, std::size_t n,
                                    std::vector<std::uint8_t>& out) {
        // The state lives in the line, not in this call, so a sequence split between two host
        // reads is still followed.
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t b = p[i];
            bool keep = true;
            switch (line.sb_state_) {
                case kData:
                    if (b == kIacByte) line.sb_state_ = kIac;
                    break;
                case kIac:
                    line.sb_state_ = b == kSbByte ? kSb : kData;
                    line.sb_length_ = 0;
                    line.sb_skipping_ = false;
                    break;
                case kSb:
                    if (b == kIacByte) {
                        line.sb_state_ = kSbIac;
                        // While skipping, the IAC is held back, since only the next byte tells
                        // whether it ends the subnegotiation. If it does not stand for an escaped
                        // 255, it is put out below, ahead of that byte.
                        keep = !line.sb_skipping_;
                    } else {
                        // The count includes the option byte after SB. Byte 4096 is still kept and
                        // byte 4097 is the first one dropped; the flag then stays set until the
                        // subnegotiation ends.
                        line.sb_skipping_ |= ++line.sb_length_ > kSubnegotiationLimit;
                        keep = !line.sb_skipping_;
                    }
                    break;
                default:  // IAC inside a subnegotiation
                    if (b == kIacByte) {
                        line.sb_state_ = kSb;
                        line.sb_skipping_ |= ++line.sb_length_ > kSubnegotiationLimit;
                        keep = !line.sb_skipping_;
                    } else {
                        // SE ends it; anything else the library takes as a
                        // command of its own, SB starting a new one.
                        if (line.sb_skipping_) out.push_back(kIacByte);
                        line.sb_state_ = b == kSbByte ? kSb : kData;
                        line.sb_length_ = 0;
                        line.sb_skipping_ = false;
                    }
                    break;
            }
            if (keep) out.push_back(b);
        }
    }

    // The library calls this from inside telnet_recv(), telnet_send(), telnet_negotiate() and
    // telnet_iac(). Escaped output and negotiation both come as TELNET_EV_SEND, so they share
    // wire_out_ in the order they were produced.
    static void event(telnet_t*, telnet_event_t* ev, void* user) {
        Line& line = *static_cast<Line*>(user);
        switch (ev->type) {
            case TELNET_EV_DATA:
                data(line, reinterpret_cast<const std::uint8_t*>(ev->data.buffer), ev->data.size);
                break;
            case TELNET_EV_SEND:
                line.wire_out_.push(reinterpret_cast<const std::uint8_t*>(ev->data.buffer),
                                    ev->data.size);
                line.wire_changed();
                break;
            case TELNET_EV_WILL:
            case TELNET_EV_WONT:
                if (ev->neg.telopt == TELNET_TELOPT_BINARY)
                    line.caller_binary_ = ev->type == TELNET_EV_WILL;
                break;
            default:
                break;  // negotiation answers come from the option table
        }
    }

    // CR LF and CR NUL from the caller are one CR; but a transfer's bytes
    // from a caller in binary mode are data, CRs and all.
    static void data(Line& line, const std::uint8_t* p, std::size_t n) {
        if (line.transfer_mode_ && line.caller_binary_) {
            // Forgets a CR from before the transfer, so that it cannot swallow an LF or NUL that
            // comes after it.
            line.cr_seen_ = false;
            for (std::size_t i = 0; i < n; ++i) line.queue_input(p[i], 0);
            return;
        }
        line.typed_enter_folded(p, n, true);
    }
};

// ---- Line ------------------------------------------------------------------------------

Line::Line(Options options) : options_(options) {
    // The members have their initial values by now, which matters because the negotiation calls
    // back into this object through event().
    if (options_.telnet) start_telnet();
}

Line::~Line() {
    if (telnet_) telnet_free(telnet_);
}

// Expects telnet_ to hold no earlier state, which would leak. Binary and go-ahead suppression are
// negotiated once for each direction, echo only for ours; the requests land in wire_out_ through
// event().
void Line::start_telnet() {
    telnet_ = telnet_init(kTelnetOptions, &TelnetGlue::event, 0, this);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
}

// Call only while input is waiting, as pop() does not check. Both queues are popped together to
// keep each byte paired with its flags.
std::uint8_t Line::take_input(std::uint8_t* flags) {
    *flags = in_flags_.pop();
    return in_.pop();
}

void Line::set_modem_control(bool dtr, bool rts) {
    note_input_news();  // RTS decides whether input may come
    // Compares with the old level before it is overwritten, so only a fall of DTR hangs up, not a
    // repeated write of a low level.
    bool dropped = dtr_ && !dtr;
    dtr_ = dtr;
    rts_ = rts;
    if (dropped && connected_) hang_up();
}

void Line::set_format(std::uint16_t, std::uint8_t) {}

void Line::set_break(bool on) {
    if (on && telnet_ && connected_) telnet_iac(telnet_, TELNET_BREAK);
}

void Line::hang_up() {
    set_connected(false);
}

void Line::host_received(const std::uint8_t* data, std::size_t n) {
    if (telnet_) {
        std::vector<std::uint8_t> kept;
        kept.reserve(n);
        TelnetGlue::cut_subnegotiations(*this, data, n, kept);
        telnet_recv(telnet_, reinterpret_cast<const char*>(kept.data()), kept.size());
    } else if (folds_enter_ && !transfer_mode_) {
        typed_enter_folded(data, n, false);
    } else {
        // Unfolded input clears the mark too, so a CR folded before a transfer does not cost an LF
        // that follows the transfer.
        cr_seen_ = false;
        typed(data, n);
    }
}

// Passes on the runs between dropped bytes. For "a CR LF b", typed() gets "a CR" and then "b". If
// the read ended at the CR, the next one starts with cr_seen_ set and drops its leading LF.
void Line::typed_enter_folded(const std::uint8_t* data, std::size_t n, bool nul_too) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = data[i];
        const bool after_cr = cr_seen_;
        // Updated for a dropped byte as well, so at most one byte goes per CR: in CR LF LF the
        // second LF stays.
        cr_seen_ = b == '\r';
        if (after_cr && (b == '\n' || (nul_too && b == 0))) {
            typed(data + from, i - from);
            from = i + 1;
        }
    }
    typed(data + from, n - from);
}

void Line::typed(const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    if (options_.utf8 && !transfer_mode_) {
        utf8_in_.feed(data, n, clock::host_monotonic_us(), utf8_keys_);
        queue_keys();
        return;
    }
    in_.push(data, n);
    // One zero flags byte for each input byte, or take_input() would pair later bytes with the
    // wrong conditions.
    for (std::size_t i = 0; i < n; ++i) in_flags_.push(0);
    note_input_news();
}

void Line::queue_keys() {
    for (std::uint8_t key : utf8_keys_) queue_input(key, 0);
    utf8_keys_.clear();
}

bool Line::release_held_input() {
    if (!options_.utf8 || !utf8_in_.expire(clock::host_monotonic_us(), utf8_keys_)) return false;
    queue_keys();
    return true;
}

long long Line::held_input_deadline_us() const {
    const std::int64_t due = options_.utf8 ? utf8_in_.deadline_us() : -1;
    if (due < 0) return -1;
    const std::int64_t left = due - clock::host_monotonic_us();
    // An overdue key gives 0, not a negative number, because -1 means that nothing is held.
    return left > 0 ? left : 0;
}

void Line::set_transfer_mode(bool on) {
    if (on == transfer_mode_) return;
    if (options_.utf8) {
        // Must run before transfer_mode_ changes, because move_output() reads it to decide whether
        // the waiting bytes are encoded. The decoder is likewise finished first, so keys it still
        // holds go in ahead of the transfer's bytes.
        move_output();
        utf8_out_.reset();
        if (on) {
            utf8_in_.finish(utf8_keys_);
            queue_keys();
        }
    }
    transfer_mode_ = on;
}

void Line::queue_input(std::uint8_t byte, std::uint8_t flags) {
    in_.push(byte);
    in_flags_.push(flags);
    note_input_news();
}

void Line::move_output() {
    if (out_.empty()) return;
    const std::uint8_t* p = out_.front();
    std::size_t n = out_.size();
    if (options_.utf8 && !transfer_mode_) {
        // Makes room for the encoder's output first; n then becomes the length actually written,
        // which can be less than the room.
        utf8_scratch_.resize(utf8::encoded_room(n));
        n = utf8_out_.encode(p, n, utf8_scratch_.data());
        p = utf8_scratch_.data();
    }
    if (telnet_) {
        telnet_send(telnet_, reinterpret_cast<const char*>(p), n);
    } else {
        wire_out_.push(p, n);
        wire_changed();
    }
    // Cleared only after the bytes were handed on, since p may point straight into out_.
    out_.clear();
}

// The pointer leads into the queue itself, so use it before anything more is pushed there. On a
// translating line the count is of translated bytes, and host_written() expects the same measure.
const std::uint8_t* Line::host_pending(std::size_t* n) {
    if (translates_output()) {
        move_output();
        *n = wire_out_.size();
        return wire_out_.front();
    }
    *n = out_.size();
    return out_.front();
}

void Line::host_written(std::size_t n) {
    if (translates_output()) {
        wire_out_.drop(n);
        wire_changed();
    } else {
        out_.drop(n);
    }
    // Records the size after the drop, so that should_write() does not take the shrinking for new
    // bytes from the UART.
    out_seen_ = out_.size();
    if (!cts_) update_cts();
}

// A pause shows as two looks with out_ the same size. If 60 bytes waited at the last look and 100
// do now, the answer is false; if 100 still wait at the next, it is true. From 4096 pending bytes
// on it is true at once.
bool Line::should_write() {
    std::size_t pending = pending_output();
    bool quiet = out_.size() == out_seen_;
    out_seen_ = out_.size();
    return pending > 0 && (quiet || pending >= kWriteBatch);
}

void Line::discard_output() {
    out_.clear();
    wire_out_.clear();
    wire_changed();
    out_seen_ = 0;
    // With nothing pending, this raises a CTS the high-water mark had dropped, so the transmitter
    // is not left waiting for output that is gone.
    update_cts();
}

void Line::set_connected(bool connected) {
    connected_ = connected;
    // What arrived before the carrier went stays for the UART.
    if (!connected) discard_output();
    recompute_status();
}

// The old telnet state goes because the library remembers what was agreed and would not offer it
// again. The parsing marks are reset too, or a sequence the last caller left unfinished would
// swallow the start of this call.
void Line::call_begins() {
    if (telnet_) {
        telnet_free(telnet_);
        telnet_ = nullptr;
    }
    cr_seen_ = caller_binary_ = sb_skipping_ = false;
    sb_state_ = 0;
    sb_length_ = 0;
    set_connected(true);
    if (options_.telnet) start_telnet();
}

void Line::set_exists(bool exists) {
    exists_ = exists;
    recompute_status();
}

void Line::override_status(std::uint8_t mask, std::uint8_t levels) {
    override_mask_ = mask;
    // Keeps only masked bits, because recompute_status() ORs these levels in without masking them
    // again.
    override_levels_ = levels & mask;
    recompute_status();
}

void Line::set_external_cts(bool level) {
    external_cts_ = level;
    recompute_status();
}

// Between the marks CTS keeps its level. With the default marks it drops at 65,537 pending bytes
// and rises again at 16,383.
void Line::update_cts() {
    std::size_t pending = pending_output();
    if (cts_ && pending > high_water_) {
        cts_ = false;
    } else if (!cts_ && pending < low_water_) {
        cts_ = true;
    }
    wire_changed();
    recompute_status();
}

void Line::wire_changed() {
    std::size_t wire = wire_out_.size();
    // With 1,000 bytes in wire_out_ and a mark of 65,536, the threshold is 64,536, so send() calls
    // update_cts() at byte 64,537 of out_. At 0 the next byte already does. SIZE_MAX spares the
    // check while CTS is down, when only draining can change it.
    cts_check_above_ = !cts_ ? SIZE_MAX : wire >= high_water_ ? 0 : high_water_ - wire;
}

void Line::use_device_marks() {
    high_water_ = kDeviceHighWater;
    low_water_ = kDeviceLowWater;
    // What already waits may lie above the new mark, and the threshold for send() depends on it,
    // so both are worked out again.
    update_cts();
}

void Line::recompute_status() {
    note_status_news();
    std::uint8_t s = 0;
    if (connected_) s |= kDcd;
    if (exists_) s |= kDsr;
    if (cts_ && external_cts_) s |= kCts;
    // Computed levels 90h with mask 30h and override levels 20h give A0h. If status_ was 90h, CTS
    // and DSR both changed and changes_ gains 03h.
    s = static_cast<std::uint8_t>((s & ~override_mask_) | override_levels_);
    std::uint8_t changed = s ^ status_;
    if (changed & kCts) changes_ |= 0x01;
    if (changed & kDsr) changes_ |= 0x02;
    // RI counts only when it falls. Bits gather in changes_ until take_status_changes() clears
    // them.
    if ((status_ & kRi) && !(s & kRi)) changes_ |= 0x04;
    if (changed & kDcd) changes_ |= 0x08;
    status_ = s;
}

}  // namespace pc::line
