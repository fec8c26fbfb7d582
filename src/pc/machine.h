// The emulated PC's core: interrupt flag, interrupt vectors, the I/O port bus,
// BIOS software interrupts, conventional memory and the service points at
// which devices meet their host backends.
//
// One thread. The door calls into the machine; every such call is a service
// point. At a service point the machine settles the devices that asked for it
// (a byte a transmitter kept back), pumps its devices' host I/O (without
// blocking), then delivers a pending hardware interrupt if the interrupt flag
// is set, with the flag cleared while the handler runs. A run of idle service
// points puts the machine to sleep in poll(2) until a host descriptor is ready
// or the next clock tick is due; a program that releases its time slice with
// a deadline (doze) lets it sleep until then instead.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct pollfd;  // <poll.h>, for the host side only

namespace pc {

// ---- Conventional memory ---------------------------------------------------

constexpr std::uint32_t kMemorySize = 0x100000;  // 1 MiB real-mode address space

namespace detail {
extern std::uint8_t* memory_base;  // reached on every video cell: kept a plain pointer
}

inline std::uint8_t* memory() {
    return detail::memory_base;
}  // the whole address space, linear
constexpr std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
    return (std::uint32_t{segment} << 4) + offset;
}
inline std::uint8_t peek8(std::uint16_t segment, std::uint16_t offset) {
    return detail::memory_base[linear(segment, offset) % kMemorySize];
}
inline std::uint16_t peek16(std::uint16_t segment, std::uint16_t offset) {
    return static_cast<std::uint16_t>(
        peek8(segment, offset) | (peek8(segment, static_cast<std::uint16_t>(offset + 1)) << 8));
}
inline void poke8(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
    detail::memory_base[linear(segment, offset) % kMemorySize] = value;
}
inline void poke16(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
    poke8(segment, offset, static_cast<std::uint8_t>(value & 0xFF));
    poke8(segment, static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(value >> 8));
}

// BIOS data area and ROM locations the door and devices share.
namespace bda {
constexpr std::uint16_t kSegment = 0x0040;
constexpr std::uint16_t kShiftFlags = 0x0017;  // bit 0 right Shift, bit 1 left Shift
constexpr std::uint16_t kVideoMode = 0x0049;
constexpr std::uint16_t kVideoColumns = 0x004A;
constexpr std::uint16_t kVideoPageSize = 0x004C;
constexpr std::uint16_t kCursorPos = 0x0050;    // page 0: low byte column, high byte row (0-based)
constexpr std::uint16_t kCursorShape = 0x0060;  // low byte end line, high byte start line
constexpr std::uint16_t kCrtcBase = 0x0063;
constexpr std::uint16_t kTickCount = 0x006C;  // 32-bit BIOS tick count
constexpr std::uint16_t kMidnightFlag = 0x0070;
constexpr std::uint16_t kVideoRows = 0x0084;  // rows minus one
constexpr std::uint16_t kCharHeight = 0x0085;
}  // namespace bda

constexpr std::uint16_t kRomSegment = 0xF000;
constexpr std::uint16_t kModelByteOffset = 0xFFFE;

// ---- Interrupt flag ----------------------------------------------------------

inline bool interrupts_enabled();
// Sets the flag; setting it with a request pending delivers that request at once,
// as STI would at the next instruction.
inline void set_interrupt_flag(bool enabled);

// Saves the interrupt flag, clears it, and restores the saved value at scope end.
class InterruptsDisabled {
  public:
    inline InterruptsDisabled();
    ~InterruptsDisabled() { set_interrupt_flag(saved_); }
    InterruptsDisabled(const InterruptsDisabled&) = delete;
    InterruptsDisabled& operator=(const InterruptsDisabled&) = delete;

  private:
    bool saved_;
};

// ---- Interrupt vector table ------------------------------------------------

using InterruptHandler = void (*)();
InterruptHandler get_vector(std::uint8_t number);
void set_vector(std::uint8_t number, InterruptHandler handler);

// The interrupt controller (the 8259 pair) answers the CPU's interrupt
// acknowledge: the vector of the highest-priority unmasked request not yet in
// service, or -1. Taking it marks the request in service. A plain function:
// it is asked once per interrupt.
using InterruptController = int (*)();
// Inside a handler or a pump the CPU takes no interrupt, so the controller
// may leave the devices' lines that moved there until something can see the
// outcome; `settle_inputs` catches up with them and is called when the CPU
// leaves the last handler or pump after note_inputs_moved().
using InputSettler = void (*)();
void set_interrupt_controller(InterruptController acknowledge, InputSettler settle_inputs);
// The controller's INTR output: it has an unmasked request to deliver. The
// controller calls this whenever the output may have changed.
inline void set_interrupt_request(bool pending);
// The output with every line that moved taken in.
inline bool interrupt_requested();
// A device line moved inside a handler or pump and waits to be taken in.
inline void note_inputs_moved();

// ---- BIOS software interrupts --------------------------------------------------

struct Registers {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, es = 0, ds = 0;
    bool carry = false;
    bool zero = false;

    std::uint8_t ah() const { return ax >> 8; }
    std::uint8_t al() const { return ax & 0xFF; }
    std::uint8_t bh() const { return bx >> 8; }
    std::uint8_t bl() const { return bx & 0xFF; }
    std::uint8_t ch() const { return cx >> 8; }
    std::uint8_t cl() const { return cx & 0xFF; }
    std::uint8_t dh() const { return dx >> 8; }
    std::uint8_t dl() const { return dx & 0xFF; }
    void set_ah(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0x00FF) | (v << 8)); }
    void set_al(std::uint8_t v) { ax = static_cast<std::uint16_t>((ax & 0xFF00) | v); }
    void set_bh(std::uint8_t v) { bx = static_cast<std::uint16_t>((bx & 0x00FF) | (v << 8)); }
    void set_bl(std::uint8_t v) { bx = static_cast<std::uint16_t>((bx & 0xFF00) | v); }
    void set_ch(std::uint8_t v) { cx = static_cast<std::uint16_t>((cx & 0x00FF) | (v << 8)); }
    void set_cl(std::uint8_t v) { cx = static_cast<std::uint16_t>((cx & 0xFF00) | v); }
    void set_dh(std::uint8_t v) { dx = static_cast<std::uint16_t>((dx & 0x00FF) | (v << 8)); }
    void set_dl(std::uint8_t v) { dx = static_cast<std::uint16_t>((dx & 0xFF00) | v); }
};

using SoftwareInterrupt = void (*)(Registers&);
// Installs the BIOS service behind INT number; an unset one leaves the
// registers as they were, as an IRET-only stub would.
void set_bios_service(std::uint8_t number, SoftwareInterrupt service);
// INT number with the given registers: a service point.
void interrupt(std::uint8_t number, Registers& regs);

// ---- I/O port bus ------------------------------------------------------------

class IoDevice {
  public:
    virtual ~IoDevice() = default;
    virtual std::uint8_t io_read(std::uint16_t port) = 0;
    virtual void io_write(std::uint16_t port, std::uint8_t value) = 0;
};
// A register's own handlers, for a device whose registers are reached on
// every byte: the bus calls them directly instead of io_read/io_write.
using PortReader = std::uint8_t (*)(IoDevice& device, std::uint16_t port);
using PortWriter = void (*)(IoDevice& device, std::uint16_t port, std::uint8_t value);
struct PortHandlers {
    PortReader read;
    PortWriter write;
};
// Maps count ports from first to the device; later mappings win. With
// handlers, handlers[i] serves port first + i.
void map_io(std::uint16_t first, std::uint16_t count, IoDevice* device,
            const PortHandlers* handlers = nullptr);
void unmap_io(IoDevice* device);
// An address with no device reads 0xFF and ignores writes. Both are service
// points, except inside a handler, where the machine has nothing to do.
inline std::uint8_t port_in(std::uint16_t port);
inline void port_out(std::uint16_t port, std::uint8_t value);

// ---- Devices and service points ---------------------------------------------

// A device with a host side. The machine pumps it at service points and asks
// it for descriptors to wait on when idle.
class HostDevice {
  public:
    virtual ~HostDevice() = default;
    // Moves what it can between the device and its host backend without
    // blocking. Returns true if anything happened the door may be waiting for.
    virtual bool pump() { return false; }
    // Descriptors to wait on while idle.
    virtual void poll_fds(std::vector<pollfd>& /*fds*/) {}
    // Called before the machine sleeps and before the program ends.
    virtual void flush() {}
    // Microseconds of host time until the device needs pumping again, or -1.
    virtual long long next_deadline_us() { return -1; }
    // Catches up with the program without host I/O, after the device asked
    // for it with request_settle().
    virtual void settle() {}
};
void attach(HostDevice* device);
void detach(HostDevice* device);

// A service point. `waiting` marks a poll the door makes while it waits for
// something (a key check, a status register read, a time-slice release); a
// long run of them without activity lets the machine sleep.
inline void service(bool waiting = true);
// Something happened the door was waiting for: the idle run starts again.
inline void note_activity();
// A device left something for later that the program must not wait on for
// long (a byte in a transmitter): the next service point outside a handler
// settles every device before it does anything else.
inline void request_settle();
// The CPU is in an interrupt handler (or a pump): its service points do nothing.
inline bool in_handler();
// The CPU takes a pending interrupt now, as between two instructions; inside
// a handler, or with the interrupt flag clear, nothing happens. A device
// whose state moved on with time inside a register access (a paced character
// done) calls it before the access is answered.
inline void take_interrupts_due();

// Runs one idle step at once: flush devices, then sleep until a descriptor is
// ready or the next tick (host clock) or advance time to the next tick
// (virtual clock).
void idle();
// The program has nothing to look at for the next `ticks` BIOS ticks unless
// a device has something for it: the same step, sleeping up to then instead
// of to the next tick. Zero ticks is a plain service point.
void doze(std::uint32_t ticks);

// ---- Machine life ------------------------------------------------------------

// Clears memory, vectors, the bus, the device list and the interrupt flag (set).
// Devices built afterwards attach themselves again.
void reset();

// Called by the machine at every host pump, which request_service_hook()
// brings forward to one of the next service points, and at every time-slice
// release; used to turn host signals into an orderly end at a safe place.
using ServiceHook = void (*)();
void set_service_hook(ServiceHook hook);
// Something the hook looks at has happened (a host signal, the console gone).
// Safe in a signal handler.
inline void request_service_hook();

// ---- What every register access and interrupt flag change looks at ----------------

namespace detail {
// A run of this many waiting service points with nothing happening makes the
// machine idle. A wait that spins longer only reads the clock: a file
// transfer waiting for room spent a third of its time so.
constexpr unsigned kIdleRun = 64;
// While busy, host I/O is looked at every this many service points: a system
// call per byte sent would cost more than the byte.
constexpr unsigned kPumpCheckInterval = 64;
// A port reaches its device through the byte offset of its entry in a small
// table of entries, 0 being the device that reads 0xFF. The offset table is
// zero where nothing was ever mapped, so it costs nothing until used, and an
// access is two loads and a call.
struct alignas(32) PortEntry {
    IoDevice* device;
    PortHandlers handlers;
};
constexpr std::size_t kPortEntries = 1024;
static_assert(kPortEntries * sizeof(PortEntry) <= 0x10000, "offsets fit 16 bits");
extern std::array<std::uint16_t, 0x10000> port_index;
extern std::array<PortEntry, kPortEntries> port_entries;
struct Cpu {
    bool interrupt_flag = true;
    bool interrupt_request = false;  // the interrupt controller's output
    int depth = 0;                   // nesting of service points (a handler's own I/O)
    ServiceHook hook = nullptr;
    unsigned idle_run = 0;
    // Service points to the next host pump and hook; a signal handler sets
    // it to 1 to have them soon (a decrement racing with it makes that up
    // to kPumpCheckInterval service points later).
    std::atomic<unsigned> pump_countdown{kPumpCheckInterval};
    bool settle_wanted = false;
    bool inputs_moved = false;  // the controller has device lines to take in
};
extern Cpu cpu;
void deliver_interrupts();
// Has the controller take in the lines that moved, if any did.
void settle_inputs();
// The CPU leaves a handler or pump; leaving the last, it lets the
// controller see what the lines did meanwhile.
inline void leave_nested() {
    if (--cpu.depth == 0 && cpu.inputs_moved) [[unlikely]]
        settle_inputs();
}
// The service point's rarer work: the hook, a host pump, an idle step.
void service_slow(bool waiting);
inline const PortEntry& entry_at(std::uint16_t port) {
    return *reinterpret_cast<const PortEntry*>(reinterpret_cast<const char*>(port_entries.data()) +
                                               port_index[port]);
}
}  // namespace detail

inline bool interrupts_enabled() {
    return detail::cpu.interrupt_flag;
}
inline void set_interrupt_flag(bool enabled) {
    detail::cpu.interrupt_flag = enabled;
    take_interrupts_due();
}
inline InterruptsDisabled::InterruptsDisabled() : saved_(detail::cpu.interrupt_flag) {
    detail::cpu.interrupt_flag = false;
}
inline void set_interrupt_request(bool pending) {
    detail::cpu.interrupt_request = pending;
}
inline bool interrupt_requested() {
    if (detail::cpu.inputs_moved) detail::settle_inputs();
    return detail::cpu.interrupt_request;
}
inline void note_inputs_moved() {
    detail::cpu.inputs_moved = true;
}
// Most service points only count; the call is made when there is more to do.
inline void service(bool waiting) {
    detail::Cpu& c = detail::cpu;
    if (c.depth > 0) return;  // inside a handler or a pump: no nesting
    unsigned left = c.pump_countdown.load(std::memory_order_relaxed);
    if (left <= 1 || (waiting && c.idle_run + 1 >= detail::kIdleRun)) {
        detail::service_slow(waiting);
        return;
    }
    c.pump_countdown.store(left - 1, std::memory_order_relaxed);
    if (waiting) ++c.idle_run;
    // take_interrupts_due() without its depth test, made above: nine
    // instructions a byte less.
    if (c.interrupt_flag && c.interrupt_request) detail::deliver_interrupts();
}
inline void request_service_hook() {
    detail::cpu.pump_countdown.store(1, std::memory_order_relaxed);
}
inline void note_activity() {
    detail::cpu.idle_run = 0;
}
inline void request_settle() {
    detail::cpu.settle_wanted = true;
    detail::cpu.pump_countdown.store(1, std::memory_order_relaxed);
}
inline bool in_handler() {
    return detail::cpu.depth > 0;
}
inline void take_interrupts_due() {
    const detail::Cpu& c = detail::cpu;
    // Most often nothing is asked for: that is looked at first.
    if (c.interrupt_request && c.depth == 0 && c.interrupt_flag) detail::deliver_interrupts();
}
inline std::uint8_t port_in(std::uint16_t port) {
    service(true);
    const detail::PortEntry& e = detail::entry_at(port);
    return e.handlers.read(*e.device, port);
}
inline void port_out(std::uint16_t port, std::uint8_t value) {
    service(false);
    const detail::PortEntry& e = detail::entry_at(port);
    e.handlers.write(*e.device, port, value);
}

}  // namespace pc
