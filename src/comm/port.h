// The port interface: the port record, the 26-entry port procedure table,
// the shared status word comm_status, the open-ports table and the
// port-level operations built on the table.
#pragma once

#include <cstdint>

#include "comm/timers.h"
#include "console/short_string.h"
#include "pc/machine.h"

namespace kvl {

// ---- comm_status codes ------------------------------------------------------------

constexpr std::uint16_t kReported = 10000;  // added to codes passed through port_report_error
// Zero under both code styles, so testing against kOk works whether or not kReported was added.
constexpr std::uint16_t kOk = 0;
constexpr std::uint16_t kNoMemory = 8;
// Opening found no free open-ports entry or no free interrupt slot. The slots run out first, so a
// fifth simultaneous port gets this code.
constexpr std::uint16_t kNoPortSlot = 2900;
// When several line errors wait together, get_char reports one of them: overrun before parity,
// parity before framing.
constexpr std::uint16_t kOverrun = 2901;
constexpr std::uint16_t kParityError = 2902;
constexpr std::uint16_t kFramingError = 2903;
// Used in both directions: no room for output, and received bytes that were dropped because the
// input buffer was full.
constexpr std::uint16_t kBufferFull = 2921;
// The UART driver leaves this code bare after reporting it, so a caller can compare with 2922
// whatever plain_codes says.
constexpr std::uint16_t kBufferEmpty = 2922;
constexpr std::uint16_t kTimeOut = 2923;
constexpr std::uint16_t kAborted = 2926;
// Covers buffer sizes outside the limits at open and flow-control levels that do not fit the input
// buffer.
constexpr std::uint16_t kBadSize = 8901;
constexpr std::uint16_t kBadRate = 8903;
constexpr std::uint16_t kBadArgument = 8904;
// What the stubs set, without kReported and without an error hook.
constexpr std::uint16_t kNoDriver = 8905;
constexpr std::uint16_t kNoUart = 8906;

// One word shared by all ports: it tells the outcome of the last call, not the state of one port.
extern std::uint16_t comm_status;

// ---- port options --------------------------------------------------------------------

constexpr std::uint16_t kOptPartialWrites = 0x0004;
// On close the UART registers go back to what they were at open. Without it close only puts the
// vector back and drops the UART's interrupt gate.
constexpr std::uint16_t kOptRestoreUart = 0x0010;
// Close applies this after the restore, so the modem lines end up low even when the saved state
// had them high.
constexpr std::uint16_t kOptDropModemLines = 0x0020;
// Read from the options given to open_configured, where it raises or drops DTR and RTS together.
// Setting it on an open port moves no line.
constexpr std::uint16_t kOptRaiseLines = 0x0040;
// Kept by the driver: set when the IRQ is 8 or higher, and read by the interrupt handler to choose
// which controllers get an end-of-interrupt.
constexpr std::uint16_t kOptSecondaryPic = 0x1000;
// Includes all four unprotected options above, so a port opened without options of its own accepts
// partial writes and restores the UART on close.
constexpr std::uint16_t kDefaultOptions = 0x0077;
constexpr std::uint16_t kProtectedOptions = 0x1000;

// ---- records -------------------------------------------------------------------------------

struct UartState {
    // The registers as they stood before the port was taken over, so the save has to come before
    // the driver changes them.
    std::uint8_t interrupt_enable = 0;
    std::uint8_t modem_control = 0;
    std::uint8_t line_control = 0;
    std::uint8_t divisor_low = 0;
    std::uint8_t divisor_high = 0;
    // Filled only for a 16550A, where its two top bits tell whether the FIFO was on.
    std::uint8_t interrupt_id = 0;
    pc::InterruptHandler old_vector = nullptr;
};

// The handle is a plain pointer to the record, and nil means no open port.
struct PortRecord;
using PortHandle = PortRecord*;
using ClosePort = void (*)(PortHandle& handle);
using ErrorHook = void (*)(void* data, std::uint16_t& code);
using AbortFunction = bool (*)();

// Each direction has a ring buffer: bytes are stored at head and taken at tail, and both wrap from
// end to start. Head equals tail when the ring is empty and also when it is full, so only the
// count tells the two apart. The interrupt handler changes these fields too, so code that updates
// several of them together does it with interrupts disabled.
struct PortRecord {
    std::uint16_t base_address = 0;
    std::uint16_t options = 0;
    // The buffer is also released with this size, so it must not change while the port is open.
    std::uint16_t in_size = 0;
    std::uint16_t in_count = 0;
    std::uint16_t out_size = 0;
    std::uint16_t out_count = 0;
    // Received bytes lost to a full buffer. get_char reports the loss once, however many there
    // were, and sets it back to 0.
    std::uint16_t overflow_count = 0;
    // With this many bytes already waiting, the next one received makes the port hold the sender.
    std::uint16_t flow_stop_level = 0;
    // The sender is let go once fewer bytes than this remain; it is never above the stop level.
    std::uint16_t flow_resume_level = 0;
    std::int32_t baud = 0;
    std::uint8_t* in_start = nullptr;
    std::uint8_t* in_head = nullptr;
    std::uint8_t* in_tail = nullptr;
    // One past the last byte. A pointer that reaches it is wrapped at once, so head and tail never
    // rest here.
    std::uint8_t* in_end = nullptr;
    std::uint8_t* out_start = nullptr;
    std::uint8_t* out_head = nullptr;
    std::uint8_t* out_tail = nullptr;
    std::uint8_t* out_end = nullptr;
    std::uint8_t com_number = 0;
    std::uint8_t vector = 0;
    std::uint8_t irq = 0;
    std::uint8_t ier_value = 0;
    // Place in open_ports, 1 to 36; 0 means none was taken.
    std::uint8_t table_index = 0;
    // Interrupt slot 1 to 4, which chooses the handler entry put into the vector; 0 means none.
    std::uint8_t interrupt_slot = 0;
    // The last modem status read, with change bits gathered until port_get_modem_status clears
    // them.
    std::uint8_t modem_status = 0;
    // Copy of the modem control register. Flow control and the single-line setters work from it,
    // so a write to the register has to update it as well.
    std::uint8_t modem_control = 0;
    // Error bits collect here, because reading the UART's line status clears them there; get_char
    // reports them later.
    std::uint8_t line_status = 0;
    std::uint8_t line_control = 0;
    bool break_received = false;
    // True when no transmit interrupt is expected. Only then does start_transmit have to send the
    // first byte itself.
    bool transmitter_idle = false;
    // When false, put_char goes straight to the UART and fails if its holding register is still
    // full.
    bool char_buffered = false;
    // Follows whether the UART's transmitter-empty interrupt is enabled.
    bool thre_armed = false;
    bool block_buffered = false;
    // True for a UART without a scratch register; the interrupt handler then leaves out its
    // closing toggle of the interrupt enable register.
    bool classic_uart = false;
    std::uint8_t parity = 0;
    std::uint8_t data_bits = 0;
    std::uint8_t stop_bits = 0;
    // Output waits because a watched modem input is away from its go level; the modem status
    // interrupt tries again.
    bool tx_held = false;
    // The go level of each watched line, as a bit pattern compared with the modem status under
    // tx_flow_mask.
    std::uint8_t tx_flow_levels = 0;
    // The modem inputs that can stop output; 0 turns transmit flow control off.
    std::uint8_t tx_flow_mask = 0;
    std::uint8_t rx_flow_levels = 0;
    std::uint8_t rx_flow_mask = 0;
    // The receive lines are away from their go level. They are switched by toggling, so this flag
    // keeps each hold paired with one release.
    bool rx_held = false;
    // Makes report_port_error take kReported off again, so callers see 2921 instead of 12921.
    bool plain_codes = false;
    // Called at program exit without a nil test, so a driver sets it for each record it lists in
    // open_ports.
    ClosePort close_procedure = nullptr;
    ErrorHook error_hook = nullptr;
    void* error_hook_data = nullptr;
    // Called in wait loops without a nil test; port_set_abort_function puts never_abort in place
    // of nil.
    AbortFunction abort_function = nullptr;
    // Taken at open; close and a failed open_configured use it to give the hardware back.
    UartState saved_uart;
};

// ---- the port procedure table ------------------------------------------------------------

struct PortProcedures {
    void (*open_configured)(PortHandle& handle, std::uint8_t com, std::int32_t baud,
                            std::uint8_t parity, std::uint8_t data_bits, std::uint8_t stop_bits,
                            std::uint16_t in_size, std::uint16_t out_size, std::uint16_t options);
    void (*open)(PortHandle& handle, std::uint8_t com, std::uint16_t in_size,
                 std::uint16_t out_size);
    void (*close)(PortHandle& handle);
    void (*set_line)(PortHandle handle, std::int32_t baud, std::uint8_t parity,
                     std::uint8_t data_bits, std::uint8_t stop_bits);
    // With from_uart false the values come from the record alone and the hardware is not touched.
    void (*get_line)(PortHandle handle, std::int32_t& baud, std::uint8_t& parity,
                     std::uint8_t& data_bits, std::uint8_t& stop_bits, bool from_uart);
    void (*set_modem_control)(PortHandle handle, bool dtr, bool rts);
    void (*get_modem_control)(PortHandle handle, bool& dtr, bool& rts);
    void (*get_char)(PortHandle handle, std::uint8_t& byte);
    // The index counts from 1, the next byte to be read, and nothing is removed.
    void (*peek_char)(PortHandle handle, std::uint8_t& byte, std::uint16_t index);
    void (*put_char)(PortHandle handle, std::uint8_t byte);
    void (*start_transmit)(PortHandle handle);
    bool (*char_ready)(PortHandle handle);
    bool (*transmit_ready)(PortHandle handle);
    void (*send_break)(PortHandle handle);
    void (*activate)(PortHandle handle, bool install_vector);
    void (*deactivate)(PortHandle handle, bool restore_vector);
    void (*save_uart)(PortHandle handle, UartState& state);
    void (*restore_uart)(PortHandle handle, const UartState& state);
    void (*report_error)(PortHandle handle, std::uint16_t code);
    std::uint8_t (*line_status)(PortHandle handle);
    std::uint8_t (*modem_status)(PortHandle handle);
    // The levels count bytes waiting in the input buffer, and resume_level may not exceed
    // stop_level.
    void (*set_hardware_flow)(PortHandle handle, bool enable, std::uint16_t stop_level,
                              std::uint16_t resume_level, std::uint16_t flow_options);
    std::uint8_t (*flow_state)(PortHandle handle);
    void (*buffer_status)(PortHandle handle, std::uint16_t& in_free, std::uint16_t& out_free,
                          std::uint16_t& in_used, std::uint16_t& out_used);
    void (*flush_buffers)(PortHandle handle, bool receive, bool transmit);
    // Takes a port number instead of a handle, as it sets what a later open will use. A base, irq
    // or vector of 0 leaves that value as it was.
    void (*set_config)(std::uint8_t com, std::uint16_t base, std::uint8_t irq, std::uint8_t vector);
};
// An entry added here must also be filled by install_stubs and by each driver, or calling it goes
// through a null pointer.
static_assert(sizeof(PortProcedures) == 26 * sizeof(void*), "the table has 26 entries");

extern PortProcedures port_procedures;

constexpr int kOpenPortsSize = 36;
extern PortHandle open_ports[kOpenPortsSize + 1];  // entries 1..36

// Table calls, by their names.
inline void port_open_configured(PortHandle& h, std::uint8_t com, std::int32_t baud,
                                 std::uint8_t parity, std::uint8_t data_bits,
                                 std::uint8_t stop_bits, std::uint16_t in_size,
                                 std::uint16_t out_size, std::uint16_t options) {
    port_procedures.open_configured(h, com, baud, parity, data_bits, stop_bits, in_size, out_size,
                                    options);
}
inline void port_open(PortHandle& h, std::uint8_t com, std::uint16_t in_size,
                      std::uint16_t out_size) {
    port_procedures.open(h, com, in_size, out_size);
}
inline void port_close(PortHandle& h) {
    port_procedures.close(h);
}
inline void port_set_line(PortHandle h, std::int32_t baud, std::uint8_t parity,
                          std::uint8_t data_bits, std::uint8_t stop_bits) {
    port_procedures.set_line(h, baud, parity, data_bits, stop_bits);
}
inline void port_get_line(PortHandle h, std::int32_t& baud, std::uint8_t& parity,
                          std::uint8_t& data_bits, std::uint8_t& stop_bits, bool from_uart) {
    port_procedures.get_line(h, baud, parity, data_bits, stop_bits, from_uart);
}
inline void port_set_modem_control(PortHandle h, bool dtr, bool rts) {
    port_procedures.set_modem_control(h, dtr, rts);
}
inline void port_get_modem_control(PortHandle h, bool& dtr, bool& rts) {
    port_procedures.get_modem_control(h, dtr, rts);
}
inline void port_get_char(PortHandle h, std::uint8_t& byte) {
    port_procedures.get_char(h, byte);
}
inline void port_peek_char(PortHandle h, std::uint8_t& byte, std::uint16_t index) {
    port_procedures.peek_char(h, byte, index);
}
inline void port_put_char(PortHandle h, std::uint8_t byte) {
    port_procedures.put_char(h, byte);
}
inline void port_start_transmit(PortHandle h) {
    port_procedures.start_transmit(h);
}
inline bool port_char_ready(PortHandle h) {
    return port_procedures.char_ready(h);
}
inline bool port_transmit_ready(PortHandle h) {
    return port_procedures.transmit_ready(h);
}
inline void port_send_break(PortHandle h) {
    port_procedures.send_break(h);
}
inline void port_activate(PortHandle h, bool install_vector) {
    port_procedures.activate(h, install_vector);
}
inline void port_deactivate(PortHandle h, bool restore_vector) {
    port_procedures.deactivate(h, restore_vector);
}
inline void port_save_uart(PortHandle h, UartState& s) {
    port_procedures.save_uart(h, s);
}
inline void port_restore_uart(PortHandle h, const UartState& s) {
    port_procedures.restore_uart(h, s);
}
inline void port_report_error(PortHandle h, std::uint16_t code) {
    // Goes through the table like the rest, so a driver may replace the reporting rule for the
    // port-level operations too.
    port_procedures.report_error(h, code);
}
inline std::uint8_t port_line_status(PortHandle h) {
    return port_procedures.line_status(h);
}
inline std::uint8_t port_modem_status(PortHandle h) {
    return port_procedures.modem_status(h);
}
inline void port_set_hardware_flow(PortHandle h, bool enable, std::uint16_t stop,
                                   std::uint16_t resume, std::uint16_t flow_options) {
    port_procedures.set_hardware_flow(h, enable, stop, resume, flow_options);
}
inline std::uint8_t port_flow_state(PortHandle h) {
    return port_procedures.flow_state(h);
}
inline void port_buffer_status(PortHandle h, std::uint16_t& in_free, std::uint16_t& out_free,
                               std::uint16_t& in_used, std::uint16_t& out_used) {
    port_procedures.buffer_status(h, in_free, out_free, in_used, out_used);
}
inline void port_flush_buffers(PortHandle h, bool receive, bool transmit) {
    port_procedures.flush_buffers(h, receive, transmit);
}
inline void port_set_config(std::uint8_t com, std::uint16_t base, std::uint8_t irq,
                            std::uint8_t vector) {
    port_procedures.set_config(com, base, irq, vector);
}

// ---- port-level operations -----------------------------------------------------------------

void port_put_string(PortHandle h, const String& s);
// written is valid on all paths: 0 after a refusal, and possibly less than length when partial
// writes are allowed.
void port_put_block(PortHandle h, const std::uint8_t* block, std::uint16_t length,
                    std::uint16_t& written);
void port_put_block_chars(PortHandle h, const std::uint8_t* block, std::uint16_t length,
                          std::uint16_t& written);
void port_flush_input(PortHandle h);
void port_flush_output(PortHandle h);
std::uint16_t port_output_used(PortHandle h);
std::uint16_t port_output_free(PortHandle h);
void port_drain_output(PortHandle h, std::uint16_t ticks);
// For use inside wait loops; true means stop waiting, with the reason in comm_status.
bool port_wait_expired(PortHandle h, TickTimer& timer);
void port_enable_hardware_flow(PortHandle h, std::uint16_t stop, std::uint16_t resume,
                               std::uint16_t flow_options);
void port_set_dtr(PortHandle h, bool state);
void port_set_rts(PortHandle h, bool state);
std::uint8_t port_get_modem_status(PortHandle h, std::uint8_t keep_mask);
bool port_carrier_detect(PortHandle h);
bool port_transmitter_empty(PortHandle h);
void port_set_abort_function(PortHandle h, AbortFunction f);
void port_set_options(PortHandle h, std::uint16_t bits);
void port_clear_options(PortHandle h, std::uint16_t bits);
// True only when all of the bits are set, not just one of them.
bool port_has_options(PortHandle h, std::uint16_t bits);

// The do-nothing error hook and the abort function that never aborts: what a
// new port gets.
void no_error_hook(void* data, std::uint16_t& code);
bool never_abort();
// The one rule for reporting a code; every driver installs it in the table.
void report_port_error(PortHandle h, std::uint16_t code);

// Initialisation: timers and checksums, stubs in the table, empty open-ports
// table, exit procedure chained.
void init_port_interface();

}  // namespace kvl
