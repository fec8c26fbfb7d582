// A line backend: what is on the far side of a UART's serial connector.
//
// The UART hands every byte its transmitter shifts out to send() and takes
// received bytes with take_input(); both are cheap because they run on
// register accesses. The backend moves bytes between these queues and the
// host in pump(), without blocking. The modem-status lines the UART sees are
// decided here, in one place (modem_status()):
//   DCD  while a caller is connected;
//   DSR  while the line exists;
//   CTS  unless the output waiting for the host rose above the high-water
//        mark (it comes back below the low-water mark), so a slow caller
//        holds the transmitter through the driver's flow control;
//   RI   never, unless a backend says so.
// Dropping DTR hangs up; while RTS is down nothing is read from the host.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/line/utf8_layer.h"

struct telnet_t;

namespace pc::line {

// Modem-status levels, as in the UART's modem status register.
constexpr std::uint8_t kCts = 0x10;
constexpr std::uint8_t kDsr = 0x20;
constexpr std::uint8_t kRi = 0x40;
constexpr std::uint8_t kDcd = 0x80;

// Receive conditions carried with a byte, as in the line status register.
constexpr std::uint8_t kOverrun = 0x02;  // bytes were lost before this one
constexpr std::uint8_t kParity = 0x04;
constexpr std::uint8_t kFraming = 0x08;
constexpr std::uint8_t kBreak = 0x10;  // the byte is the 00h of a break
constexpr std::uint8_t kErrorBits = kOverrun | kParity | kFraming | kBreak;

// Output waiting for the host above which CTS drops, and below which it rises.
constexpr std::size_t kHighWater = 64 * 1024;
constexpr std::size_t kLowWater = 16 * 1024;
// The same for a device that takes bytes at the line's own speed. Small, as
// a modem's buffer is: what waits here goes out whatever the door does next,
// so it is how late the door's answer comes (a file transfer's reply to the
// receiver above all), at 4 KB a second many seconds with the marks above.
constexpr std::size_t kDeviceHighWater = 8 * 1024;
constexpr std::size_t kDeviceLowWater = 2 * 1024;
// Host reads stop while this much input is already waiting for the UART.
constexpr std::size_t kInputLimit = 4096;
// A telnet subnegotiation longer than this is dropped up to its IAC SE; below
// what the telnet library can hold, so it never gives one up half read.
constexpr std::size_t kSubnegotiationLimit = 4096;
// Output is written once this much is waiting, or when the UART paused.
constexpr std::size_t kWriteBatch = 4096;

// A FIFO of bytes that grows at the back and is consumed at the front.
class ByteQueue {
  public:
    std::size_t size() const { return tail_ - head_; }
    bool empty() const { return head_ == tail_; }
    const std::uint8_t* front() const { return buf_.data() + head_; }
    // One byte per byte the UART sends: the growing is kept out of the way.
    void push(std::uint8_t b) {
        std::size_t t = tail_;
        if (t == buf_.size()) [[unlikely]]
            t = make_room(1);
        buf_[t] = b;
        tail_ = t + 1;
    }
    void push(const std::uint8_t* p, std::size_t n);
    // push() if there is room and the queue stays at most limit long.
    bool push_below(std::uint8_t b, std::size_t limit) {
        std::size_t t = tail_;
        if (t == buf_.size() || t - head_ >= limit) return false;
        buf_[t] = b;
        tail_ = t + 1;
        return true;
    }
    std::uint8_t pop() {
        std::uint8_t b = buf_[head_++];
        if (head_ == tail_) clear();
        return b;
    }
    void drop(std::size_t n) {
        head_ += n;
        if (head_ >= tail_) clear();
    }
    void clear() { head_ = tail_ = 0; }

  private:
    // Room for n more bytes at the back, what was consumed moved out of the
    // way first; returns where they go.
    [[gnu::noinline]] std::size_t make_room(std::size_t n);
    std::vector<std::uint8_t> buf_;  // its size is the queue's capacity
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

struct Options {
    bool telnet = false;  // telnet protocol on the host side
    bool paced = false;   // the UART moves bytes at the bit rate of its divisor
    bool utf8 = false;    // the caller's terminal speaks UTF-8 (utf8_layer.h)
};

class Line {
  public:
    explicit Line(Options options = {});
    virtual ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // ---- UART side -------------------------------------------------------

    // A byte the transmitter shifted out. Dropped while no caller is connected.
    void send(std::uint8_t byte) {
        if (!connected_) return;
        out_.push(byte);
        if (out_.size() > cts_check_above_) [[unlikely]]
            update_cts();
    }
    // send() where it needs neither more room nor a look at CTS; false,
    // with nothing done, where it does.
    bool send_quickly(std::uint8_t byte) {
        return !connected_ || out_.push_below(byte, cts_check_above_);
    }
    // A received byte is waiting and the sender may send it (RTS, if honoured).
    bool has_input() const { return !in_.empty() && (rts_ || !honour_rts_); }
    // Takes the next received byte; flags gets its receive conditions.
    std::uint8_t take_input(std::uint8_t* flags);
    // DCD, DSR, CTS and RI levels (kDcd, kDsr, kCts, kRi).
    std::uint8_t modem_status() const { return status_; }
    // Changes since the last call, as the modem status register's change
    // flags (CTS 01h, DSR 02h, RI trailing edge 04h, DCD 08h), so that a
    // change undone before the UART looked is still seen.
    bool has_status_changes() const { return changes_ != 0; }
    // Input arrived (or RTS moved), and a modem line may have moved, since
    // the UART last asked: until then it need not look.
    bool take_input_news() {
        bool n = *news_ & kInputNews;
        *news_ &= static_cast<std::uint8_t>(~kInputNews);
        return n;
    }
    bool has_news() const { return (*news_ & kNewsBits) != 0; }
    bool take_status_news() {
        bool n = *news_ & kStatusNews;
        *news_ &= static_cast<std::uint8_t>(~kStatusNews);
        return n;
    }
    // The news bits (kNewsBits) live in a byte the UART tests on every
    // access, beside its own reasons to look; nullptr gives them back to the
    // line. What is pending moves with them.
    void keep_news_in(std::uint8_t* byte) {
        std::uint8_t bits = *news_ & kNewsBits;
        *news_ &= static_cast<std::uint8_t>(~kNewsBits);
        news_ = byte ? byte : &own_news_;
        *news_ = static_cast<std::uint8_t>((*news_ & ~kNewsBits) | bits);
    }
    static constexpr std::uint8_t kInputNews = 0x01;   // for take_input_news()
    static constexpr std::uint8_t kStatusNews = 0x02;  // for take_status_news()
    static constexpr std::uint8_t kNewsBits = kInputNews | kStatusNews;
    std::uint8_t take_status_changes() {
        std::uint8_t c = changes_;
        changes_ = 0;
        return c;
    }
    // The UART's modem control outputs. DTR high to low hangs up.
    virtual void set_modem_control(bool dtr, bool rts);
    // The divisor latch and line control register, when either changes.
    virtual void set_format(std::uint16_t divisor, std::uint8_t line_control);
    // The line control register's break bit.
    virtual void set_break(bool on);
    // The speed and framing the host side already has (a serial device), for
    // the UART's registers at power-up; false when the line has none.
    virtual bool current_format(std::uint16_t* /*divisor*/, std::uint8_t* /*line_control*/) {
        return false;
    }
    bool paced() const { return options_.paced; }
    bool telnet() const { return options_.telnet; }
    bool utf8() const { return options_.utf8; }
    // A file transfer is running: the line carries its bytes unchanged both
    // ways, whatever character translation it otherwise does. What the door
    // wrote and the caller typed before the switch is translated as before.
    void set_transfer_mode(bool on);
    bool transfer_mode() const { return transfer_mode_; }
    // Keys the caller's terminal held back (a lone ESC) whose time has come;
    // true if any did. Host microseconds until there may be some, or -1.
    bool release_held_input();
    long long held_input_deadline_us() const;

    // ---- host side -------------------------------------------------------

    // Moves bytes to and from the host without blocking; true if anything moved
    // or changed.
    virtual bool pump() = 0;
    virtual void poll_fds(std::vector<pollfd>& /*fds*/) {}
    // Writes what the host takes now (before the machine sleeps or ends).
    virtual void flush() {}
    // Waits up to timeout_ms for the host to take all pending output (at the
    // program's end, so the caller sees the last bytes).
    virtual void drain(int /*timeout_ms*/) { flush(); }
    // Host microseconds until the backend wants pumping again, or -1.
    virtual long long next_deadline_us() { return -1; }
    // The caller is gone: DCD drops, output is discarded. Called on DTR drop
    // and on SIGHUP; closes a network connection.
    virtual void hang_up();

    bool connected() const { return connected_; }
    bool dtr() const { return dtr_; }
    bool rts() const { return rts_; }
    // Bytes the UART sent that the host has not taken yet.
    std::size_t pending_output() const { return out_.size() + wire_out_.size(); }
    // Received bytes waiting for the UART.
    std::size_t pending_input() const { return in_.size(); }

  protected:
    // Host bytes arrived: through the telnet layer when on, into the input queue.
    void host_received(const std::uint8_t* data, std::size_t n);
    // The bytes to write to the host next (after telnet escaping); call
    // host_written() with how many the host took.
    const std::uint8_t* host_pending(std::size_t* n);
    void host_written(std::size_t n);
    // Room for more host input.
    // Not while telnet answers pile up for a caller who does not read them:
    // a caller cannot make the line grow without bound.
    bool wants_input() const {
        return connected_ && rts_ && in_.size() < kInputLimit && wire_out_.size() < kHighWater;
    }
    // The bytes the caller typed, after telnet: into the input queue, through
    // the UTF-8 layer when on.
    void typed(const std::uint8_t* data, std::size_t n);
    // The caller is a network client with nothing between it and the line
    // (no telnet, no modem, no terminal): its Enter comes as CR LF, and the
    // LF right after a CR is dropped, as telnet's is (not during a transfer).
    void fold_enter(bool on) { folds_enter_ = on; }
    // Output the host should take now (batching small writes while the UART is busy).
    bool should_write();
    // The output marks of a device that drains at the line's own speed.
    void use_device_marks();

    void set_connected(bool connected);
    // A caller came to a line that had none: carrier, and a telnet line
    // opens its negotiation afresh, as for a caller there from the start.
    void call_begins();
    void set_exists(bool exists);
    // Fixed levels a backend reports instead of the computed ones (memory
    // line, real modem lines): bits in mask come from levels.
    void override_status(std::uint8_t mask, std::uint8_t levels);
    // A device's own CTS, combined with the high-water rule.
    void set_external_cts(bool level);
    void update_cts();
    void queue_input(std::uint8_t byte, std::uint8_t flags);
    void discard_output();

    Options options_;
    bool honour_rts_ = true;
    // What the UART has not looked at yet.
    void note_input_news() { *news_ |= kInputNews; }
    void note_status_news() { *news_ |= kStatusNews; }
    std::uint8_t own_news_ = kNewsBits;
    std::uint8_t* news_ = &own_news_;

  private:
    friend struct TelnetGlue;
    void recompute_status();
    void start_telnet();
    // typed(), less an LF (and with nul_too a NUL) right after a CR, also
    // where the CR ended the previous read: the caller's Enter is one CR.
    void typed_enter_folded(const std::uint8_t* data, std::size_t n, bool nul_too);
    // Output goes through wire_out_ (telnet escaping, UTF-8 or both).
    bool translates_output() const { return telnet_ != nullptr || options_.utf8; }
    void move_output();
    void queue_keys();

    ByteQueue in_;        // received bytes
    ByteQueue in_flags_;  // their receive conditions, one per byte
    ByteQueue out_;       // bytes from the UART, before telnet escaping
    ByteQueue wire_out_;  // bytes for the host, after telnet escaping
    // The out_ size above which CTS drops: the high-water mark less what
    // waits in wire_out_, or never while CTS is down. Kept by wire_changed().
    std::size_t cts_check_above_ = kHighWater;
    std::size_t high_water_ = kHighWater;
    std::size_t low_water_ = kLowWater;
    void wire_changed();
    std::size_t out_seen_ = 0;  // out_ size at the last should_write()
    telnet_t* telnet_ = nullptr;
    bool cr_seen_ = false;        // the last byte typed was CR (where Enter is folded)
    bool folds_enter_ = false;    // fold_enter()
    bool caller_binary_ = false;  // telnet: the caller sends in binary mode
    // telnet: where the caller's stream stands, to cut overlong subnegotiations
    std::uint8_t sb_state_ = 0;
    std::size_t sb_length_ = 0;
    bool sb_skipping_ = false;
    bool transfer_mode_ = false;
    utf8::Decoder utf8_in_;
    utf8::Encoder utf8_out_;
    std::vector<std::uint8_t> utf8_keys_;     // decoded, on their way to in_
    std::vector<std::uint8_t> utf8_scratch_;  // encoded, on their way to the wire
    bool connected_ = true;
    bool exists_ = true;
    bool dtr_ = true;
    bool rts_ = true;
    bool cts_ = true;
    bool external_cts_ = true;
    std::uint8_t override_mask_ = 0;
    std::uint8_t override_levels_ = 0;
    std::uint8_t status_ = kDcd | kDsr | kCts;
    std::uint8_t changes_ = 0;
};

}  // namespace pc::line
