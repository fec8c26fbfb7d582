#include "pc/pic.h"

#include <array>
#include <bit>

#include "pc/machine.h"

namespace pc::pic {

namespace {

// For each in-service register, the levels that may still interrupt: those
// above the highest in service, IRQ 0 being the lowest bit.
constexpr std::array<std::uint8_t, 256> kLevelsAbove = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned isr = 0; isr < 256; ++isr)
        t[isr] = static_cast<std::uint8_t>(isr ? (isr & (0u - isr)) - 1 : 0xFF);
    return t;
}();

struct Controller {
    std::uint8_t imr = 0xFF;
    std::uint8_t irr = 0;
    std::uint8_t isr = 0;
    std::uint8_t base = 0;
    std::uint8_t init_step = 0;  // 0 ready; 2, 3, 4: expecting ICW2..ICW4
    bool needs_icw4 = false;
    bool read_isr = false;  // OCW3 chose ISR for command-port reads

    void write_command(std::uint8_t value) {
        if (value & 0x10) {  // ICW1
            needs_icw4 = value & 0x01;
            init_step = 2;
            imr = 0;
            isr = 0;
            irr = 0;
            read_isr = false;
            return;
        }
        if (value & 0x08) {  // OCW3
            if (value & 0x02) read_isr = value & 0x01;
            return;
        }
        // OCW2: 0x20 non-specific EOI, 0x60 | n specific EOI.
        std::uint8_t kind = value & 0xE0;
        if (kind == 0x20) {
            isr = static_cast<std::uint8_t>(isr & (isr - 1));  // the highest level in service
        } else if (kind == 0x60) {
            isr = static_cast<std::uint8_t>(isr & ~(1u << (value & 7)));
        }
    }

    void write_data(std::uint8_t value) {
        switch (init_step) {
            case 2:
                base = value & 0xF8;
                init_step = 3;
                return;
            case 3:
                init_step = needs_icw4 ? 4 : 0;
                return;
            case 4:
                init_step = 0;
                return;
            default:
                imr = value;
        }
    }

    std::uint8_t read_command() const { return read_isr ? isr : irr; }

    // Whether an unmasked request stands above everything in service.
    bool passes(std::uint8_t requests) const { return (requests & ~imr & kLevelsAbove[isr]) != 0; }

    // Highest-priority unmasked request above everything in service, or -1:
    // IRQ 0 is the lowest bit and the highest priority.
    int best(std::uint8_t requests) const {
        unsigned open = static_cast<std::uint8_t>(requests & ~imr);
        if (open == 0) return -1;
        int level = std::countr_zero(open);
        return level < std::countr_zero(unsigned{isr}) ? level : -1;
    }
};

// The same choice bit by bit, for checking the one above.
int best_by_scan(const Controller& c, std::uint8_t requests) {
    std::uint8_t open = static_cast<std::uint8_t>(requests & ~c.imr);
    for (int i = 0; i < 8; ++i) {
        if (c.isr & (1u << i)) return -1;
        if (open & (1u << i)) return i;
    }
    return -1;
}

struct Pair final : InterruptController, IoDevice {
    Controller primary, secondary;
    std::array<int, kIrqCount> holders{};  // devices holding each line high

    Controller& of(int irq) { return irq < 8 ? primary : secondary; }

    // The secondary's output is the primary's IRQ 2 input.
    std::uint8_t primary_requests() const {
        std::uint8_t r = primary.irr;
        if (secondary.irr && secondary.passes(secondary.irr)) r |= 1u << kCascadeIrq;
        return r;
    }

    // The INTR output, told to the machine whenever a register that decides it changes.
    void update() { set_interrupt_request(primary.passes(primary_requests())); }

    // What was taken was the best request, now in service: nothing else can
    // pass until an EOI, so the output drops.
    int acknowledge() override {
        int vector = take();
        set_interrupt_request(false);
        return vector;
    }

    int take() {
        int p = primary.best(primary_requests());
        if (p < 0) return -1;
        primary.isr = static_cast<std::uint8_t>(primary.isr | (1u << p));
        if (p == kCascadeIrq && !(primary.irr & (1u << kCascadeIrq))) {
            int s = secondary.best(secondary.irr);
            secondary.irr = static_cast<std::uint8_t>(secondary.irr & ~(1u << s));
            secondary.isr = static_cast<std::uint8_t>(secondary.isr | (1u << s));
            return secondary.base + s;
        }
        primary.irr = static_cast<std::uint8_t>(primary.irr & ~(1u << p));
        return primary.base + p;
    }

    std::uint8_t io_read(std::uint16_t port) override {
        switch (port) {
            case kPrimaryCommand:
                return primary.read_command();
            case kPrimaryData:
                return primary.imr;
            case kSecondaryCommand:
                return secondary.read_command();
            case kSecondaryData:
                return secondary.imr;
        }
        return 0xFF;
    }

    void io_write(std::uint16_t port, std::uint8_t value) override {
        switch (port) {
            case kPrimaryCommand:
                primary.write_command(value);
                break;
            case kPrimaryData:
                primary.write_data(value);
                break;
            case kSecondaryCommand:
                secondary.write_command(value);
                break;
            case kSecondaryData:
                secondary.write_data(value);
                break;
        }
        update();
    }

    // The bus reaches each register directly.
    template <std::uint16_t Port>
    static std::uint8_t read_at(IoDevice& device, std::uint16_t) {
        return static_cast<Pair&>(device).io_read(Port);
    }
    template <std::uint16_t Port>
    static void write_at(IoDevice& device, std::uint16_t, std::uint8_t value) {
        static_cast<Pair&>(device).io_write(Port, value);
    }
    static constexpr PortHandlers kPrimary[2] = {
        {read_at<kPrimaryCommand>, write_at<kPrimaryCommand>},
        {read_at<kPrimaryData>, write_at<kPrimaryData>}};
    static constexpr PortHandlers kSecondary[2] = {
        {read_at<kSecondaryCommand>, write_at<kSecondaryCommand>},
        {read_at<kSecondaryData>, write_at<kSecondaryData>}};
};

Pair the_pair;
Pair& pair() {
    return the_pair;
}

bool valid(int irq) {
    return irq >= 0 && irq < kIrqCount;
}

}  // namespace

void init() {
    Pair& p = pair();
    unmap_io(&p);
    p = Pair{};
    p.primary.base = kPrimaryVectorBase;
    p.primary.imr = kBootPrimaryMask;
    p.secondary.base = kSecondaryVectorBase;
    p.secondary.imr = kBootSecondaryMask;
    map_io(kPrimaryCommand, 2, &p, Pair::kPrimary);
    map_io(kSecondaryCommand, 2, &p, Pair::kSecondary);
    set_interrupt_controller(&p);
    p.update();
}

void raise_irq(int irq) {
    if (!valid(irq)) return;
    Pair& p = pair();
    if (p.holders[irq]++ == 0) {
        Controller& c = p.of(irq);
        c.irr = static_cast<std::uint8_t>(c.irr | (1u << (irq & 7)));
        p.update();
    }
}

void lower_irq(int irq) {
    if (!valid(irq)) return;
    Pair& p = pair();
    if (p.holders[irq] == 0) return;
    if (--p.holders[irq] == 0) {
        // A request withdrawn before the acknowledge is gone.
        Controller& c = p.of(irq);
        c.irr = static_cast<std::uint8_t>(c.irr & ~(1u << (irq & 7)));
        p.update();
    }
}

bool request_pending_from_scratch() {
    const Pair& p = pair();
    std::uint8_t r = p.primary.irr;
    if (best_by_scan(p.secondary, p.secondary.irr) >= 0) r |= 1u << kCascadeIrq;
    return best_by_scan(p.primary, r) >= 0;
}

std::uint8_t mask_register(bool secondary) {
    return secondary ? pair().secondary.imr : pair().primary.imr;
}
std::uint8_t request_register(bool secondary) {
    return secondary ? pair().secondary.irr : pair().primary.irr;
}
std::uint8_t in_service_register(bool secondary) {
    return secondary ? pair().secondary.isr : pair().primary.isr;
}
std::uint8_t vector_base(bool secondary) {
    return secondary ? pair().secondary.base : pair().primary.base;
}

}  // namespace pc::pic
