#include "pc/machine.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "pc/clock.h"

namespace pc {

namespace {

// A run of this many waiting service points with nothing happening makes the
// machine idle.
constexpr unsigned kIdleRun = 256;
// While busy, host I/O is pumped when this much host time has passed, looked
// at every kPumpCheckInterval service points: a system call per byte sent
// would cost more than the byte.
constexpr unsigned kPumpCheckInterval = 64;
constexpr long long kPumpIntervalUs = 100;

struct IoMapping {
    std::uint16_t first;
    std::uint16_t count;
    IoDevice* device;
};

struct Machine {
    std::unique_ptr<std::uint8_t[]> memory{new std::uint8_t[kMemorySize]()};
    bool interrupt_flag = true;
    std::array<InterruptHandler, 256> vectors{};
    std::array<SoftwareInterrupt, 256> bios{};
    std::vector<IoMapping> io;
    // Every port's device, rebuilt from the mappings: a lookup per I/O access.
    std::unique_ptr<IoDevice* []> io_table { new IoDevice*[0x10000]() };
    std::vector<HostDevice*> devices;
    InterruptController* pic = nullptr;
    ServiceHook hook = nullptr;
    unsigned idle_run = 0;
    unsigned since_pump = 0;
    long long last_pump_us = 0;
    int depth = 0;  // nesting of service points (a handler's own I/O)
};

Machine machine;
Machine& m() {
    return machine;
}

void deliver_interrupts() {
    Machine& mc = m();
    while (mc.interrupt_flag && mc.pic && mc.pic->has_request()) {
        int vector = mc.pic->acknowledge();
        if (vector < 0) break;
        InterruptHandler handler = mc.vectors[static_cast<std::size_t>(vector)];
        mc.interrupt_flag = false;
        ++mc.depth;
        struct Restore {
            ~Restore() {
                --m().depth;
                m().interrupt_flag = true;
            }
        } restore;
        if (handler) handler();
    }
}

bool pump_devices() {
    bool active = false;
    // Devices may attach or detach while pumped; walk a copy.
    std::vector<HostDevice*> devices = m().devices;
    for (HostDevice* d : devices) active |= d->pump();
    return active;
}

}  // namespace

namespace detail {
std::uint8_t* memory_base = machine.memory.get();
}

// ---- Interrupt flag -------------------------------------------------------------

bool interrupts_enabled() {
    return m().interrupt_flag;
}

void set_interrupt_flag(bool enabled) {
    m().interrupt_flag = enabled;
    if (enabled && m().depth == 0) deliver_interrupts();
}

InterruptsDisabled::InterruptsDisabled() : saved_(m().interrupt_flag) {
    m().interrupt_flag = false;
}
InterruptsDisabled::~InterruptsDisabled() {
    set_interrupt_flag(saved_);
}

// ---- Vectors, BIOS, bus -------------------------------------------------------------

InterruptHandler get_vector(std::uint8_t number) {
    return m().vectors[number];
}
void set_vector(std::uint8_t number, InterruptHandler handler) {
    m().vectors[number] = handler;
}
void set_interrupt_controller(InterruptController* controller) {
    m().pic = controller;
}

void set_bios_service(std::uint8_t number, SoftwareInterrupt service) {
    m().bios[number] = service;
}

void interrupt(std::uint8_t number, Registers& regs) {
    service(true);
    if (SoftwareInterrupt s = m().bios[number]) s(regs);
}

namespace {
// Later mappings win, so the table is filled in mapping order.
void rebuild_io_table() {
    Machine& mc = m();
    std::fill(mc.io_table.get(), mc.io_table.get() + 0x10000, nullptr);
    for (const IoMapping& x : mc.io)
        for (std::uint32_t p = x.first; p < std::uint32_t{x.first} + x.count && p <= 0xFFFF; ++p)
            mc.io_table[p] = x.device;
}
}  // namespace

void map_io(std::uint16_t first, std::uint16_t count, IoDevice* device) {
    m().io.push_back({first, count, device});
    rebuild_io_table();
}

void unmap_io(IoDevice* device) {
    auto& io = m().io;
    io.erase(std::remove_if(io.begin(), io.end(),
                            [&](const IoMapping& x) { return x.device == device; }),
             io.end());
    rebuild_io_table();
}

std::uint8_t port_in(std::uint16_t port) {
    service(true);
    IoDevice* device = m().io_table[port];
    return device ? device->io_read(port) : 0xFF;
}

void port_out(std::uint16_t port, std::uint8_t value) {
    service(false);
    if (IoDevice* device = m().io_table[port]) device->io_write(port, value);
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
    m().hook = hook;
}

void note_activity() {
    m().idle_run = 0;
}

namespace {
struct Nested {
    Nested() { ++m().depth; }
    ~Nested() { --m().depth; }
};
}  // namespace

void service(bool waiting) {
    Machine& mc = m();
    if (mc.depth > 0) return;  // inside a handler or a pump: no nesting
    {
        Nested nested;
        if (mc.hook) mc.hook();
        if (++mc.since_pump >= kPumpCheckInterval) {
            mc.since_pump = 0;
            // Virtual time has no host pace: pump by count, as tests expect.
            long long now = clock::mode() == clock::Mode::virtual_
                                ? mc.last_pump_us + kPumpIntervalUs
                                : clock::host_monotonic_us();
            if (now - mc.last_pump_us >= kPumpIntervalUs) {
                mc.last_pump_us = now;
                if (pump_devices()) mc.idle_run = 0;
            }
        }
        if (waiting && ++mc.idle_run >= kIdleRun) {
            mc.idle_run = 0;
            idle();
        }
    }
    deliver_interrupts();
}

void idle() {
    Machine& mc = m();
    std::vector<HostDevice*> devices = mc.devices;
    for (HostDevice* d : devices) d->flush();
    std::int64_t wait_us = clock::us_to_next_tick();
    long long host_wait = clock::host_us_for(wait_us);
    for (HostDevice* d : devices) {
        long long dl = d->next_deadline_us();
        if (dl >= 0 && (host_wait < 0 || dl < host_wait)) host_wait = dl;
    }
    std::vector<pollfd> fds;
    for (HostDevice* d : devices) d->poll_fds(fds);
    if (clock::mode() == clock::Mode::virtual_) {
        // Nothing can arrive from outside in virtual time: skip ahead to the
        // next tick, or sooner when a device is due.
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
    if (pump_devices()) mc.idle_run = 0;
}

void reset() {
    Machine& mc = m();
    std::memset(mc.memory.get(), 0, kMemorySize);
    mc.interrupt_flag = true;
    mc.vectors.fill(nullptr);
    mc.bios.fill(nullptr);
    mc.io.clear();
    rebuild_io_table();
    mc.devices.clear();
    mc.pic = nullptr;
    mc.hook = nullptr;
    mc.idle_run = 0;
    mc.since_pump = 0;
    mc.depth = 0;
}

}  // namespace pc
