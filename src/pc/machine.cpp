#include "pc/machine.h"

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "pc/clock.h"

namespace pc {

namespace {

using detail::kIdleRun;
using detail::kPumpCheckInterval;
// While busy, host I/O is pumped when this much host time has passed.
constexpr long long kPumpIntervalUs = 100;
// The longest a released time slice sleeps: host signals are seen at service
// points, and one that comes just before the sleep must not wait for minutes.
constexpr std::int64_t kLongestDozeUs = 1'000'000;
constexpr unsigned long kTimerSlackNs = 1000;

struct IoMapping {
    std::uint16_t first;
    std::uint16_t count;
    IoDevice* device;
    const PortHandlers* handlers;
};

std::uint8_t read_through_device(IoDevice& device, std::uint16_t port) {
    return device.io_read(port);
}
void write_through_device(IoDevice& device, std::uint16_t port, std::uint8_t value) {
    device.io_write(port, value);
}
constexpr PortHandlers kThroughDevice{read_through_device, write_through_device};

// What an address with no device answers.
struct NoDevice final : IoDevice {
    std::uint8_t io_read(std::uint16_t) override { return 0xFF; }
    void io_write(std::uint16_t, std::uint8_t) override {}
};
NoDevice no_device;

constexpr detail::PortEntry kNoDevice{&no_device, kThroughDevice};

// Conventional memory comes zeroed from the host, untouched until used.
struct MemoryRelease {
    void operator()(std::uint8_t* p) const { std::free(p); }
};
using Memory = std::unique_ptr<std::uint8_t, MemoryRelease>;
Memory fresh_memory() {
    auto* p = static_cast<std::uint8_t*>(std::calloc(kMemorySize, 1));
    if (!p) throw std::bad_alloc();
    return Memory(p);
}

struct Machine {
    Memory memory = fresh_memory();
    std::array<InterruptHandler, 256> vectors{};
    std::array<SoftwareInterrupt, 256> bios{};
    std::vector<IoMapping> io;
    std::uint16_t next_entry = 1;  // the next free entry of detail::port_entries
    std::vector<HostDevice*> devices;
    InterruptController pic = nullptr;
    InputSettler settle_inputs = nullptr;
    long long last_pump_us = 0;
};

}  // namespace

namespace detail {
Cpu cpu;
std::array<std::uint16_t, 0x10000> port_index{};
std::array<PortEntry, kPortEntries> port_entries{kNoDevice};
}  // namespace detail

namespace {

Machine machine;
Machine& m() {
    return machine;
}

}  // namespace

// Every caller has seen the flag set and a request pending. A handler runs
// with the flag clear and nothing nested; the flag is set again after it. An
// unset vector is an IRET-only stub.
void detail::deliver_interrupts() {
    Machine& mc = m();
    if (!mc.pic) return;
    do {
        int vector = mc.pic();
        if (vector < 0) return;
        InterruptHandler handler = mc.vectors[static_cast<std::size_t>(vector)];
        if (!handler) continue;
        detail::cpu.interrupt_flag = false;
        ++detail::cpu.depth;
        struct Restore {
            ~Restore() {
                detail::leave_nested();
                detail::cpu.interrupt_flag = true;
            }
        } restore;
        handler();
    } while (detail::cpu.interrupt_request);
}

namespace {

bool pump_devices() {
    bool active = false;
    // Devices may attach or detach while pumped; walk a copy.
    std::vector<HostDevice*> devices = m().devices;
    for (HostDevice* d : devices) active |= d->pump();
    return active;
}

}  // namespace

// After `machine`, whose memory it points into.
std::uint8_t* detail::memory_base = machine.memory.get();

// ---- Vectors, BIOS, bus -------------------------------------------------------------

InterruptHandler get_vector(std::uint8_t number) {
    return m().vectors[number];
}
void set_vector(std::uint8_t number, InterruptHandler handler) {
    m().vectors[number] = handler;
}
void set_interrupt_controller(InterruptController acknowledge, InputSettler settle_inputs) {
    m().pic = acknowledge;
    m().settle_inputs = settle_inputs;
}

void detail::settle_inputs() {
    cpu.inputs_moved = false;
    if (InputSettler s = m().settle_inputs) s();
}

void set_bios_service(std::uint8_t number, SoftwareInterrupt service) {
    m().bios[number] = service;
}

void interrupt(std::uint8_t number, Registers& regs) {
    service(true);
    if (SoftwareInterrupt s = m().bios[number]) s(regs);
}

namespace {
detail::PortEntry entry_of(const IoMapping& x, std::uint32_t port) {
    return {x.device, x.handlers ? x.handlers[port - x.first] : kThroughDevice};
}

std::uint16_t offset_of(std::uint16_t entry) {
    return static_cast<std::uint16_t>(entry * sizeof(detail::PortEntry));
}

std::uint32_t end_of(const IoMapping& x) {
    return std::min<std::uint32_t>(std::uint32_t{x.first} + x.count, 0x10000);
}

std::size_t ports_of(const IoMapping& x) {
    return end_of(x) - x.first;
}

// Its ports read as no device again.
void clear_ports(const IoMapping& x) {
    std::fill_n(detail::port_index.begin() + x.first, ports_of(x), 0);
}

// Points port at a new entry; false when the table is full.
bool set_port(std::uint32_t port, const detail::PortEntry& entry) {
    Machine& mc = m();
    if (mc.next_entry == detail::kPortEntries) return false;
    detail::port_index[port] = offset_of(mc.next_entry);
    detail::port_entries[mc.next_entry++] = entry;
    return true;
}

// Every mapped port gets a fresh entry, later mappings winning: what the
// entries table comes to when mappings come and go until it is full. There
// is room: map_io() keeps the ports mapped below the table's size.
void renumber_ports() {
    Machine& mc = m();
    mc.next_entry = 1;
    for (const IoMapping& x : mc.io)
        for (std::uint32_t p = x.first; p < end_of(x); ++p) set_port(p, entry_of(x, p));
}

// The ports of [first, end) from the mappings left; later mappings win.
void fill_ports(std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t p = first; p < end; ++p) {
        for (auto x = m().io.rbegin(); x != m().io.rend(); ++x) {
            if (p < x->first || p >= end_of(*x)) continue;
            if (!set_port(p, entry_of(*x, p))) return renumber_ports();
            break;
        }
    }
}
}  // namespace

void map_io(std::uint16_t first, std::uint16_t count, IoDevice* device,
            const PortHandlers* handlers) {
    // Every port mapped must have an entry of its own when they are renumbered.
    std::size_t mapped = ports_of({first, count, device, handlers});
    for (const IoMapping& y : m().io) mapped += ports_of(y);
    if (mapped >= detail::kPortEntries) throw std::length_error("too many I/O ports mapped");
    m().io.push_back({first, count, device, handlers});
    const IoMapping& x = m().io.back();
    for (std::uint32_t p = first; p < end_of(x); ++p)
        if (!set_port(p, entry_of(x, p))) return renumber_ports();
}

void unmap_io(IoDevice* device) {
    auto& io = m().io;
    std::vector<IoMapping> gone;
    for (const IoMapping& x : io)
        if (x.device == device) gone.push_back(x);
    io.erase(std::remove_if(io.begin(), io.end(),
                            [&](const IoMapping& x) { return x.device == device; }),
             io.end());
    // All of them first: a renumbering on the way must leave none pointing
    // at an entry it gave away.
    for (const IoMapping& x : gone) clear_ports(x);
    for (const IoMapping& x : gone) fill_ports(x.first, end_of(x));
}

// ---- Service points ---------------------------------------------------------------------

void attach(HostDevice* device) {
    auto& d = m().devices;
    if (std::find(d.begin(), d.end(), device) == d.end()) d.push_back(device);
}

void detach(HostDevice* device) {
    auto& d = m().devices;
    d.erase(std::remove(d.begin(), d.end(), device), d.end());
}

void set_service_hook(ServiceHook hook) {
    detail::cpu.hook = hook;
}

namespace {
struct Nested {
    Nested() { ++detail::cpu.depth; }
    ~Nested() { detail::leave_nested(); }
};
}  // namespace

namespace {
void pump_if_due() {
    Machine& mc = m();
    // Virtual time has no host pace: pump by count, as tests expect.
    long long now = clock::mode() == clock::Mode::virtual_ ? mc.last_pump_us + kPumpIntervalUs
                                                           : clock::host_monotonic_us();
    if (now - mc.last_pump_us >= kPumpIntervalUs) {
        mc.last_pump_us = now;
        if (pump_devices()) detail::cpu.idle_run = 0;
    }
}

void sleep_up_to(std::int64_t wait_us);
}  // namespace

void detail::service_slow(bool waiting) {
    detail::Cpu& c = detail::cpu;
    if (c.settle_wanted) {
        c.settle_wanted = false;
        {
            Nested nested;
            for (HostDevice* d : m().devices) d->settle();  // none attaches or detaches here
        }
        // What that raised is served before the pump, which then has its output.
        take_interrupts_due();
    }
    unsigned left = c.pump_countdown.load(std::memory_order_relaxed);
    if (left <= 1) {
        c.pump_countdown.store(kPumpCheckInterval, std::memory_order_relaxed);
        Nested nested;
        if (c.hook) c.hook();
        pump_if_due();
    } else {
        c.pump_countdown.store(left - 1, std::memory_order_relaxed);
    }
    if (waiting && ++c.idle_run >= kIdleRun) {
        Nested nested;
        c.idle_run = 0;
        idle();
    }
    take_interrupts_due();
}

void idle() {
    sleep_up_to(clock::us_to_next_tick());
}

void doze(std::uint32_t ticks) {
    if (ticks == 0 || detail::cpu.depth > 0) return;
    {
        Nested nested;
        // What came since the last pump is seen first, and a signal that came
        // since the last service point is taken before the sleep; one that
        // comes in between waits at most kLongestDozeUs. A device that now
        // asks for an interrupt (a paced transmitter ready for its next byte)
        // has work for the program at once.
        if (detail::cpu.hook) detail::cpu.hook();
        bool active = pump_devices();
        bool deliverable = detail::cpu.interrupt_flag && interrupt_requested();
        if (!active && !deliverable)
            sleep_up_to(std::min(clock::us_to_ticks_passed(ticks), kLongestDozeUs));
    }
    detail::cpu.idle_run = 0;
    take_interrupts_due();
}

namespace {
void sleep_up_to(std::int64_t wait_us) {
    Machine& mc = m();
    std::vector<HostDevice*> devices = mc.devices;
    for (HostDevice* d : devices) d->flush();
    long long host_wait = clock::host_us_for(wait_us);
    for (HostDevice* d : devices) {
        long long dl = d->next_deadline_us();
        if (dl >= 0 && (host_wait < 0 || dl < host_wait)) host_wait = dl;
    }
    std::vector<pollfd> fds;
    for (HostDevice* d : devices) d->poll_fds(fds);
    if (clock::mode() == clock::Mode::virtual_) {
        // Nothing can arrive from outside in virtual time: skip ahead to the
        // end of the wait, or sooner when a device is due.
        if (!fds.empty()) ::poll(fds.data(), fds.size(), 0);
        std::int64_t step = wait_us;
        if (host_wait >= 0 && host_wait < step) step = host_wait;
        clock::advance_us(std::max<std::int64_t>(step, 1));
    } else {
        std::int64_t us = host_wait < 0 ? 1'000'000 : host_wait;
        timespec timeout{static_cast<time_t>(us / 1'000'000),
                         static_cast<long>(us % 1'000'000) * 1000};
        ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    }
    if (pump_devices()) detail::cpu.idle_run = 0;
}
}  // namespace

void reset() {
    Machine& mc = m();
    // Sleeps end when they are due, not up to the default 50 us later: a
    // paced line's next character is that close.
    ::prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
    // A fresh zeroed block costs nothing until touched; clearing the old one
    // would touch all of it.
    mc.memory = fresh_memory();
    detail::memory_base = mc.memory.get();
    detail::cpu.interrupt_flag = true;
    detail::cpu.interrupt_request = false;
    mc.vectors.fill(nullptr);
    mc.bios.fill(nullptr);
    for (const IoMapping& x : mc.io) clear_ports(x);
    mc.io.clear();
    mc.next_entry = 1;
    mc.devices.clear();
    mc.pic = nullptr;
    mc.settle_inputs = nullptr;
    detail::cpu.inputs_moved = false;
    detail::cpu.hook = nullptr;
    detail::cpu.idle_run = 0;
    detail::cpu.pump_countdown.store(kPumpCheckInterval, std::memory_order_relaxed);
    detail::cpu.depth = 0;
    detail::cpu.settle_wanted = false;
}

}  // namespace pc
