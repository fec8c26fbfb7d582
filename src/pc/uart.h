// The PC's serial ports: 8250B, 16450 and 16550A UARTs, register for register,
// each on the I/O bus at a base address with an IRQ line to the PIC, and with
// a line backend on its connector side.
//
// Unless the line is paced, a byte written to the transmit holding register
// leaves at once, except one the program writes outside an interrupt handler
// with the transmit interrupt enabled: that waits there until the program
// next looks at the UART, reaches a service point or the host is pumped, so
// a program writing byte by byte fills its driver's buffer and the transmit
// interrupt empties it in a run. No read ever finds such a byte waiting: a
// read first lets it go and lets the CPU take the interrupt that raises.
// On a paced line a byte takes its character time at the divisor's rate;
// a transmitter its driver keeps busy but looks at late catches up at once,
// so the line keeps its rate while the host sleeps a millisecond at a time.
// Received bytes enter the receive FIFO as fast as the driver takes them;
// the receiver takes a byte from the line only while it has room, so nothing
// overruns unless a test injects it. OUT2 gates the IRQ line, as on a PC card.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pc/line/line.h"
#include "pc/machine.h"
#include "pc/pic.h"

namespace pc::uart {

enum class Type : std::uint8_t {
    i8250B,   // no scratch register, no FIFO
    i16450,   // scratch register, no FIFO
    i16550A,  // scratch register, 16-byte FIFOs
};

// Register offsets from the base address.
constexpr std::uint16_t kData = 0;             // receive buffer / transmit holding / divisor low
constexpr std::uint16_t kInterruptEnable = 1;  // divisor high with DLAB
constexpr std::uint16_t kInterruptId = 2;      // read; FIFO control on write
constexpr std::uint16_t kFifoControl = 2;
constexpr std::uint16_t kLineControl = 3;
constexpr std::uint16_t kModemControl = 4;
constexpr std::uint16_t kLineStatus = 5;
constexpr std::uint16_t kModemStatus = 6;
constexpr std::uint16_t kScratch = 7;
constexpr std::uint16_t kRegisterCount = 8;

// Interrupt enable bits.
constexpr std::uint8_t kIerReceived = 0x01;
constexpr std::uint8_t kIerTransmitEmpty = 0x02;
constexpr std::uint8_t kIerLineStatus = 0x04;
constexpr std::uint8_t kIerModemStatus = 0x08;
constexpr std::uint8_t kIerBits = 0x0F;  // the others read as zero

// Interrupt identification values (low nibble) and the FIFO-enabled bits.
constexpr std::uint8_t kIirNone = 0x01;
constexpr std::uint8_t kIirLineStatus = 0x06;
constexpr std::uint8_t kIirReceived = 0x04;
constexpr std::uint8_t kIirTimeout = 0x0C;
constexpr std::uint8_t kIirTransmitEmpty = 0x02;
constexpr std::uint8_t kIirModemStatus = 0x00;
constexpr std::uint8_t kIirFifoBits = 0xC0;

// FIFO control bits.
constexpr std::uint8_t kFcrEnable = 0x01;
constexpr std::uint8_t kFcrClearReceive = 0x02;
constexpr std::uint8_t kFcrClearTransmit = 0x04;
constexpr std::uint8_t kFcrTriggerMask = 0xC0;  // 1, 4, 8, 14 bytes
constexpr std::size_t kFifoSize = 16;

// Line control bits.
constexpr std::uint8_t kLcrWordLength = 0x03;   // 5 to 8 data bits
constexpr std::uint8_t kLcrTwoStopBits = 0x04;  // 1.5 with 5 data bits
constexpr std::uint8_t kLcrParityOn = 0x08;
constexpr std::uint8_t kLcrFormat = 0x3F;  // word length, stop bits, parity: what the line is told
constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kLcrDlab = 0x80;

// Modem control bits.
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut1 = 0x04;
constexpr std::uint8_t kMcrOut2 = 0x08;
constexpr std::uint8_t kMcrLoopback = 0x10;
constexpr std::uint8_t kMcrBits = 0x1F;  // the others read as zero

// Line status bits.
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrParity = 0x04;
constexpr std::uint8_t kLsrFraming = 0x08;
constexpr std::uint8_t kLsrBreak = 0x10;
constexpr std::uint8_t kLsrTransmitEmpty = 0x20;  // holding register (FIFO) empty
constexpr std::uint8_t kLsrIdle = 0x40;           // holding and shift registers empty
constexpr std::uint8_t kLsrFifoError = 0x80;

// Modem status bits: change flags low, levels high.
constexpr std::uint8_t kMsrDeltaCts = 0x01;
constexpr std::uint8_t kMsrDeltaDsr = 0x02;
constexpr std::uint8_t kMsrTrailingRi = 0x04;
constexpr std::uint8_t kMsrDeltaDcd = 0x08;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrRi = 0x40;
constexpr std::uint8_t kMsrDcd = 0x80;
constexpr std::uint8_t kMsrDeltas = 0x0F;
constexpr std::uint8_t kMsrLevels = 0xF0;

// The UART clock divided by 16: divisor = kBaseRate / bit rate.
constexpr std::uint32_t kBaseRate = 115200;

// Register values at power-up. The BBS hands the door a line with DTR and RTS
// up (the call is on); OUT2 is down until a driver takes the port.
constexpr std::uint8_t kPowerUpModemControl = kMcrDtr | kMcrRts;
constexpr std::uint8_t kPowerUpLineControl = 0x03;  // 8N1
constexpr std::uint16_t kPowerUpDivisor = 12;       // 9600 bit/s

// The model's interrupt sources, one bit each, lowest bit first in priority.
constexpr std::uint8_t kSrcLineStatus = 0x01;
constexpr std::uint8_t kSrcReceived = 0x02;
constexpr std::uint8_t kSrcTimeout = 0x04;  // below the trigger level; silence decides
constexpr std::uint8_t kSrcTransmitEmpty = 0x08;
constexpr std::uint8_t kSrcModemStatus = 0x10;

// A FIFO of up to kFifoSize entries in a ring; its users keep to their
// capacity (16, or 1 without FIFOs).
template <typename T>
class Fifo {
  public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    T& front() { return slots_[head_]; }
    T& back() { return slots_[(head_ + count_ - 1) % kFifoSize]; }
    void push(const T& value) {
        slots_[(head_ + count_) % kFifoSize] = value;
        ++count_;
    }
    T pop() {
        T value = slots_[head_];
        head_ = (head_ + 1) % kFifoSize;
        --count_;
        return value;
    }
    void clear() { head_ = count_ = 0; }

  private:
    T slots_[kFifoSize]{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

class Uart final : public IoDevice, public HostDevice {
  public:
    // Maps the eight registers at base and attaches to the machine.
    Uart(std::uint16_t base, int irq, Type type, std::shared_ptr<line::Line> line);
    ~Uart() override;
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    std::uint8_t io_read(std::uint16_t port) override;
    void io_write(std::uint16_t port, std::uint8_t value) override;

    bool pump() override;
    void poll_fds(std::vector<pollfd>& fds) override;
    void flush() override;
    long long next_deadline_us() override;
    // Up to the program's time: what a paced line finished since the last
    // look, or the byte the program's driver started with, has left.
    void settle() override;
    // settle(), then the driver's interrupt if the CPU can take it now: the
    // program has written everything it wrote so far to the line.
    void catch_up();
    // The program is ending or the call is dropped: what a paced transmitter
    // still holds goes to the line now rather than at the bit rate, so the
    // caller gets every byte the door wrote.
    void finish_transmit();

    std::uint16_t base() const { return base_; }
    int irq() const { return irq_; }
    Type type() const { return type_; }
    line::Line& line() { return *line_; }
    // The interrupt output as the PIC sees it (after OUT2).
    bool irq_asserted() const { return irq_out_.high(); }
    std::uint8_t modem_control() const { return mcr_; }
    bool fifo_enabled() const { return fifo_on_; }
    std::size_t receive_count() const { return rx_.size(); }
    // The interrupt identification (low nibble) from the state kept as it
    // changes, and the same worked out from scratch; both without side effects.
    std::uint8_t interrupt_id() const;
    std::uint8_t interrupt_id_from_scratch() const;

  private:
    struct RxEntry {
        std::uint8_t byte;
        std::uint8_t flags;
    };

    std::uint8_t read_register(std::uint16_t offset);
    // A read with everything looked at and the IRQ line settled afterwards:
    // kept out of line so that the quiet reads need no stack frame.
    [[gnu::noinline]] std::uint8_t read_fully(std::uint16_t offset);
    // The same for a write.
    [[gnu::noinline]] void write_fully(std::uint16_t offset, std::uint8_t value);
    // A quiet read of the transmit-empty identification clears it.
    [[gnu::noinline]] std::uint8_t take_transmit_empty(std::uint8_t value);
    void write_register(std::uint16_t offset, std::uint8_t value);
    // The bus reaches each register through its own handler.
    template <std::uint16_t Offset>
    static std::uint8_t read_at(IoDevice& device, std::uint16_t port);
    template <std::uint16_t Offset>
    static void write_at(IoDevice& device, std::uint16_t port, std::uint8_t value);
    static const PortHandlers kRegisters[kRegisterCount];
    // Since the last access nothing but the UART's own registers can have
    // changed: no line news, no paced or loopback timing, no time-out that
    // silence decides. Then an access does only its own work, and the IRQ
    // line needs settling only where that work changed a source.
    bool quiet() const { return (attention_ & ~kAttentionDlab) == 0; }
    // quiet() with the divisor latch closed.
    bool quiet_and_closed() const { return attention_ == 0; }
    void refresh_look() {
        set_attention(kAttentionLook, paced_ || rx_recheck_ || (mcr_ & kMcrLoopback));
    }
    void set_attention(std::uint8_t bit, bool on) {
        attention_ = static_cast<std::uint8_t>(on ? attention_ | bit : attention_ & ~bit);
    }
    // Reasons for an access to do more than its own work, in one byte with
    // the line's news bits (line::Line::kNewsBits).
    static constexpr std::uint8_t kAttentionLook = 0x10;     // paced, rx_recheck_ or loopback
    static constexpr std::uint8_t kAttentionTimeout = 0x20;  // a time-out source is pending
    static constexpr std::uint8_t kAttentionDlab = 0x40;     // the divisor latch is open
    static constexpr std::uint8_t kAttentionHeld = 0x80;     // unpaced: a byte waits in tx_
    bool holding() const { return attention_ & kAttentionHeld; }
    // Unpaced: a byte written now waits, as the program's, for its driver's interrupt.
    bool holds_writes() const { return !pc::in_handler() && (enabled_ & kSrcTransmitEmpty); }
    // A byte the program wrote outside a handler: kept until the next look.
    [[gnu::noinline]] void hold(std::uint8_t byte);
    // The held byte leaves as if written now.
    [[gnu::noinline]] void release_held();
    // The hot registers' accesses when quiet() and the divisor latch is closed.
    std::uint8_t read_interrupt_id_quietly();
    std::uint8_t read_line_status_quietly();
    void transmit_quietly(std::uint8_t byte);
    // The same where the line must grow or look at CTS: out of line.
    [[gnu::noinline]] void transmit_to_line(std::uint8_t byte);
    void write_interrupt_enable(std::uint8_t value);
    void write_interrupt_enable_quietly(std::uint8_t value);
    std::uint8_t line_status_levels() const;
    void write_fifo_control(std::uint8_t value);
    void write_modem_control(std::uint8_t value);
    void write_line_control(std::uint8_t value);
    void transmit(std::uint8_t byte);
    std::uint8_t read_receive();
    std::uint8_t read_line_status();
    std::uint8_t read_interrupt_id();
    void fill_receiver() {
        if (paced_ || (rx_.size() < rx_capacity() && line_->has_input())) take_from_line();
    }
    // The same where only the line can have changed since the receiver last
    // looked: every change of its own is followed by fill_receiver(), or
    // marks rx_recheck_.
    void fill_receiver_on_news() {
        if (paced_ || rx_recheck_ || line_->take_input_news()) {
            rx_recheck_ = false;
            refresh_look();
            fill_receiver();
        }
    }
    void take_from_line();
    void receive_byte(std::uint8_t byte, std::uint8_t flags);
    void reveal_top_errors();
    // The modem status register follows the line's levels and changes.
    void sync_modem_status() {
        if ((mcr_ & kMcrLoopback) || line_->has_status_changes() ||
            line_->modem_status() != (msr_ & kMsrLevels))
            take_modem_status();
    }
    void sync_modem_status_on_news() {
        if ((mcr_ & kMcrLoopback) || line_->take_status_news()) sync_modem_status();
    }
    void take_modem_status();
    std::uint8_t modem_inputs() const;
    void advance_paced();
    std::int64_t char_time_ns() const;
    std::size_t rx_capacity() const { return fifo_on_ ? kFifoSize : 1; }
    std::size_t trigger_level() const;
    bool receive_timeout() const;
    bool timeout_holds() const;
    // Paced: when silence since the last arrival or read makes the time-out.
    std::int64_t timeout_due_ns() const;
    // Interrupt sources as they change, one bit each in priority order.
    // Empties the receiver, its error count with it.
    void clear_receiver();
    void update_rx_sources();
    void set_lsr_errors(std::uint8_t errors);
    // The transmit-empty interrupt, until IIR read or THR write.
    void set_thre_pending(bool pending);
    bool thre_pending() const { return sources_ & kSrcTransmitEmpty; }
    void set_msr(std::uint8_t msr);
    void set_source(std::uint8_t bit, bool on) {
        sources_ = static_cast<std::uint8_t>(on ? sources_ | bit : sources_ & ~bit);
    }
    // After every register access: the IRQ line follows the enabled sources
    // behind OUT2. Only a time-out depends on more than these bits.
    void update_irq() {
        std::uint8_t active = sources_ & armed_;
        if (active != settled_ || (active & kSrcTimeout)) [[unlikely]]
            settle_irq(active);
    }
    void settle_irq(std::uint8_t active);
    // update_irq() for a quiet access, where no time-out can be pending:
    // the line follows whether any enabled source is left.
    void update_irq_quietly() {
        std::uint8_t active = sources_ & armed_;
        if (active == settled_) [[likely]]
            return;
        settled_ = active;
        if ((active != 0) != irq_out_.high()) irq_out_.set(active != 0);
    }
    void rearm() { armed_ = enabled_ & out2_mask_; }

    std::uint16_t base_;
    int irq_;
    pic::IrqLine irq_out_{irq_};  // behind OUT2
    Type type_;
    std::shared_ptr<line::Line> line_;
    bool paced_;  // the line's, fixed at its making
    std::uint8_t attention_ = 0;

    // Registers.
    std::uint8_t ier_ = 0;
    std::uint8_t lcr_ = kPowerUpLineControl;
    std::uint8_t mcr_ = kPowerUpModemControl;
    std::uint8_t msr_ = 0;  // levels and change flags as the driver reads them
    std::uint8_t scratch_ = 0;
    std::uint8_t fcr_ = 0;
    std::uint16_t divisor_ = kPowerUpDivisor;
    std::uint8_t lsr_errors_ = 0;  // overrun, parity, framing, break until read
    bool fifo_on_ = false;
    std::uint8_t iir_fifo_bits_ = 0;  // kIirFifoBits while the FIFOs are on
    std::uint8_t sources_ = 0;        // pending conditions, whether enabled or not
    std::uint8_t armed_ = 0;          // enabled_ while OUT2 lets the IRQ out, else none
    std::uint8_t out2_mask_ = (kPowerUpModemControl & kMcrOut2) ? 0xFF : 0;  // all while OUT2 is up
    std::uint8_t settled_ = 0;          // sources_ & armed_ when the IRQ line was last set
    std::uint8_t enabled_ = 0;          // the sources the interrupt enable register lets through
    unsigned hang_up_seen_ = 0;         // hang_up_all() generation acted on
    std::uint16_t format_divisor_ = 0;  // what the line was last told
    std::uint8_t format_lcr_ = 0xFF;

    // Receiver: up to 16 entries (1 without FIFO).
    Fifo<RxEntry> rx_;
    std::size_t rx_errors_ = 0;  // entries carrying error flags (LSR bit 7)
    bool rx_recheck_ = false;    // emptied without looking at the line
    std::uint8_t last_rx_ = 0;   // what an empty receive buffer reads

    // Transmitter: holding FIFO and, paced only, the shift register. Unpaced,
    // the FIFO has a byte only while one is held.
    Fifo<std::uint8_t> tx_;
    bool shifting_ = false;
    std::uint8_t shift_byte_ = 0;
    // Paced, in nanoseconds of the machine's clock.
    std::int64_t shift_done_ns_ = INT64_MIN / 2;  // when the last character ended: long ago
    std::int64_t rx_next_ns_ = 0;                 // earliest arrival of the next byte
    std::int64_t rx_last_ns_ = 0;                 // last arrival or read, for the FIFO timeout
};

// The UARTs on the bus, one per base address.
// Removes every UART. Run after pc::reset() and pic::init().
void init();
// Builds a UART at base with its IRQ and line; replaces one at that base.
Uart* install(std::uint16_t base, int irq, std::shared_ptr<line::Line> line,
              Type type = Type::i16550A);
void remove(std::uint16_t base);
Uart* find(std::uint16_t base);
std::vector<Uart*> all();

// At the program's end: lets every line hand its pending output to the host,
// waiting at most timeout_ms in all.
void drain_all(int timeout_ms);

// A file transfer starts (on) or ends (off) on the UART at base: its line
// passes the transfer's bytes unchanged. No effect where no UART is.
void set_transfer_mode(std::uint16_t base, bool on);

// SIGHUP: drops carrier on every line. Safe in a signal handler; it takes
// effect at the next service point.
void hang_up_all();

}  // namespace pc::uart
