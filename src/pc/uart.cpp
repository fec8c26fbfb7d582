#include "pc/uart.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>

#include "pc/clock.h"
#include "pc/pic.h"

namespace pc::uart {

namespace {

std::atomic<unsigned> g_hang_up_generation{0};

constexpr std::uint8_t kReceiveErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;
constexpr std::size_t kTriggerLevels[4] = {1, 4, 8, 14};
// Character times of silence before the FIFO time-out interrupt.
constexpr std::int64_t kTimeoutChars = 4;
// A transmitter the program keeps busy may fall this far behind its line's
// time and catch up, sending what it owes at once: a program woken late by
// the host keeps the line's full rate. One left idle longer starts afresh.
constexpr std::int64_t kTransmitCreditUs = 4000;
// A paced transmitter's shorter waits are slept this long of its line's
// time, well within the credit: at 115,200 bit/s the host wakes a thousand
// times a second, not once a character.
constexpr std::int64_t kPacedSleepUs = 1000;
// A paced receiver's waits shorter than this on the host are woken from a
// little early.
constexpr long long kMinSleepUs = 1000;
constexpr long long kWakeEarlyUs = 25;
// A paced line keeps its time in nanoseconds: at 115,200 bit/s a character
// is 86.8 us, and whole microseconds would run the line 0.9% fast.
constexpr std::int64_t kNsPerUs = 1000;
std::int64_t now_ns() {
    return clock::now_us() * kNsPerUs;
}

// The identification of each set of active sources: the lowest bit wins.
constexpr std::array<std::uint8_t, 32> kIirOfActive = [] {
    constexpr std::uint8_t kIirOfSource[] = {kIirLineStatus, kIirReceived, kIirTimeout,
                                             kIirTransmitEmpty, kIirModemStatus};
    std::array<std::uint8_t, 32> t{};
    t[0] = kIirNone;
    for (unsigned active = 1; active < 32; ++active)
        t[active] = kIirOfSource[std::countr_zero(active)];
    return t;
}();

// The sources each interrupt enable value lets through.
constexpr std::array<std::uint8_t, 16> kSourcesEnabledBy = [] {
    std::array<std::uint8_t, 16> t{};
    for (std::uint8_t ier = 0; ier < 16; ++ier) {
        if (ier & kIerLineStatus) t[ier] |= kSrcLineStatus;
        if (ier & kIerReceived) t[ier] |= kSrcReceived | kSrcTimeout;
        if (ier & kIerTransmitEmpty) t[ier] |= kSrcTransmitEmpty;
        if (ier & kIerModemStatus) t[ier] |= kSrcModemStatus;
    }
    return t;
}();

}  // namespace

Uart::Uart(std::uint16_t base, int irq, Type type, std::shared_ptr<line::Line> line)
    : base_(base), irq_(irq), type_(type), line_(std::move(line)), paced_(line_->paced()) {
    line_->keep_news_in(&attention_);
    refresh_look();
    hang_up_seen_ = g_hang_up_generation.load();
    std::uint16_t divisor = 0;
    std::uint8_t format = 0;
    if (line_->current_format(&divisor, &format)) {
        divisor_ = divisor;
        lcr_ = format;
    }
    set_attention(kAttentionDlab, lcr_ & kLcrDlab);
    set_msr(modem_inputs());
    line_->take_status_changes();
    map_io(base_, kRegisterCount, this, kRegisters);
    attach(this);
    line_->set_modem_control(mcr_ & kMcrDtr, mcr_ & kMcrRts);
    line_->set_format(divisor_, lcr_ & ~kLcrDlab);
    format_divisor_ = divisor_;
    format_lcr_ = lcr_ & ~kLcrDlab;
}

Uart::~Uart() {
    if (holding()) release_held();
    line_->keep_news_in(nullptr);
    unmap_io(this);
    detach(this);
}

// ---- registers ----------------------------------------------------------------

// The bus reaches the registers through their own handlers; these take the
// same full path for anyone holding the UART as a plain device.
std::uint8_t Uart::io_read(std::uint16_t port) {
    return read_fully(static_cast<std::uint16_t>(port - base_));
}

void Uart::io_write(std::uint16_t port, std::uint8_t value) {
    write_fully(static_cast<std::uint16_t>(port - base_), value);
}

template <std::uint16_t Offset>
std::uint8_t Uart::read_at(IoDevice& device, std::uint16_t) {
    Uart& u = static_cast<Uart&>(device);
    if constexpr (Offset == kInterruptEnable || Offset == kInterruptId || Offset == kLineStatus) {
        if (Offset == kInterruptEnable ? u.quiet_and_closed() : u.quiet()) [[likely]] {
            if constexpr (Offset == kInterruptEnable) return u.ier_;
            if constexpr (Offset == kInterruptId) return u.read_interrupt_id_quietly();
            if constexpr (Offset == kLineStatus) return u.read_line_status_quietly();
        }
    }
    return u.read_fully(Offset);
}

std::uint8_t Uart::read_fully(std::uint16_t offset) {
    // What ended since the last look ended before this read: a driver
    // refilling the transmitter must not be found idle in between.
    if (paced_ || holding()) catch_up();
    std::uint8_t value = read_register(offset);
    update_irq();
    return value;
}

std::uint8_t Uart::take_transmit_empty(std::uint8_t value) {
    set_thre_pending(false);
    update_irq_quietly();
    return value;
}

template <std::uint16_t Offset>
void Uart::write_at(IoDevice& device, std::uint16_t, std::uint8_t value) {
    Uart& u = static_cast<Uart&>(device);
    if constexpr (Offset == kData || Offset == kInterruptEnable) {
        if (u.quiet_and_closed()) [[likely]] {
            if constexpr (Offset == kData) return u.transmit_quietly(value);
            if constexpr (Offset == kInterruptEnable)
                return u.write_interrupt_enable_quietly(value);
        }
    }
    u.write_fully(Offset, value);
}

void Uart::write_fully(std::uint16_t offset, std::uint8_t value) {
    if (holding()) release_held();  // a byte written over it follows it
    write_register(offset, value);
    update_irq();
}

inline std::uint8_t Uart::read_interrupt_id_quietly() {
    std::uint8_t id = kIirOfActive[sources_ & enabled_];
    std::uint8_t v = static_cast<std::uint8_t>(id | iir_fifo_bits_);
    // Reading the transmit-empty identification clears it: the IRQ line may move.
    if (id == kIirTransmitEmpty) return take_transmit_empty(v);
    return v;
}

inline std::uint8_t Uart::read_line_status_quietly() {
    // Unpaced, the transmitter is empty again at once; with nothing
    // received there is nothing else to report.
    if (lsr_errors_ != 0) [[unlikely]]
        return read_fully(kLineStatus);  // reading errors clears them: the IRQ line may move
    if (rx_.size() == 0) [[likely]]
        return kLsrTransmitEmpty | kLsrIdle;
    return line_status_levels();
}

inline void Uart::transmit_quietly(std::uint8_t byte) {
    if (holds_writes()) [[unlikely]]
        return hold(byte);
    if (!line_->send_quickly(byte)) [[unlikely]]
        return transmit_to_line(byte);
    set_thre_pending(true);
    update_irq_quietly();
}

void Uart::transmit_to_line(std::uint8_t byte) {
    line_->send(byte);
    // CTS drops at the high-water mark; the line's news lands in attention_.
    if (attention_ & line::Line::kStatusNews) sync_modem_status_on_news();
    set_thre_pending(true);
    update_irq_quietly();
}

inline void Uart::write_interrupt_enable(std::uint8_t value) {
    std::uint8_t ier = value & kIerBits;
    // Enabling the transmit interrupt with the holding register empty
    // raises it at once.
    if ((ier & ~ier_ & kIerTransmitEmpty) && tx_.empty()) set_thre_pending(true);
    ier_ = ier;
    enabled_ = kSourcesEnabledBy[ier];
    rearm();
}

inline void Uart::write_interrupt_enable_quietly(std::uint8_t value) {
    if (value == ier_) return;  // nothing moves
    write_interrupt_enable(value);
    update_irq_quietly();
}

inline std::uint8_t Uart::line_status_levels() const {
    std::uint8_t v = 0;
    if (rx_.size()) v |= kLsrDataReady;
    if (tx_.empty()) v |= shifting_ ? kLsrTransmitEmpty : kLsrTransmitEmpty | kLsrIdle;
    if (fifo_on_ && rx_errors_) v |= kLsrFifoError;
    return v;
}

const PortHandlers Uart::kRegisters[kRegisterCount] = {
    {read_at<0>, write_at<0>}, {read_at<1>, write_at<1>}, {read_at<2>, write_at<2>},
    {read_at<3>, write_at<3>}, {read_at<4>, write_at<4>}, {read_at<5>, write_at<5>},
    {read_at<6>, write_at<6>}, {read_at<7>, write_at<7>},
};

inline std::uint8_t Uart::read_register(std::uint16_t offset) {
    switch (offset) {
        case kData:
            if (lcr_ & kLcrDlab) return static_cast<std::uint8_t>(divisor_ & 0xFF);
            return read_receive();
        case kInterruptEnable:
            if (lcr_ & kLcrDlab) return static_cast<std::uint8_t>(divisor_ >> 8);
            return ier_;
        case kInterruptId:
            return read_interrupt_id();
        case kLineControl:
            return lcr_;
        case kModemControl:
            return mcr_;
        case kLineStatus:
            return read_line_status();
        case kModemStatus: {
            sync_modem_status();
            std::uint8_t v = msr_;
            set_msr(msr_ & kMsrLevels);
            return v;
        }
        case kScratch:
            return type_ == Type::i8250B ? 0xFF : scratch_;
    }
    return 0xFF;
}

inline void Uart::write_register(std::uint16_t offset, std::uint8_t value) {
    switch (offset) {
        case kData:
            if (lcr_ & kLcrDlab) {
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
            } else {
                transmit(value);
            }
            return;
        case kInterruptEnable:
            if (lcr_ & kLcrDlab) {
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
                return;
            }
            write_interrupt_enable(value);
            return;
        case kFifoControl:
            if (type_ == Type::i16550A) write_fifo_control(value);
            return;
        case kLineControl:
            write_line_control(value);
            return;
        case kModemControl:
            write_modem_control(value);
            return;
        case kLineStatus:
        case kModemStatus:
            return;  // read-only here
        case kScratch:
            scratch_ = value;
            return;
    }
}

void Uart::write_fifo_control(std::uint8_t value) {
    bool on = value & kFcrEnable;
    if (on != fifo_on_) {
        // Switching the FIFOs on or off empties them.
        tx_.clear();
        fifo_on_ = on;
        iir_fifo_bits_ = on ? kIirFifoBits : 0;
        clear_receiver();
    }
    if (!on) {
        fcr_ = 0;
        update_rx_sources();
        rx_recheck_ = true;
        refresh_look();
        return;
    }
    fcr_ = value & kFcrTriggerMask;
    if (value & kFcrClearReceive) clear_receiver();
    if (value & kFcrClearTransmit) {
        if (!tx_.empty()) set_thre_pending(true);
        tx_.clear();
    }
    update_rx_sources();
    fill_receiver();
}

void Uart::write_line_control(std::uint8_t value) {
    bool was_break = lcr_ & kLcrBreak;
    lcr_ = value;
    set_attention(kAttentionDlab, lcr_ & kLcrDlab);
    bool is_break = lcr_ & kLcrBreak;
    if (was_break != is_break && !(mcr_ & kMcrLoopback)) line_->set_break(is_break);
    // The format takes effect when the divisor latch is closed again.
    if (!(lcr_ & kLcrDlab)) {
        std::uint8_t format = lcr_ & kLcrFormat;
        if (format != format_lcr_ || divisor_ != format_divisor_) {
            format_lcr_ = format;
            format_divisor_ = divisor_;
            line_->set_format(divisor_, format);
        }
    }
}

void Uart::write_modem_control(std::uint8_t value) {
    std::uint8_t old = mcr_;
    mcr_ = value & kMcrBits;
    out2_mask_ = (mcr_ & kMcrOut2) ? 0xFF : 0;
    refresh_look();
    rearm();
    if ((old & kMcrDtr) && !(mcr_ & kMcrDtr)) finish_transmit();
    // In loopback the connector's outputs are cut off; the line keeps the
    // levels it had rather than seeing a hang-up.
    if (!(mcr_ & kMcrLoopback) && ((old ^ mcr_) & (kMcrDtr | kMcrRts | kMcrLoopback)))
        line_->set_modem_control(mcr_ & kMcrDtr, mcr_ & kMcrRts);
    if ((old ^ mcr_) & kMcrLoopback) clear_receiver();
    sync_modem_status();
    fill_receiver();
}

// ---- transmitter ---------------------------------------------------------------

void Uart::transmit(std::uint8_t byte) {
    set_thre_pending(false);
    if (paced_) {
        advance_paced();
        std::size_t cap = fifo_on_ ? kFifoSize : 1;
        if (tx_.size() < cap) {
            tx_.push(byte);
        } else {
            // Replaces the newest, as a write replaces the 8250's one holding register.
            tx_.back() = byte;
        }
        if (!shifting_) {
            shift_byte_ = tx_.pop();
            shifting_ = true;
            // shift_done_ns_ still holds when the last character ended; one
            // that ended early, at the program's end or a hang-up, is no credit.
            const std::int64_t now = now_ns();
            const std::int64_t since = now - shift_done_ns_;
            const bool credit = since >= 0 && since <= kTransmitCreditUs * kNsPerUs;
            shift_done_ns_ = (credit ? shift_done_ns_ : now) + char_time_ns();
        }
        if (tx_.empty()) set_thre_pending(true);
        return;
    }
    if (mcr_ & kMcrLoopback) {
        receive_byte(byte, 0);
    } else if (holds_writes()) {
        return hold(byte);
    } else {
        line_->send(byte);
        sync_modem_status_on_news();  // CTS drops at the high-water mark
    }
    set_thre_pending(true);
}

void Uart::hold(std::uint8_t byte) {
    set_thre_pending(false);
    tx_.push(byte);
    set_attention(kAttentionHeld, true);
    update_irq();
    pc::request_settle();
}

void Uart::release_held() {
    set_attention(kAttentionHeld, false);
    transmit_to_line(tx_.pop());
}

void Uart::settle() {
    if (paced_) {
        advance_paced();
    } else if (holding()) {
        release_held();
    } else {
        return;
    }
    update_irq();
}

void Uart::catch_up() {
    settle();
    pc::take_interrupts_due();
}

void Uart::finish_transmit() {
    if (holding()) release_held();
    // The holding register empties here only if it held something.
    if (!tx_.empty()) set_thre_pending(true);
    while (shifting_) {
        if (mcr_ & kMcrLoopback) {
            receive_byte(shift_byte_, 0);
        } else {
            line_->send(shift_byte_);
        }
        shifting_ = !tx_.empty();
        if (shifting_) shift_byte_ = tx_.pop();
    }
}

std::int64_t Uart::char_time_ns() const {
    int bits = 1 + 5 + (lcr_ & kLcrWordLength) + ((lcr_ & kLcrTwoStopBits) ? 2 : 1) +
               ((lcr_ & kLcrParityOn) ? 1 : 0);
    std::int64_t divisor = divisor_ ? divisor_ : 0x10000;
    return bits * divisor * 1'000'000'000 / kBaseRate;
}

void Uart::advance_paced() {
    std::int64_t now = now_ns();
    std::int64_t ct = char_time_ns();
    while (shifting_ && now >= shift_done_ns_) {
        if (mcr_ & kMcrLoopback) {
            receive_byte(shift_byte_, 0);
        } else {
            line_->send(shift_byte_);
        }
        if (!tx_.empty()) {
            shift_byte_ = tx_.pop();
            shift_done_ns_ += ct;
            if (tx_.empty()) set_thre_pending(true);
        } else {
            shifting_ = false;
        }
    }
    if (mcr_ & kMcrLoopback) return;
    while (now >= rx_next_ns_ && line_->has_input()) {
        if (rx_.size() >= rx_capacity()) {
            rx_next_ns_ = now;  // the sender waits while the receiver is full
            return;
        }
        std::uint8_t flags = 0;
        std::uint8_t b = line_->take_input(&flags);
        receive_byte(b, flags);
        rx_last_ns_ = std::max(rx_next_ns_, rx_last_ns_);
        rx_next_ns_ += ct;
    }
    if (!line_->has_input() && rx_next_ns_ < now) rx_next_ns_ = now;
}

// ---- receiver -------------------------------------------------------------------

void Uart::take_from_line() {
    if (mcr_ & kMcrLoopback) return;
    if (paced_) {
        advance_paced();
        return;
    }
    std::size_t cap = rx_capacity();
    while (rx_.size() < cap && line_->has_input()) {
        std::uint8_t flags = 0;
        std::uint8_t b = line_->take_input(&flags);
        receive_byte(b, flags);
    }
}

void Uart::receive_byte(std::uint8_t byte, std::uint8_t flags) {
    std::uint8_t errors = lsr_errors_;
    if (flags & line::kOverrun) errors |= kLsrOverrun;
    flags &= kLsrParity | kLsrFraming | kLsrBreak;
    if (rx_.size() >= rx_capacity()) {
        errors |= kLsrOverrun;
        if (fifo_on_) {
            set_lsr_errors(errors);
            return;  // the FIFO keeps what it has; the new byte is lost
        }
        // The holding register takes the new byte.
        RxEntry& e = rx_.front();
        if (e.flags) --rx_errors_;
        e = {byte, flags};
        if (flags) ++rx_errors_;
        set_lsr_errors(errors | flags);
        return;
    }
    rx_.push({byte, flags});
    update_rx_sources();
    if (flags) ++rx_errors_;
    if (rx_.size() == 1) errors |= flags;  // at the top at once
    set_lsr_errors(errors);
    if (paced_) rx_last_ns_ = now_ns();
}

std::uint8_t Uart::read_receive() {
    if (paced_) advance_paced();
    if (rx_.size() == 0) return last_rx_;  // the receive register keeps its last byte
    const RxEntry e = rx_.pop();
    std::uint8_t b = e.byte;
    last_rx_ = b;
    if (e.flags) --rx_errors_;
    update_rx_sources();
    if (!rx_.empty()) set_lsr_errors(lsr_errors_ | rx_.front().flags);
    if (paced_) rx_last_ns_ = now_ns();
    fill_receiver();
    return b;
}

std::uint8_t Uart::read_line_status() {
    fill_receiver_on_news();
    std::uint8_t v = static_cast<std::uint8_t>(lsr_errors_ | line_status_levels());
    set_lsr_errors(0);
    return v;
}

std::size_t Uart::trigger_level() const {
    return kTriggerLevels[fcr_ >> 6];
}

bool Uart::receive_timeout() const {
    if (!fifo_on_ || rx_.size() == 0 || rx_.size() >= trigger_level()) return false;
    return timeout_holds();
}

// ---- interrupts -----------------------------------------------------------------

void Uart::clear_receiver() {
    rx_.clear();
    rx_errors_ = 0;
    update_rx_sources();
}

void Uart::update_rx_sources() {
    std::size_t level = fifo_on_ ? trigger_level() : 1;
    set_source(kSrcReceived, rx_.size() >= level);
    bool timeout = fifo_on_ && rx_.size() != 0 && rx_.size() < level;
    set_source(kSrcTimeout, timeout);
    set_attention(kAttentionTimeout, timeout);
}

void Uart::set_lsr_errors(std::uint8_t errors) {
    lsr_errors_ = errors;
    set_source(kSrcLineStatus, errors & kReceiveErrors);
}

void Uart::set_thre_pending(bool pending) {
    set_source(kSrcTransmitEmpty, pending);
}

void Uart::set_msr(std::uint8_t msr) {
    msr_ = msr;
    set_source(kSrcModemStatus, msr & kMsrDeltas);
}

std::int64_t Uart::timeout_due_ns() const {
    return rx_last_ns_ + kTimeoutChars * char_time_ns();
}

bool Uart::timeout_holds() const {
    if (paced_) return now_ns() >= timeout_due_ns();
    // Unpaced, the line delivers at once: silence is when nothing more can enter.
    return (mcr_ & kMcrLoopback) || !line_->has_input();
}

std::uint8_t Uart::interrupt_id() const {
    std::uint8_t active = sources_ & enabled_;
    // Below the trigger level with more on the way is not yet a time-out.
    if ((active & (kSrcLineStatus | kSrcReceived | kSrcTimeout)) == kSrcTimeout && !timeout_holds())
        active &= static_cast<std::uint8_t>(~kSrcTimeout);
    return kIirOfActive[active];
}

std::uint8_t Uart::interrupt_id_from_scratch() const {
    if ((ier_ & kIerLineStatus) && (lsr_errors_ & kReceiveErrors)) return kIirLineStatus;
    if (ier_ & kIerReceived) {
        if (fifo_on_ ? rx_.size() >= trigger_level() : rx_.size() > 0) return kIirReceived;
        if (receive_timeout()) return kIirTimeout;
    }
    if ((ier_ & kIerTransmitEmpty) && thre_pending()) return kIirTransmitEmpty;
    if ((ier_ & kIerModemStatus) && (msr_ & kMsrDeltas)) return kIirModemStatus;
    return kIirNone;
}

std::uint8_t Uart::read_interrupt_id() {
    // The driver reads this in a loop: most reads find nothing new to take.
    if (paced_ || rx_recheck_ || (mcr_ & kMcrLoopback) || line_->has_news()) {
        fill_receiver_on_news();
        sync_modem_status_on_news();
    }
    std::uint8_t id = interrupt_id();
    if (id == kIirTransmitEmpty) set_thre_pending(false);
    return static_cast<std::uint8_t>(id | iir_fifo_bits_);
}

void Uart::settle_irq(std::uint8_t active) {
    settled_ = active;
    bool want = (active & ~kSrcTimeout) != 0 || (active != 0 && timeout_holds());
    if (want != irq_out_.high()) irq_out_.set(want);
}

// ---- modem status ---------------------------------------------------------------

std::uint8_t Uart::modem_inputs() const {
    if (mcr_ & kMcrLoopback) {
        std::uint8_t v = 0;
        if (mcr_ & kMcrRts) v |= kMsrCts;
        if (mcr_ & kMcrDtr) v |= kMsrDsr;
        if (mcr_ & kMcrOut1) v |= kMsrRi;
        if (mcr_ & kMcrOut2) v |= kMsrDcd;
        return v;
    }
    return line_->modem_status() & kMsrLevels;
}

void Uart::take_modem_status() {
    std::uint8_t now = modem_inputs();
    std::uint8_t old = msr_ & kMsrLevels;
    std::uint8_t line_changes = line_->take_status_changes();
    if (mcr_ & kMcrLoopback) line_changes = 0;  // the connector is cut off
    if (now == old && !line_changes) return;
    std::uint8_t changed = now ^ old;
    std::uint8_t delta = (msr_ & kMsrDeltas) | line_changes;
    if (changed & kMsrCts) delta |= kMsrDeltaCts;
    if (changed & kMsrDsr) delta |= kMsrDeltaDsr;
    if ((old & kMsrRi) && !(now & kMsrRi)) delta |= kMsrTrailingRi;
    if (changed & kMsrDcd) delta |= kMsrDeltaDcd;
    set_msr(now | delta);
}

// ---- host side ----------------------------------------------------------------------

bool Uart::pump() {
    unsigned gen = g_hang_up_generation.load(std::memory_order_relaxed);
    if (gen != hang_up_seen_) {
        hang_up_seen_ = gen;
        finish_transmit();
        line_->hang_up();
    }
    std::uint8_t msr_before = msr_;
    std::size_t rx_before = rx_.size();
    bool active = holding();
    if (active) release_held();
    active |= line_->pump();
    active |= line_->release_held_input();
    fill_receiver();
    sync_modem_status();
    update_irq();
    return active || msr_ != msr_before || rx_.size() != rx_before;
}

void Uart::poll_fds(std::vector<pollfd>& fds) {
    line_->poll_fds(fds);
}

void Uart::flush() {
    line_->flush();
}

long long Uart::next_deadline_us() {
    if (holding()) return 0;
    long long best = line_->next_deadline_us();
    const long long held = line_->held_input_deadline_us();
    if (held >= 0 && (best < 0 || held < best)) best = held;
    if (!paced_) return best;
    const std::int64_t now = now_ns();
    // Microseconds of the machine's clock until at_ns, rounded up.
    auto until_us = [&](std::int64_t at_ns) {
        return (std::max<std::int64_t>(0, at_ns - now) + kNsPerUs - 1) / kNsPerUs;
    };
    auto consider = [&](long long host) {
        if (best < 0 || host < best) best = host;
    };
    // The transmitter makes up for a late wake-up: a short wait is slept whole.
    if (shifting_) {
        std::int64_t wait = until_us(shift_done_ns_);
        consider(wait > 0 ? clock::host_us_for(std::max(wait, kPacedSleepUs)) : 0);
    }
    // The receiver cannot: a character that finds it full waits, and the
    // line's time with it. A short wait is slept but for its last stretch,
    // which is waited out busy.
    auto receive_wait = [&](std::int64_t at_ns) {
        std::int64_t wait = until_us(at_ns);
        long long host = wait > 0 ? clock::host_us_for(wait) : 0;
        if (host >= kMinSleepUs) return host;
        return host > 2 * kWakeEarlyUs ? host - kWakeEarlyUs : 0;
    };
    if (line_->has_input() && rx_.size() < rx_capacity()) consider(receive_wait(rx_next_ns_));
    if (fifo_on_ && rx_.size() && rx_.size() < trigger_level())
        consider(receive_wait(timeout_due_ns()));
    return best;
}

// ---- the UARTs on the bus --------------------------------------------------------------

namespace {
std::vector<std::unique_ptr<Uart>>& registry() {
    static std::vector<std::unique_ptr<Uart>> uarts;
    return uarts;
}
}  // namespace

void init() {
    registry().clear();
}

Uart* install(std::uint16_t base, int irq, std::shared_ptr<line::Line> line, Type type) {
    remove(base);
    registry().push_back(std::make_unique<Uart>(base, irq, type, std::move(line)));
    return registry().back().get();
}

void remove(std::uint16_t base) {
    auto& r = registry();
    r.erase(std::remove_if(r.begin(), r.end(), [&](const auto& u) { return u->base() == base; }),
            r.end());
}

Uart* find(std::uint16_t base) {
    for (auto& u : registry())
        if (u->base() == base) return u.get();
    return nullptr;
}

std::vector<Uart*> all() {
    std::vector<Uart*> v;
    for (auto& u : registry()) v.push_back(u.get());
    return v;
}

void drain_all(int timeout_ms) {
    const std::int64_t end = clock::host_monotonic_us() + std::int64_t{timeout_ms} * 1000;
    for (auto& u : registry()) {
        const std::int64_t left_ms = (end - clock::host_monotonic_us()) / 1000;
        u->finish_transmit();
        u->line().drain(left_ms > 0 ? static_cast<int>(left_ms) : 0);
    }
}

void set_transfer_mode(std::uint16_t base, bool on) {
    if (Uart* u = find(base)) {
        // What the program wrote before goes out in the mode it was written in.
        u->catch_up();
        u->line().set_transfer_mode(on);
    }
}

void hang_up_all() {
    g_hang_up_generation.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace pc::uart
