/*
 * Holds the shared serial state (status word, procedure table, open-ports list) and builds block,
 * string, drain and modem-line operations on top of the table calls. Control goes from these
 * functions through port_procedures into whichever driver filled it; until then the stubs answer
 * with kNoDriver. Results come back in comm_status, so a caller looks at it before the next port
 * call overwrites it. Errors go through report_port_error, which adds the port's hook and code
 * style. init_port_interface has to run before a driver installs itself, because it refills the
 * whole table with stubs and empties the open-ports list.
 */
#include "comm/port.h"

#include <type_traits>

#include <algorithm>
#include <cstring>

#include "pc/dos.h"

namespace kvl {

// Overwritten by nearly every port call. A code of 10000 or more went through report_port_error; a
// smaller one was set directly or reduced by plain_codes.
std::uint16_t comm_status = kOk;
PortProcedures port_procedures{};
// Entry 0 stays unused, so a table_index of 0 can mean that a record has no entry.
PortHandle open_ports[kOpenPortsSize + 1] = {};

namespace {

// The exit procedure that was current before this layer chained its own in; port_interface_exit
// puts it back.
pc::dos::ExitProcedure saved_exit = nullptr;

// ---- stubs: what the table holds until a driver is installed --------------------------

template <typename R, typename... Args>
R stub(Args...) {
    comm_status = kNoDriver;
    // Stubs with a result give false or 0, so char_ready and transmit_ready answer "not ready"
    // when no driver is there.
    if constexpr (!std::is_void_v<R>) return R{};
}

// The reference arguments need stubs of their own: a template parameter pack
// would take them by value.
void stub_open_configured(PortHandle&, std::uint8_t, std::int32_t, std::uint8_t, std::uint8_t,
                          std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t) {
    comm_status = kNoDriver;
}
void stub_open(PortHandle&, std::uint8_t, std::uint16_t, std::uint16_t) {
    comm_status = kNoDriver;
}
void stub_close(PortHandle&) {
    comm_status = kNoDriver;
}
void stub_get_line(PortHandle, std::int32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&, bool) {
    comm_status = kNoDriver;
}
void stub_get_modem_control(PortHandle, bool&, bool&) {
    comm_status = kNoDriver;
}
void stub_get_char(PortHandle, std::uint8_t&) {
    comm_status = kNoDriver;
}
void stub_peek_char(PortHandle, std::uint8_t&, std::uint16_t) {
    comm_status = kNoDriver;
}
void stub_save_uart(PortHandle, UartState&) {
    comm_status = kNoDriver;
}
void stub_restore_uart(PortHandle, const UartState&) {
    comm_status = kNoDriver;
}
void stub_buffer_status(PortHandle, std::uint16_t&, std::uint16_t&, std::uint16_t&,
                        std::uint16_t&) {
    comm_status = kNoDriver;
}

void install_stubs() {
    // All 26 entries are filled, so a table call never goes through a null pointer. report_error
    // gets the real routine, since reporting a code needs no hardware.
    PortProcedures& t = port_procedures;
    t.open_configured = stub_open_configured;
    t.open = stub_open;
    t.close = stub_close;
    t.set_line = stub<void, PortHandle, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t>;
    t.get_line = stub_get_line;
    t.set_modem_control = stub<void, PortHandle, bool, bool>;
    t.get_modem_control = stub_get_modem_control;
    t.get_char = stub_get_char;
    t.peek_char = stub_peek_char;
    t.put_char = stub<void, PortHandle, std::uint8_t>;
    t.start_transmit = stub<void, PortHandle>;
    t.char_ready = stub<bool, PortHandle>;
    t.transmit_ready = stub<bool, PortHandle>;
    t.send_break = stub<void, PortHandle>;
    t.activate = stub<void, PortHandle, bool>;
    t.deactivate = stub<void, PortHandle, bool>;
    t.save_uart = stub_save_uart;
    t.restore_uart = stub_restore_uart;
    t.report_error = report_port_error;
    t.line_status = stub<std::uint8_t, PortHandle>;
    t.modem_status = stub<std::uint8_t, PortHandle>;
    t.set_hardware_flow = stub<void, PortHandle, bool, std::uint16_t, std::uint16_t, std::uint16_t>;
    t.flow_state = stub<std::uint8_t, PortHandle>;
    t.buffer_status = stub_buffer_status;
    t.flush_buffers = stub<void, PortHandle, bool, bool>;
    t.set_config = stub<void, std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t>;
}

// Ports still open at the end are closed, so no vector points into a program
// that has ended.
void port_interface_exit() {
    // The earlier procedure is put back first, so the exit chain goes on from there once the ports
    // are closed.
    pc::dos::exit_proc() = saved_exit;
    for (int i = 1; i <= kOpenPortsSize; ++i) {
        // The list entry itself is passed as the handle, so the close routine sets it to nil. A
        // record in this list must therefore have its close_procedure filled in.
        if (open_ports[i]) open_ports[i]->close_procedure(open_ports[i]);
    }
}

// Refuses, with its error, a write the output buffer cannot take whole,
// unless the port allows partial writes.
bool refused_as_oversize(PortHandle h, std::uint16_t length) {
    // Partial writes skip the room check altogether; the caller then has to cope with a block that
    // is cut short.
    if ((h->options & kOptPartialWrites) || port_output_free(h) >= length) return false;
    port_report_error(h, kReported + kBufferFull);
    return true;
}

// What every block write checks first: status and count cleared, an empty
// block refused.
bool block_write_accepted(PortHandle h, std::uint16_t length, std::uint16_t& written) {
    comm_status = kOk;
    // Cleared before the length test, so a refused block also reports 0 bytes written.
    written = 0;
    if (length != 0) return true;
    port_report_error(h, kReported + kBadArgument);
    return false;
}

}  // namespace

void no_error_hook(void*, std::uint16_t&) {}

bool never_abort() {
    return false;
}

void report_port_error(PortHandle h, std::uint16_t code) {
    // Set before the hook runs, so a hook that reads comm_status sees the new code. With no handle
    // the code is only recorded.
    comm_status = code;
    if (!h) return;
    if (h->error_hook) h->error_hook(h->error_hook_data, code);
    // Applied after the hook, to whatever comm_status holds by then: 12921 becomes 2921.
    if (h->plain_codes) comm_status = static_cast<std::uint16_t>(comm_status % kReported);
}

void port_put_string(PortHandle h, const String& s) {
    comm_status = kOk;
    // An empty string passes this test and leaves comm_status at kOk, unlike an empty block, which
    // is refused as a bad argument.
    if (refused_as_oversize(h, static_cast<std::uint16_t>(s.size()))) return;
    for (std::size_t i = 0; i < s.size(); ++i) {
        port_put_char(h, s[i]);
        // Stops at the first byte that fails. With partial writes allowed, the characters before
        // it are already queued and no count of them is returned.
        if (comm_status != kOk) return;
    }
}

void port_put_block_chars(PortHandle h, const std::uint8_t* block, std::uint16_t length,
                          std::uint16_t& written) {
    if (!block_write_accepted(h, length, written) || refused_as_oversize(h, length)) return;
    for (std::uint16_t i = 0; i < length; ++i) {
        port_put_char(h, block[i]);
        if (comm_status != kOk) return;
        // Counted only after the byte was accepted, so on an error written is exactly the number
        // of bytes taken.
        ++written;
    }
}

void port_put_block(PortHandle h, const std::uint8_t* block, std::uint16_t length,
                    std::uint16_t& written) {
    if (!block_write_accepted(h, length, written)) return;
    // Without block buffering the bytes go one at a time through put_char, which repeats the
    // checks and keeps its own count.
    if (!h->block_buffered) {
        port_put_block_chars(h, block, length, written);
        return;
    }
    if (refused_as_oversize(h, length)) return;
    // The free room is read with interrupts still on. That holds because the transmit interrupt
    // only takes bytes out, so the room can grow but not shrink before the copy. A shortened write
    // leaves comm_status at kOk; the caller compares written with the length.
    length = std::min(length, port_output_free(h));
    {
        pc::InterruptsDisabled guard;
        // The block wraps only when the head is at or past the tail and the end comes too soon. In
        // a 100-byte buffer with the head at 90 and 25 bytes to store, 10 go to the end, 15 to the
        // start, and the head becomes 15. With the head below the tail the free room is one piece.
        std::size_t to_end = static_cast<std::size_t>(h->out_end - h->out_head);
        if (h->out_head >= h->out_tail && to_end < length) {
            std::memcpy(h->out_head, block, to_end);
            std::memcpy(h->out_start, block + to_end, length - to_end);
            h->out_head = h->out_start + (length - to_end);
        } else {
            std::memcpy(h->out_head, block, length);
            h->out_head += length;
        }
        h->out_count = static_cast<std::uint16_t>(h->out_count + length);
        // A copy that ends exactly at the buffer end leaves the head one past it, so it is wrapped
        // here before the next store.
        if (h->out_head == h->out_end) h->out_head = h->out_start;
        // Called with interrupts still off, so head, count and transmitter state change together
        // as the interrupt handler sees them.
        port_start_transmit(h);
    }
    written = length;
}

void port_flush_input(PortHandle h) {
    port_flush_buffers(h, true, false);
}

void port_flush_output(PortHandle h) {
    port_flush_buffers(h, false, true);
}

std::uint16_t port_output_used(PortHandle h) {
    std::uint16_t in_free, out_free, in_used, out_used;
    port_buffer_status(h, in_free, out_free, in_used, out_used);
    return out_used;
}

std::uint16_t port_output_free(PortHandle h) {
    std::uint16_t in_free, out_free, in_used, out_used;
    port_buffer_status(h, in_free, out_free, in_used, out_used);
    return out_free;
}

bool port_wait_expired(PortHandle h, TickTimer& timer) {
    // The time-out is tested first, so it wins when both apply. These codes are set bare, without
    // kReported and without the hook; the caller decides whether to report them.
    if (timer_expired(timer)) {
        comm_status = kTimeOut;
        return true;
    }
    if (h->abort_function()) {
        comm_status = kAborted;
        return true;
    }
    return false;
}

void port_drain_output(PortHandle h, std::uint16_t ticks) {
    comm_status = kOk;
    TickTimer timer;
    timer_start_ticks(timer, ticks);
    // The body is empty because the transmit interrupt lowers out_count. Even with ticks 0 this
    // can wait until the clock moves on, as a timer expires only once the tick count is past its
    // expiry.
    while (comm_status == kOk && h->out_count != 0 && !port_wait_expired(h, timer)) {
    }
    // The remainder accepts a bare or a reported code: 2923 and 12923 both give 2923, which is
    // then reported as 12923.
    std::uint16_t code = static_cast<std::uint16_t>(comm_status % kReported);
    if (code == kTimeOut || code == kAborted)
        port_report_error(h, static_cast<std::uint16_t>(code + kReported));
}

void port_enable_hardware_flow(PortHandle h, std::uint16_t stop, std::uint16_t resume,
                               std::uint16_t flow_options) {
    port_set_hardware_flow(h, true, stop, resume, flow_options);
}

void port_set_dtr(PortHandle h, bool state) {
    // The other line is taken from the record's copy of the modem control register, so that copy
    // has to stay in step with the UART.
    port_set_modem_control(h, state, (h->modem_control & 0x02) != 0);
}

void port_set_rts(PortHandle h, bool state) {
    port_set_modem_control(h, (h->modem_control & 0x01) != 0, state);
}

std::uint8_t port_get_modem_status(PortHandle h, std::uint8_t keep_mask) {
    std::uint8_t value;
    {
        pc::InterruptsDisabled guard;
        h->modem_status = port_modem_status(h);
        value = h->modem_status;
    }
    pc::InterruptsDisabled guard;
    // Bits outside keep_mask are forgotten after being returned once. The driver gathers change
    // bits in this field, so masking them out lets the next call show only newer changes.
    h->modem_status &= keep_mask;
    return value;
}

bool port_carrier_detect(PortHandle h) {
    // Bit 0x80 is the carrier line. The mask 0xFF keeps all remembered bits, so asking for carrier
    // uses up no change bits.
    return (port_get_modem_status(h, 0xFF) & 0x80) != 0;
}

bool port_transmitter_empty(PortHandle h) {
    // Bit 0x40 means that both the holding and the shift register are empty, so the last bit has
    // left the UART.
    return (port_line_status(h) & 0x40) != 0;
}

void port_set_abort_function(PortHandle h, AbortFunction f) {
    // Nil becomes never_abort, because port_wait_expired calls the pointer without testing it.
    h->abort_function = f ? f : never_abort;
}

void port_set_options(PortHandle h, std::uint16_t bits) {
    // Protected bits are dropped from the request: the secondary-controller bit belongs to the
    // driver, which sets it from the IRQ.
    h->options |= static_cast<std::uint16_t>(bits & ~kProtectedOptions);
}

void port_clear_options(PortHandle h, std::uint16_t bits) {
    h->options &= static_cast<std::uint16_t>(~(bits & ~kProtectedOptions));
}

bool port_has_options(PortHandle h, std::uint16_t bits) {
    // True only when all the requested bits are set; a request for no bits is true.
    return (h->options & bits) == bits;
}

void init_port_interface() {
    init_timers();
    install_stubs();
    std::fill(std::begin(open_ports), std::end(open_ports), nullptr);
    comm_status = kOk;
    // Saved before the new procedure goes in. A driver initialised later chains in front of this
    // one, so its exit procedure runs first.
    saved_exit = pc::dos::exit_proc();
    pc::dos::exit_proc() = port_interface_exit;
}

}  // namespace kvl
