/*
 * Drives 8250-family UARTs by interrupt and fills the port procedure table with its routines.
 * Opening checks the sizes, allocates the record, finds the UART and saves its state, takes an
 * interrupt slot, and only then turns interrupts on; closing goes back the same way. Received
 * bytes travel from uart_interrupt into the input ring and out through drv_get_char. Output enters
 * its ring through drv_put_char, which starts an idle transmitter; after that the interrupt
 * handler sends the rest. Both sides share the record, so changes to rings and counts run with
 * interrupts disabled. init_uart_driver must follow init_port_interface, whose stubs it replaces.
 */
#include "comm/uart_driver.h"

#include <new>

#include "comm/memory.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace kvl {

// These tables are indexed by the zero-based port number that open receives. They are read at
// open, so a change to a base or vector does not move a port that is already open.
std::array<std::uint16_t, kComPorts> port_bases = kDefaultBases;
std::array<std::uint8_t, kComPorts> port_irqs = kDefaultIrqs;
std::array<std::uint8_t, kComPorts> port_vectors = kDefaultVectors;
// Decides which addresses the third and fourth port get at each open; apply_com34_choice reads it.
std::uint8_t com34_address_choice = kCom34ByMachine;

namespace {

using namespace uart;

std::array<bool, kInterruptSlots + 1> slot_used{};  // entries 1..4
pc::dos::ExitProcedure saved_exit = nullptr;

// Line control parity bits for each parity number (none, odd, even, mark, space).
constexpr std::array<std::uint8_t, 5> kParityBits = {0x00, 0x08, 0x18, 0x28, 0x38};
// The three parity bits of the line control register, used to pick them out again when a setting
// is decoded.
constexpr std::uint8_t kLcrParityBits = 0x38;
constexpr std::uint8_t kIrqMaskBits = 0x07;

std::uint8_t in(std::uint16_t base, std::uint16_t reg) {
    return pc::port_in(static_cast<std::uint16_t>(base + reg));
}
void out(std::uint16_t base, std::uint16_t reg, std::uint8_t value) {
    pc::port_out(static_cast<std::uint16_t>(base + reg), value);
}

// Reading the line status clears its error bits, so what the wait reads is
// kept for the next port_get_char to report.
void wait_for_line_status(PortHandle p, std::uint8_t bits) {
    for (;;) {
        std::uint8_t lsr = in(p->base_address, kLineStatus);
        // Merged with OR, so error bits from earlier reads stay until they are reported.
        p->line_status |= lsr;
        if (lsr & bits) return;
    }
}

// Reading these clears whatever condition the UART still holds.
void clear_pending(std::uint16_t base) {
    in(base, kLineStatus);
    in(base, kModemStatus);
    in(base, kData);
    in(base, kInterruptId);
}

void refresh_status(PortHandle p) {
    // Overwrites the remembered status instead of merging, and the data read discards a waiting
    // byte. Suited only to moments when old errors and input no longer count.
    p->line_status = in(p->base_address, kLineStatus);
    p->modem_status = in(p->base_address, kModemStatus);
    in(p->base_address, kData);
    in(p->base_address, kInterruptId);
}

std::uint8_t fifo_control_for(std::uint8_t level) {
    // Picks the highest FIFO trigger step not above the request, out of 1, 4, 8 and 14 bytes. A
    // level of 10 gives 0x81, which triggers at 8; a level below 4 triggers at each byte.
    if (level < 4) return 0x01;
    if (level < 8) return 0x41;
    if (level < 14) return 0x81;
    return 0xC1;
}

pc::InterruptHandler slot_entry(int slot) {
    // An interrupt handler gets no argument, so each slot needs an entry function of its own that
    // knows its number.
    switch (slot) {
        case 1:
            return uart_interrupt_slot1;
        case 2:
            return uart_interrupt_slot2;
        case 3:
            return uart_interrupt_slot3;
        default:
            return uart_interrupt_slot4;
    }
}

bool on_secondary(std::uint8_t irq) {
    return irq >= 8;
}
std::uint16_t mask_port(std::uint8_t irq) {
    return on_secondary(irq) ? pic::kSecondaryMask : pic::kPrimaryMask;
}
std::uint8_t mask_bit(std::uint8_t irq) {
    return static_cast<std::uint8_t>(1u << (irq & kIrqMaskBits));
}
bool irq_valid(std::uint8_t irq) {
    // An IRQ above 15 has no controller line; activate and deactivate then leave the interrupt
    // masks alone.
    return irq <= 15;
}

// The allocator takes a 16-bit size, and the same size has to be given when the record is freed.
constexpr std::uint16_t kRecordSize = sizeof(PortRecord);

// Frees the record and its buffers; the handle becomes nil.
void release(PortHandle& handle) {
    // Also works on a half-built port: a buffer that was never allocated is still nil and is
    // skipped.
    PortHandle p = handle;
    handle = nullptr;
    if (!p) return;
    if (p->in_start) mem_free(p->in_start, p->in_size);
    if (p->out_start) mem_free(p->out_start, p->out_size);
    // The record was built in raw memory with placement new, so its destructor is called by hand
    // before the block goes back.
    p->~PortRecord();
    void* raw = p;
    mem_free(raw, kRecordSize);
}

// Undoes the bookkeeping of an open port and frees it.
void release_open(PortHandle& handle) {
    // At program exit the handle is the open_ports entry itself, so the record pointer and index
    // are copied before release sets the handle to nil.
    PortHandle p = handle;
    if (p->interrupt_slot >= 1 && p->interrupt_slot <= kInterruptSlots)
        slot_used[p->interrupt_slot] = false;
    std::uint8_t index = p->table_index;
    release(handle);
    if (index >= 1 && index <= kOpenPortsSize) open_ports[index] = nullptr;
    handle = nullptr;
}

void apply_com34_choice(std::uint8_t com) {
    // Expects com 2 or 3, since com - 2 indexes the two-entry address tables.
    bool ps2;
    switch (com34_address_choice) {
        case kCom34AlwaysPs2:
            ps2 = true;
            break;
        case kCom34AlwaysAt:
            ps2 = false;
            break;
        case kCom34ByMachine:
            ps2 = is_ps2_machine();
            break;
        default:
            // Any other choice leaves the configured values alone. With one of the three known
            // choices, each open overwrites what drv_set_config gave these two ports.
            return;
    }
    const PortAddress& a = (ps2 ? kPs2Com34 : kAtCom34)[com - 2];
    port_bases[com] = a.base;
    port_irqs[com] = a.irq;
    port_vectors[com] = a.vector;
}

// ---- the table routines -------------------------------------------------------------

void drv_deactivate(PortHandle p, bool restore_vector);
void drv_activate(PortHandle p, bool install_vector);
void drv_get_line(PortHandle p, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& data_bits,
                  std::uint8_t& stop_bits, bool from_uart);
void drv_get_modem_control(PortHandle p, bool& dtr, bool& rts);
void drv_set_line(PortHandle p, std::int32_t baud, std::uint8_t parity, std::uint8_t data_bits,
                  std::uint8_t stop_bits);
void drv_set_modem_control(PortHandle p, bool dtr, bool rts);
void drv_close(PortHandle& handle);

// Opening, step by step. A step that fails sets comm_status; drv_open then
// gives back what the steps before it took.

bool open_arguments_valid(std::uint8_t com, std::uint16_t in_size, std::uint16_t out_size) {
    // Sizes are checked before the port number, so a call with both wrong gets kBadSize. Nothing
    // has been allocated yet.
    if (in_size < kMinBufferSize || in_size > kMaxBufferSize || out_size < kMinBufferSize ||
        out_size > kMaxBufferSize) {
        comm_status = kBadSize;
        return false;
    }
    if (com >= kComPorts) {
        comm_status = kBadArgument;
        return false;
    }
    return true;
}

// The record and its two buffers; the handle holds whatever was taken.
bool allocate_port(PortHandle& handle, std::uint16_t in_size, std::uint16_t out_size) {
    void* raw = nullptr;
    if (!mem_alloc(raw, kRecordSize)) {
        comm_status = kNoMemory;
        return false;
    }
    // The field defaults set both buffer pointers to nil, which lets release clean up if a later
    // step fails.
    PortHandle p = new (raw) PortRecord{};
    handle = p;
    // Stored before the buffers are allocated, because release needs them to free an input buffer
    // when the output buffer could not be had.
    p->in_size = in_size;
    p->out_size = out_size;
    if (!mem_alloc(p->in_start, in_size) || !mem_alloc(p->out_start, out_size)) {
        comm_status = kNoMemory;
        return false;
    }
    return true;
}

// The port's address, and a UART there whose state is kept for the close.
bool place_on_uart(PortHandle p, std::uint8_t com) {
    // Has to come first: it may rewrite the base and vector that the next lines read.
    if (com == 2 || com == 3) apply_com34_choice(com);
    p->base_address = port_bases[com];
    p->vector = port_vectors[com];
    p->com_number = com;
    // Presence is judged by register behaviour at the address; nothing is saved or changed for
    // good until both tests pass.
    if (!uart_present(p->base_address) || !uart_ier_test(p->base_address)) {
        comm_status = kNoUart;
        return false;
    }
    // Taken before the driver installs its handler or touches the line, so close can give back
    // what was there.
    uart_save_state(p->base_address, p->saved_uart);
    return true;
}

// The lowest free open-ports entry and the lowest free interrupt slot.
bool take_entry_and_slot(PortHandle p) {
    int entry = 0;
    for (int i = 1; i <= kOpenPortsSize && entry == 0; ++i)
        if (!open_ports[i]) entry = i;
    int slot = 0;
    for (int k = 1; k <= kInterruptSlots && slot == 0; ++k)
        if (!slot_used[k]) slot = k;
    // Nothing is marked until both are found, so a failure here leaves only the memory to give
    // back.
    if (entry == 0 || slot == 0) {
        comm_status = kNoPortSlot;
        return false;
    }
    slot_used[slot] = true;
    p->interrupt_slot = static_cast<std::uint8_t>(slot);
    p->table_index = static_cast<std::uint8_t>(entry);
    open_ports[entry] = p;
    return true;
}

void initialise_record(PortHandle p) {
    p->in_count = p->out_count = p->overflow_count = 0;
    p->in_head = p->in_tail = p->in_start;
    // The rings need the buffers and sizes from allocate_port; the end pointer is one past the
    // last byte.
    p->in_end = p->in_start + p->in_size;
    p->out_head = p->out_tail = p->out_start;
    p->out_end = p->out_start + p->out_size;
    p->options = kDefaultOptions;
    // The transmitter starts as idle, so the first byte put into the ring is sent at once instead
    // of waiting for an interrupt.
    p->char_buffered = p->block_buffered = p->transmitter_idle = true;
    p->thre_armed = p->break_received = p->tx_held = p->rx_held = false;
    p->tx_flow_mask = p->rx_flow_mask = 0;
    p->plain_codes = false;
    // Must be set for each listed port: the exit procedure calls it for ports still open.
    p->close_procedure = drv_close;
    p->error_hook = no_error_hook;
    p->error_hook_data = nullptr;
    p->abort_function = never_abort;
}

// The line as the UART has it, then the port's interrupt on.
void start_port(PortHandle p) {
    // No presence probe is needed, as place_on_uart has just made those tests.
    p->classic_uart = uart_classify(p->base_address, false) == kUart8250B;
    std::int32_t baud;
    std::uint8_t parity, data_bits, stop_bits;
    // A plain open does not change the line. It reads rate and format from the UART so that the
    // record agrees with the hardware.
    drv_get_line(p, baud, parity, data_bits, stop_bits, true);
    bool dtr, rts;
    // Loads the record's copy of modem control, which drv_deactivate edits and writes back;
    // without this DTR and RTS would drop.
    drv_get_modem_control(p, dtr, rts);
    // Needed before drv_deactivate, which masks this IRQ: the default of 0 counts as valid and
    // would mask the system timer.
    p->irq = port_irqs[p->com_number];
    // Silences the UART and clears old causes first, so activation does not begin with a leftover
    // interrupt.
    drv_deactivate(p, false);
    drv_activate(p, true);
}

void drv_open(PortHandle& handle, std::uint8_t com, std::uint16_t in_size, std::uint16_t out_size) {
    comm_status = kOk;
    handle = nullptr;
    if (!open_arguments_valid(com, in_size, out_size)) return;
    // The order matters for cleanup. Taking the entry and slot is the last step that can fail, and
    // it takes nothing when it does, so release is enough and release_open is not needed.
    if (!allocate_port(handle, in_size, out_size) || !place_on_uart(handle, com) ||
        !take_entry_and_slot(handle)) {
        release(handle);
        return;
    }
    initialise_record(handle);
    start_port(handle);
}

void drv_open_configured(PortHandle& handle, std::uint8_t com, std::int32_t baud,
                         std::uint8_t parity, std::uint8_t data_bits, std::uint8_t stop_bits,
                         std::uint16_t in_size, std::uint16_t out_size, std::uint16_t options) {
    drv_open(handle, com, in_size, out_size);
    if (comm_status != kOk) return;
    drv_set_line(handle, baud, parity, data_bits, stop_bits);
    if (comm_status != kOk) {
        // The port is fully running by now, so the vector must be put back before the record its
        // handler uses is freed. Neither call touches comm_status, so the caller still sees why
        // the line was refused.
        drv_deactivate(handle, true);
        release_open(handle);
        return;
    }
    // The secondary-controller bit comes from activation, not from the caller. Options 0x1044 on a
    // port with IRQ 4 become 0x0044.
    handle->options = static_cast<std::uint16_t>((options & ~kProtectedOptions) |
                                                 (handle->options & kProtectedOptions));
    bool raise = (options & kOptRaiseLines) != 0;
    // DTR and RTS go up or down together, and the UART's interrupt gate stays on in both cases.
    drv_set_modem_control(handle, raise, raise);
}

void drv_close(PortHandle& handle) {
    comm_status = kOk;
    PortHandle p = handle;
    // Closing a nil handle does nothing and leaves comm_status at kOk.
    if (!p) return;
    std::uint16_t base = p->base_address;
    // The vector is left for the branches below, each of which puts the old one back.
    drv_deactivate(p, false);
    if (p->options & kOptRestoreUart) {
        uart_restore_state(base, p->saved_uart);
    } else {
        pc::set_vector(p->vector, p->saved_uart.old_vector);
        p->modem_control = static_cast<std::uint8_t>(p->modem_control & ~kMcrOut2);
        out(base, kModemControl, p->modem_control);
    }
    // Comes after the restore, which may have raised the lines again.
    if (p->options & kOptDropModemLines) out(base, kModemControl, 0);
    clear_pending(base);
    // Last, as it frees the record that the steps above still read.
    release_open(handle);
}

void drv_set_line(PortHandle p, std::int32_t baud, std::uint8_t parity, std::uint8_t data_bits,
                  std::uint8_t stop_bits) {
    comm_status = kOk;
    // A rate of 0 means "keep the present rate" and changes only parity, data bits and stop bits.
    if (baud != 0 && (baud < kMinBitRate || baud > kMaxBitRate)) {
        report_port_error(p, kReported + kBadRate);
        return;
    }
    // Values outside the tables would index past them.
    if (parity >= kParityBits.size() || data_bits < 5 || data_bits > 8 ||
        (stop_bits != 1 && stop_bits != 2)) {
        report_port_error(p, kReported + kBadArgument);
        return;
    }
    std::uint16_t base = p->base_address;
    {
        // The latch stays selected only while no handler can read the data register.
        pc::InterruptsDisabled guard;
        if (baud != 0) {
            // A whole-number division, so a rate that does not divide the clock evenly runs
            // slightly fast, while the record keeps the rate asked for.
            std::uint16_t divisor = static_cast<std::uint16_t>(kClockRate / baud);
            // With the latch selected, the data and interrupt enable addresses hold the low and
            // high divisor bytes instead of their usual registers.
            out(base, kLineControl, kLcrDivisorLatch);
            out(base, kData, static_cast<std::uint8_t>(divisor & 0xFF));
            out(base, kInterruptEnable, static_cast<std::uint8_t>(divisor >> 8));
            p->baud = baud;
        }
        // Even parity (2) with 7 data bits and 1 stop bit gives 0x18 | 2 | 0 = 0x1A.
        p->line_control = static_cast<std::uint8_t>(kParityBits[parity] | (data_bits - 5) |
                                                    (stop_bits == 2 ? kLcrTwoStopBits : 0));
        // Besides setting the format, this write takes the latch bit away, so the data register is
        // reachable again.
        out(base, kLineControl, p->line_control);
    }
    p->parity = parity;
    p->data_bits = data_bits;
    p->stop_bits = stop_bits;
    // After a new rate, old error bits and a byte received under the former rate are thrown away.
    if (baud != 0) refresh_status(p);
}

void drv_get_line(PortHandle p, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& data_bits,
                  std::uint8_t& stop_bits, bool from_uart) {
    if (from_uart) {
        std::uint16_t base = p->base_address;
        pc::InterruptsDisabled guard;
        // Lets a character in progress finish before the latch hides the data register. The wait
        // is bounded: after the last poll the read goes ahead anyway.
        for (int i = 0; i < kTransmitterPolls; ++i) {
            std::uint8_t lsr = in(base, kLineStatus);
            p->line_status |= lsr;
            if (lsr & kLsrTransmitterEmpty) break;
        }
        std::uint8_t lcr = in(base, kLineControl);
        out(base, kLineControl, static_cast<std::uint8_t>(lcr | kLcrDivisorLatch));
        std::uint16_t divisor =
            static_cast<std::uint16_t>(in(base, kData) | (in(base, kInterruptEnable) << 8));
        // Back to the original setting before interrupts come on, or the handler would read the
        // divisor as received data.
        out(base, kLineControl, lcr);
        // A divisor of 0 is treated like 1, which avoids dividing by zero.
        p->baud = divisor == 0 ? kClockRate : kClockRate / divisor;
        // For a register value of 0x1A the low bits are 2, giving 7 data bits, and the parity bits
        // 0x18 match entry 2, even.
        p->data_bits = static_cast<std::uint8_t>((lcr & 3) + 5);
        p->stop_bits = (lcr & kLcrTwoStopBits) ? 2 : 1;
        // Decoded with the table set_line encodes with; without the enable
        // bit there is no parity.
        p->parity = kParityNone;
        // A pattern missing from the table, such as 0x10, matches nothing and leaves no parity.
        for (std::uint8_t i = 0; i < kParityBits.size(); ++i)
            if ((lcr & kLcrParityBits) == kParityBits[i]) p->parity = i;
    }
    baud = p->baud;
    parity = p->parity;
    data_bits = p->data_bits;
    stop_bits = p->stop_bits;
}

void drv_set_modem_control(PortHandle p, bool dtr, bool rts) {
    comm_status = kOk;
    // OUT2 is always included: on a PC it gates the UART's interrupt line, and without it the port
    // would fall silent.
    p->modem_control =
        static_cast<std::uint8_t>(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
    out(p->base_address, kModemControl, p->modem_control);
}

void drv_get_modem_control(PortHandle p, bool& dtr, bool& rts) {
    comm_status = kOk;
    // Reads the register itself and refreshes the record's copy, which the flow control and line
    // setters build on.
    std::uint8_t mcr = in(p->base_address, kModemControl);
    dtr = (mcr & kMcrDtr) != 0;
    rts = (mcr & kMcrRts) != 0;
    p->modem_control = mcr;
}

void drv_get_char(PortHandle p, std::uint8_t& byte) {
    comm_status = kOk;
    std::uint16_t code = 0;
    {
        // The byte, the count and the flow state are changed as one step. Errors are reported
        // after the guard ends, so the port's hook does not run inside it.
        pc::InterruptsDisabled guard;
        if (p->in_count == 0) {
            byte = 0xFF;
            code = kBufferEmpty;
        } else {
            byte = *p->in_tail;
            if (++p->in_tail == p->in_end) p->in_tail = p->in_start;
            --p->in_count;
            // Taking a byte is progress the machine cannot see from its devices:
            // without this it would doze between received bytes.
            pc::note_activity();
            // A line error is reported along with a byte that is still delivered. It belongs to
            // the receive stream as a whole, not necessarily to this byte.
            if (p->line_status & kLsrOverrun)
                code = kOverrun;
            else if (p->line_status & kLsrParity)
                code = kParityError;
            else if (p->line_status & kLsrFraming)
                code = kFramingError;
            // The error bits are cleared together, so parity and framing errors waiting at once
            // give a single parity report.
            if (code != 0) p->line_status = static_cast<std::uint8_t>(p->line_status & ~kLsrErrors);
            // A line error goes first; the overflow then waits for the next call.
            if (code == 0 && p->overflow_count > 0) {
                code = kBufferFull;
                p->overflow_count = 0;
            }
            // Strictly below the level: with a resume level of 20, the sender is released when 19
            // bytes remain. The toggle undoes the one made when the hold began.
            if (p->rx_flow_mask != 0 && p->rx_held && p->in_count < p->flow_resume_level) {
                p->modem_control ^= p->rx_flow_mask;
                out(p->base_address, kModemControl, p->modem_control);
                p->rx_held = false;
            }
        }
    }
    if (code == kBufferEmpty) {
        report_port_error(p, kReported + kBufferEmpty);
        // Set again after the report, so an empty buffer always reads as the bare 2922, even if
        // the hook changed comm_status.
        comm_status = kBufferEmpty;
    } else if (code != 0) {
        report_port_error(p, static_cast<std::uint16_t>(kReported + code));
    }
}

void drv_peek_char(PortHandle p, std::uint8_t& byte, std::uint16_t index) {
    comm_status = kOk;
    // Fewer bytes waiting than the index asks for counts as an empty buffer, with 0xFF as the
    // byte.
    if (p->in_count < index) {
        byte = 0xFF;
        report_port_error(p, kReported + kBufferEmpty);
        comm_status = kBufferEmpty;
        return;
    }
    // Index 0 would look one place before the next byte.
    if (index == 0 || index > p->in_size) {
        report_port_error(p, kReported + kBadArgument);
        return;
    }
    pc::InterruptsDisabled guard;
    // In a 100-byte ring with the tail at 95, 5 bytes lie ahead. Index 8 is offset 7, so the byte
    // is at in_start[2].
    std::size_t ahead = static_cast<std::size_t>(p->in_end - p->in_tail);
    std::size_t offset = index - 1u;
    byte = offset < ahead ? p->in_tail[offset] : p->in_start[offset - ahead];
}

void drv_start_transmit(PortHandle p) {
    // With a transmission under way nothing needs doing: its interrupt will pick up the new byte.
    // Starting again here would send from two places.
    if (p->transmitter_idle && p->out_count != 0) uart_transmit_next(p);
}

// Kept out of line, so that the buffered path, taken for every byte a door
// sends, needs no stack frame.
[[gnu::noinline]] void put_char_unbuffered(PortHandle p, std::uint8_t byte) {
    // Makes one attempt without waiting; a busy holding register is reported as a full buffer.
    if (in(p->base_address, kLineStatus) & kLsrThrEmpty) {
        out(p->base_address, kData, byte);
    } else {
        report_port_error(p, kReported + kBufferFull);
    }
}

void drv_put_char(PortHandle p, std::uint8_t byte) {
    comm_status = kOk;
    if (!p->char_buffered) return put_char_unbuffered(p, byte);
    // Tested with interrupts on, which is sound because the handler only lowers out_count.
    if (p->out_count >= p->out_size) return report_port_error(p, kReported + kBufferFull);
    pc::InterruptsDisabled guard;
    // The byte is stored last: a byte store may alias any of the record's
    // fields, which would all be read again after it.
    std::uint8_t* at = p->out_head;
    ++p->out_count;
    p->out_head = at + 1 == p->out_end ? p->out_start : at + 1;
    *at = byte;
    // Still under the guard, so a transmit interrupt cannot come between storing the byte and
    // testing whether the transmitter is idle.
    drv_start_transmit(p);
}

bool drv_char_ready(PortHandle p) {
    return p->in_count > 0;
}

bool drv_transmit_ready(PortHandle p) {
    // Buffered ports ask about room in the ring, unbuffered ones about the UART's own holding
    // register.
    if (p->char_buffered) return p->out_count < p->out_size;
    return (in(p->base_address, kLineStatus) & kLsrThrEmpty) != 0;
}

void drv_send_break(PortHandle p) {
    comm_status = kOk;
    std::uint16_t base = p->base_address;
    std::uint8_t lcr = in(base, kLineControl);
    // Interrupts stay off for the whole sequence, so the handler cannot slip a queued byte into
    // it.
    pc::InterruptsDisabled guard;
    wait_for_line_status(p, kLsrThrEmpty);
    // The zero byte serves as a clock. Once it has moved to the shift register the break goes on,
    // and when the transmitter is empty the break goes off, about one character later.
    out(base, kData, 0x00);
    wait_for_line_status(p, kLsrThrEmpty);
    out(base, kLineControl, static_cast<std::uint8_t>(lcr | kLcrBreak));
    wait_for_line_status(p, kLsrTransmitterEmpty);
    out(base, kLineControl, lcr);
}

void drv_activate(PortHandle p, bool install_vector) {
    pc::InterruptsDisabled guard;
    std::uint16_t base = p->base_address;
    p->ier_value = kIerActive;
    out(base, kInterruptEnable, 0);
    out(base, kInterruptEnable, p->ier_value);
    refresh_status(p);
    // Read again from the table, so an IRQ changed with set_config takes effect at the next
    // activation.
    p->irq = port_irqs[p->com_number];
    if (irq_valid(p->irq)) {
        if (on_secondary(p->irq))
            p->options |= kOptSecondaryPic;
        else
            p->options = static_cast<std::uint16_t>(p->options & ~kOptSecondaryPic);
    }
    // The handler is in place before the controller line is opened below.
    if (install_vector) pc::set_vector(p->vector, slot_entry(p->interrupt_slot));
    if (irq_valid(p->irq)) {
        std::uint16_t mask = mask_port(p->irq);
        // A cleared bit lets the line through; the other lines on this controller keep their
        // state.
        pc::port_out(mask, static_cast<std::uint8_t>(pc::port_in(mask) & ~mask_bit(p->irq)));
        // The secondary controller reaches the processor through one line of the primary, so that
        // line has to be open as well.
        if (on_secondary(p->irq))
            pc::port_out(
                pic::kPrimaryMask,
                static_cast<std::uint8_t>(pc::port_in(pic::kPrimaryMask) & ~pic::kCascadeBit));
    }
    // Starts from the register, so DTR and RTS keep their present levels while the interrupt gate
    // is added.
    p->modem_control = static_cast<std::uint8_t>(in(base, kModemControl) | kMcrOut2);
    out(base, kModemControl, p->modem_control);
    p->transmitter_idle = true;
    p->thre_armed = false;
}

void drv_deactivate(PortHandle p, bool restore_vector) {
    pc::InterruptsDisabled guard;
    std::uint16_t base = p->base_address;
    // Works from the record's copy, so that copy must have been loaded before the first call.
    p->modem_control = static_cast<std::uint8_t>(p->modem_control & ~kMcrOut2);
    out(base, kModemControl, p->modem_control);
    out(base, kInterruptEnable, 0);
    clear_pending(base);
    if (irq_valid(p->irq)) {
        std::uint16_t mask = mask_port(p->irq);
        // Only the port's own line is masked. The cascade line stays open, since other devices on
        // the secondary controller depend on it.
        pc::port_out(mask, static_cast<std::uint8_t>(pc::port_in(mask) | mask_bit(p->irq)));
    }
    if (restore_vector) pc::set_vector(p->vector, p->saved_uart.old_vector);
}

void drv_save_uart(PortHandle p, UartState& state) {
    uart_save_state(p->base_address, state);
}

void drv_restore_uart(PortHandle p, const UartState& state) {
    uart_restore_state(p->base_address, state);
    refresh_status(p);
}

std::uint8_t drv_line_status(PortHandle p) {
    p->line_status = in(p->base_address, kLineStatus);
    return p->line_status;
}

std::uint8_t drv_modem_status(PortHandle p) {
    // Returns the remembered value. Reading the register here would clear its change bits, which
    // the interrupt handler collects in this field.
    return p->modem_status;
}

void drv_set_hardware_flow(PortHandle p, bool enable, std::uint16_t stop_level,
                           std::uint16_t resume_level, std::uint16_t flow_options) {
    comm_status = kOk;
    if (!enable) {
        // A zero mask switches each direction off; the tests in the receive and transmit paths
        // then never match.
        p->rx_flow_mask = 0;
        p->tx_flow_mask = 0;
        return;
    }
    if (flow_options == 0) {
        report_port_error(p, kReported + kBadArgument);
        return;
    }
    // Requires kMinFlowLevel <= resume <= stop <= in_size, so a hold begins before the buffer
    // overflows and ends at or below where it began.
    if (stop_level < kMinFlowLevel || stop_level > p->in_size || resume_level < kMinFlowLevel ||
        resume_level > stop_level) {
        report_port_error(p, kReported + kBadSize);
        return;
    }
    // Each line the options name, with its go level (high unless its low bit
    // is set): the transmitter waits while CTS or DSR is away from it, and
    // DTR or RTS leaves it to hold the sender on the other end.
    struct FlowLine {
        std::uint16_t use, low;
        std::uint8_t bit;
        bool receive;
    };
    constexpr FlowLine kFlowLines[] = {
        {kFlowTxDsr, kFlowDsrLow, kMsrDsr, false},
        {kFlowTxCts, kFlowCtsLow, kMsrCts, false},
        {kFlowRxDtr, kFlowDtrLow, kMcrDtr, true},
        {kFlowRxRts, kFlowRtsLow, kMcrRts, true},
    };
    // Indexed by the line's receive flag: false is the transmit side, true the receive side.
    std::uint8_t masks[2] = {}, levels[2] = {};
    for (const FlowLine& f : kFlowLines) {
        if (!(flow_options & f.use)) continue;
        masks[f.receive] |= f.bit;
        // A line in use whose level bit stays clear has low as its go level. CTS used in the
        // normal sense thus sets its bit in both mask and levels.
        if (!(flow_options & f.low)) levels[f.receive] |= f.bit;
    }
    p->tx_flow_mask = masks[false];
    p->tx_flow_levels = levels[false];
    p->rx_flow_mask = masks[true];
    p->rx_flow_levels = levels[true];
    p->flow_stop_level = stop_level;
    p->flow_resume_level = resume_level;
}

std::uint8_t drv_flow_state(PortHandle p) {
    // 0 is flow control off, 1 on with nothing held, 2 output held, 3 the sender held, 4 both.
    if (p->rx_flow_mask == 0 && p->tx_flow_mask == 0) return 0;
    if (p->rx_held && p->tx_held) return 4;
    if (p->tx_held) return 2;
    if (p->rx_held) return 3;
    return 1;
}

void drv_buffer_status(PortHandle p, std::uint16_t& in_free, std::uint16_t& out_free,
                       std::uint16_t& in_used, std::uint16_t& out_used) {
    // The counts never exceed the sizes, so these differences cannot go below zero.
    in_free = static_cast<std::uint16_t>(p->in_size - p->in_count);
    out_free = static_cast<std::uint16_t>(p->out_size - p->out_count);
    in_used = p->in_count;
    out_used = p->out_count;
}

void drv_flush_buffers(PortHandle p, bool receive, bool transmit) {
    if (receive) {
        {
            pc::InterruptsDisabled guard;
            // Moving the tail to the head drops the contents without touching the place where the
            // handler stores next.
            p->in_tail = p->in_head;
            p->in_count = 0;
        }
        // An emptied buffer has room again, so a held sender is let go here. Each flow line is set
        // to its go level while the other line keeps its present state; the second call sees what
        // the first one wrote.
        if (p->rx_held) {
            p->rx_held = false;
            if (p->rx_flow_mask & kMcrDtr)
                drv_set_modem_control(p, (p->rx_flow_levels & kMcrDtr) != 0,
                                      (p->modem_control & kMcrRts) != 0);
            if (p->rx_flow_mask & kMcrRts)
                drv_set_modem_control(p, (p->modem_control & kMcrDtr) != 0,
                                      (p->rx_flow_levels & kMcrRts) != 0);
        }
    }
    if (transmit) {
        pc::InterruptsDisabled guard;
        // Drops queued bytes only; one already given to the UART is still sent.
        p->out_tail = p->out_head;
        p->out_count = 0;
    }
}

void drv_set_config(std::uint8_t com, std::uint16_t base, std::uint8_t irq, std::uint8_t vector) {
    comm_status = kOk;
    if (com >= kComPorts || !irq_valid(irq)) {
        comm_status = kBadArgument;
        return;
    }
    // Zero keeps the present value, so one setting can be changed alone; it also means that IRQ 0
    // cannot be chosen here.
    if (base != 0) port_bases[com] = base;
    if (irq != 0) port_irqs[com] = irq;
    if (vector != 0) port_vectors[com] = vector;
}

void uart_driver_exit() {
    // Only unlinks the driver. Open ports are closed by the interface's own exit procedure, next
    // in the chain.
    pc::dos::exit_proc() = saved_exit;
}

}  // namespace

// ---- names ------------------------------------------------------------------------------

const char* uart_type_name(std::uint8_t type) {
    switch (type) {
        case kUartAbsent:
            return "No UART";
        case kUart8250B:
            return "8250B";
        case kUart16450:
            return "8250A/16450";
        case kUart16550:
            return "16550";
        case kUart16550A:
            return "16550A";
        default:
            return "";
    }
}

const char* parity_name(std::uint8_t parity) {
    constexpr const char* kNames[] = {"None", "Odd", "Even", "Mark", "Space"};
    return parity < 5 ? kNames[parity] : "";
}

std::uint8_t irq_vector(std::uint8_t irq) {
    // The two controllers use separate vector ranges: IRQ 4 gives 0x0C and IRQ 10 gives 0x72. IRQs
    // 0 and 1, and those above 15, give 0, which set_config takes as "no change".
    if (irq >= 2 && irq <= 7) return static_cast<std::uint8_t>(0x08 + irq);
    if (irq >= 8 && irq <= 15) return static_cast<std::uint8_t>(0x70 + irq - 8);
    return 0;
}

// ---- UART-level operations ---------------------------------------------------------------

bool uart_present(std::uint16_t base) {
    // Tests register bits that read as zero on this UART family. An address with no device usually
    // reads 0xFF and fails the first test.
    return (in(base, kInterruptEnable) & 0xF0) == 0 && (in(base, kInterruptId) & 0x30) == 0 &&
           (in(base, kModemControl) & 0xE0) == 0;
}

bool uart_ier_test(std::uint16_t base) {
    std::uint8_t saved = in(base, kInterruptEnable);
    // A real register reads back the 0 written to it. The old value is put back whatever the
    // outcome.
    out(base, kInterruptEnable, 0);
    std::uint8_t back = in(base, kInterruptEnable);
    out(base, kInterruptEnable, saved);
    return back == 0;
}

std::uint8_t uart_classify(std::uint16_t base, bool probe) {
    // Callers that have already found a UART pass false and skip these tests.
    if (probe && (!uart_present(base) || !uart_ier_test(base))) return kUartAbsent;
    std::uint8_t scratch = in(base, kScratch);
    out(base, kScratch, kScratchTestByte);
    // The earliest type has no scratch register, so the test byte does not come back; the FIFO
    // steps are then skipped.
    if (in(base, kScratch) != kScratchTestByte) return kUart8250B;
    out(base, kScratch, scratch);
    std::uint8_t before = in(base, kInterruptId);
    out(base, kFifoControl, kFcrProbe);
    std::uint8_t after = in(base, kInterruptId);
    // If the FIFO was off before the probe it is turned off again; one that was on stays on.
    if ((before & kIirFifoBits) != kIirFifoBits) {
        out(base, kFifoControl, kFcrEnable);
        out(base, kFifoControl, 0x00);
    }
    // The top two bits tell how the chip answered the FIFO request: 11 is a 16550A, 10 a 16550,
    // and 00 has no FIFO.
    switch (after >> 6) {
        case 2:
            return kUart16550;
        case 3:
            return kUart16550A;
        default:  // 01 is reported by no UART of the family: take it as no FIFO
            return kUart16450;
    }
}

bool uart_fifo_enabled(std::uint16_t base) {
    return (in(base, kInterruptId) & kIirFifoBits) == kIirFifoBits;
}

void uart_set_fifo(std::uint16_t base, bool enable, std::uint8_t trigger_level) {
    // The FIFO is enabled first because the other bits of this register are accepted only while
    // the enable bit is set.
    out(base, kFifoControl, kFcrEnable);
    out(base, kFifoControl, enable ? fifo_control_for(trigger_level) : 0x00);
}

void uart_save_state(std::uint16_t base, UartState& state) {
    state.interrupt_enable = in(base, kInterruptEnable);
    state.modem_control = in(base, kModemControl);
    state.line_control = in(base, kLineControl);
    {
        // While the latch is selected the handler would read divisor bytes as data, so interrupts
        // stay off until line control is back.
        pc::InterruptsDisabled guard;
        out(base, kLineControl, static_cast<std::uint8_t>(state.line_control | kLcrDivisorLatch));
        state.divisor_low = in(base, kData);
        state.divisor_high = in(base, kInterruptEnable);
        out(base, kLineControl, state.line_control);
    }
    // The identification register has FIFO bits worth keeping only on this type; for others the
    // field keeps its earlier value.
    if (uart_classify(base, false) == kUart16550A) state.interrupt_id = in(base, kInterruptId);
    // The vector is found by looking the base up in the tables; with no match old_vector is left
    // as it was. Saving after activation would store this driver's own handler.
    for (int c = 0; c < kComPorts; ++c) {
        if (port_bases[c] == base) {
            state.old_vector = pc::get_vector(port_vectors[c]);
            break;
        }
    }
}

void uart_restore_state(std::uint16_t base, const UartState& state) {
    // Written while the latch is not yet selected, as the same address takes the high divisor byte
    // further down.
    out(base, kInterruptEnable, state.interrupt_enable);
    out(base, kModemControl, state.modem_control);
    {
        pc::InterruptsDisabled guard;
        out(base, kLineControl, static_cast<std::uint8_t>(state.line_control | kLcrDivisorLatch));
        out(base, kData, state.divisor_low);
        out(base, kInterruptEnable, state.divisor_high);
        out(base, kLineControl, state.line_control);
    }
    if (uart_classify(base, false) == kUart16550A) {
        // The saved value tells only whether the FIFO was on, not its trigger level, so 8 bytes is
        // used.
        if ((state.interrupt_id & kIirFifoBits) == kIirFifoBits)
            uart_set_fifo(base, true, 8);
        else
            uart_set_fifo(base, false, 0);
    }
    for (int c = 0; c < kComPorts; ++c)
        if (port_bases[c] == base) pc::set_vector(port_vectors[c], state.old_vector);
}

bool is_ps2_machine() {
    constexpr std::uint8_t kModelAt = 0xFC;
    // Model bytes above 0xFC belong to PC and XT class machines, which settles the answer without
    // a BIOS call.
    if (pc::peek8(pc::kRomSegment, pc::kModelByteOffset) > kModelAt) return false;
    pc::Registers regs;
    regs.ax = 0xC000;
    // ES and BX are cleared first, so a BIOS that returns no configuration table can be told by
    // their still being zero.
    regs.es = 0;
    regs.bx = 0;
    pc::interrupt(0x15, regs);
    if ((regs.es == 0 && regs.bx == 0) || regs.carry) return false;
    std::uint8_t model = pc::peek8(regs.es, static_cast<std::uint16_t>(regs.bx + 2));
    std::uint8_t byte3 = pc::peek8(regs.es, static_cast<std::uint16_t>(regs.bx + 3));
    if (byte3 & 0x80) return false;
    // A model below 0xFC counts as PS/2. At 0xFC the next byte decides: 4 gives true, 3 gives
    // false.
    return model < kModelAt || (model == kModelAt && byte3 > 3);
}

// ---- the interrupt side ---------------------------------------------------------------------

namespace {
// The interrupt handler sends a byte per pass: its own copy, without a call.
[[gnu::always_inline]] inline void transmit_next(PortHandle p) {
    // Non-zero when a watched line differs from its go level: with mask and level both 0x10, a
    // status of 0x00 gives 0x10 and output is held. There is no test for an empty ring, so callers
    // make sure out_count is not 0.
    if ((p->modem_status ^ p->tx_flow_levels) & p->tx_flow_mask) {
        p->tx_held = true;
        return;
    }
    std::uint16_t base = p->base_address;
    // With the transmitter-empty interrupt on, the UART asks for the next byte itself and the ring
    // empties without further calls.
    out(base, kInterruptEnable, kIerAll);
    p->thre_armed = true;
    p->transmitter_idle = false;
    wait_for_line_status(p, kLsrThrEmpty);
    out(base, kData, *p->out_tail);
    // The ready poll above is no sign of a door waiting for something.
    pc::note_activity();
    p->tx_held = false;
    --p->out_count;
    if (++p->out_tail == p->out_end) p->out_tail = p->out_start;
}
}  // namespace

void uart_transmit_next(PortHandle p) {
    transmit_next(p);
}

void uart_interrupt(PortHandle p) {
    const std::uint16_t base = p->base_address;
    for (;;) {
        std::uint8_t iir = in(base, kInterruptId);
        // Loops until no cause is left, since several can be pending behind a single interrupt.
        if (iir & kIirNonePending) break;
        switch (iir & kIirCauseMask) {
            case kIirLineStatus: {
                std::uint8_t lsr = in(base, kLineStatus);
                // Merged, because this read clears the errors in the UART and get_char has yet to
                // report them.
                p->line_status |= lsr;
                if (lsr & kLsrBreak) p->break_received = true;
                break;
            }
            case kIirReceivedData: {
                const bool fifo = (iir & kIirFifoBits) == kIirFifoBits;
                for (;;) {
                    // The byte is read even if it must be dropped below, as only the read removes
                    // it from the UART.
                    std::uint8_t byte = in(base, kData);
                    // Tests the count before this byte is stored: with a stop level of 80, the
                    // 81st waiting byte triggers the hold. rx_held keeps the toggle from being
                    // repeated for the bytes that follow.
                    if (p->rx_flow_mask != 0 && p->in_count >= p->flow_stop_level && !p->rx_held) {
                        p->modem_control ^= p->rx_flow_mask;
                        p->rx_held = true;
                        out(base, kModemControl, p->modem_control);
                    }
                    if (p->in_count >= p->in_size) {
                        ++p->overflow_count;
                        // Leaves only the FIFO loop. Bytes still in the UART bring the outer loop
                        // back here and are counted as lost one by one.
                        break;
                    }
                    *p->in_head = byte;
                    ++p->in_count;
                    if (++p->in_head == p->in_end) p->in_head = p->in_start;
                    // Without a FIFO there is one byte per cause; with one, reading goes on until
                    // the line status shows no more data.
                    if (!fifo) break;
                    std::uint8_t lsr = in(base, kLineStatus);
                    p->line_status |= lsr;
                    if (!(lsr & kLsrDataReady)) break;
                }
                break;
            }
            case kIirThrEmpty:
                // The last byte has left the holding register. If nothing follows, this lets the
                // next put_char start the transmitter again.
                p->transmitter_idle = true;
                p->line_status |= in(base, kLineStatus);
                if (p->out_count != 0 && !p->tx_held) {
                    transmit_next(p);
                } else {
                    // With nothing to send, or output held, the transmitter-empty interrupt is
                    // switched off; transmit_next turns it on again.
                    out(base, kInterruptEnable, kIerActive);
                    p->thre_armed = false;
                }
                break;
            default:  // modem status
                // Reading the register clears its change bits, so the earlier ones are carried
                // over until port_get_modem_status drops them.
                p->modem_status = static_cast<std::uint8_t>(in(base, kModemStatus) |
                                                            (p->modem_status & kMsrStickyDeltas));
                // A change on CTS or DSR may have released held output; transmit_next compares the
                // lines again before it sends.
                if (p->out_count != 0) transmit_next(p);
                break;
        }
    }
    // An interrupt from the secondary controller passed through the primary too, so both need an
    // end-of-interrupt; without it they would hold back further ones.
    if (p->options & kOptSecondaryPic) pc::port_out(pic::kSecondaryCommand, pic::kEndOfInterrupt);
    pc::port_out(pic::kPrimaryCommand, pic::kEndOfInterrupt);
    if (!p->classic_uart) {
        std::uint8_t ier = in(base, kInterruptEnable);
        // Switching the enables off and on makes the UART raise its line afresh for a cause that
        // arrived after the loop. The controller reacts to edges and would miss a line that simply
        // stayed high.
        out(base, kInterruptEnable, 0);
        out(base, kInterruptEnable, ier);
    }
}

namespace {
// Slot k serves open-ports entry k: the two are always equal because opening
// takes the lowest free entry and the lowest free slot, and closing frees both.
template <int Slot>
void serve_slot() {
    // An empty entry is ignored, so an interrupt without an open port reaches no record.
    if (PortHandle p = open_ports[Slot]) uart_interrupt(p);
}
}  // namespace

void uart_interrupt_slot1() {
    serve_slot<1>();
}
void uart_interrupt_slot2() {
    serve_slot<2>();
}
void uart_interrupt_slot3() {
    serve_slot<3>();
}
void uart_interrupt_slot4() {
    serve_slot<4>();
}

bool interrupt_slot_used(int slot) {
    // The range is tested before the array is read, so a number outside 1 to 4 gives false.
    return slot >= 1 && slot <= kInterruptSlots && slot_used[static_cast<std::size_t>(slot)];
}

void init_uart_driver() {
    // All 26 entries are replaced, so no stub remains; report_error keeps the common rule.
    PortProcedures& t = port_procedures;
    t.open_configured = drv_open_configured;
    t.open = drv_open;
    t.close = drv_close;
    t.set_line = drv_set_line;
    t.get_line = drv_get_line;
    t.set_modem_control = drv_set_modem_control;
    t.get_modem_control = drv_get_modem_control;
    t.get_char = drv_get_char;
    t.peek_char = drv_peek_char;
    t.put_char = drv_put_char;
    t.start_transmit = drv_start_transmit;
    t.char_ready = drv_char_ready;
    t.transmit_ready = drv_transmit_ready;
    t.send_break = drv_send_break;
    t.activate = drv_activate;
    t.deactivate = drv_deactivate;
    t.save_uart = drv_save_uart;
    t.restore_uart = drv_restore_uart;
    t.report_error = report_port_error;
    t.line_status = drv_line_status;
    t.modem_status = drv_modem_status;
    t.set_hardware_flow = drv_set_hardware_flow;
    t.flow_state = drv_flow_state;
    t.buffer_status = drv_buffer_status;
    t.flush_buffers = drv_flush_buffers;
    t.set_config = drv_set_config;

    // Chained in front of the interface's exit procedure, which is still there to close the ports
    // afterwards.
    saved_exit = pc::dos::exit_proc();
    pc::dos::exit_proc() = uart_driver_exit;

    slot_used.fill(false);
    // Back to the defaults, so settings made with set_config have to come after this call.
    port_bases = kDefaultBases;
    port_irqs = kDefaultIrqs;
    port_vectors = kDefaultVectors;
    com34_address_choice = kCom34ByMachine;
}

}  // namespace kvl
