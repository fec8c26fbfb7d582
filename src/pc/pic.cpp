#include "pc/pic.h"

#include <array>
#include <bit>

#include "pc/machine.h"

namespace pc::pic {

namespace {

// Command words, told apart by these bits of a write to the command port.
constexpr std::uint8_t kIcw1 = 0x10;
constexpr std::uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr std::uint8_t kOcw3 = 0x08;
constexpr std::uint8_t kOcw3ReadRegister = 0x02;  // with bit 0: 1 ISR, 0 IRR
constexpr std::uint8_t kOcw3ReadIsr = 0x01;
constexpr std::uint8_t kOcw2Kind = 0xE0;
constexpr std::uint8_t kSpecificEoi = 0x60;  // | level
constexpr std::uint8_t kVectorBaseMask = 0xF8;
constexpr unsigned kCascadeBit = 1u << kCascadeIrq;
// The words of requests hold the primary's IRQ 0-7 low, the secondary's 8-15 high.
constexpr unsigned kPrimaryHalf = 0x00FF;
constexpr unsigned kSecondaryHalf = 0xFF00;

// For an in-service register, the levels that may still interrupt: those
// above the highest in service, IRQ 0 being the lowest bit.
constexpr unsigned levels_above(unsigned isr) {
    return isr ? (isr & (0u - isr)) - 1 : 0xFF;
}

// The same for the primary's in-service register over both request
// registers: the secondary's requests come in through the cascade level, so
// they may interrupt while that level may.
constexpr std::array<std::uint16_t, 256> kPrimaryWindow = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned isr = 0; isr < 256; ++isr) {
        unsigned above = levels_above(isr);
        t[isr] = static_cast<std::uint16_t>(above | ((above & kCascadeBit) ? kSecondaryHalf : 0));
    }
    return t;
}();

// What stays open once primary level p is taken into service: the levels
// above it, and the secondary's requests only while the cascade is one of them.
constexpr std::array<std::uint16_t, 8> kOpenAfterTaking = [] {
    std::array<std::uint16_t, 8> t{};
    for (int p = 0; p < 8; ++p)
        t[p] = static_cast<std::uint16_t>(((1u << p) - 1) | (p > kCascadeIrq ? kSecondaryHalf : 0));
    return t;
}();

struct Controller {
    std::uint8_t imr = 0xFF;
    std::uint8_t isr = 0;
    std::uint8_t base = 0;
    std::uint8_t init_step = 0;  // 0 ready; 2, 3, 4: expecting ICW2..ICW4
    bool needs_icw4 = false;
    bool read_isr = false;  // OCW3 chose ISR for command-port reads

    // The levels whose requests pass: unmasked and above everything in service.
    unsigned open() const { return static_cast<std::uint8_t>(~imr) & levels_above(isr); }

    void end_highest() { isr = static_cast<std::uint8_t>(isr & (isr - 1)); }

    void start_initialisation(std::uint8_t icw1) {
        needs_icw4 = icw1 & kIcw1NeedsIcw4;
        init_step = 2;
        imr = 0;
        isr = 0;
        read_isr = false;
    }

    // OCW2 and OCW3; whether the in-service register changed.
    bool write_operation(std::uint8_t value) {
        if (value & kOcw3) {
            if (value & kOcw3ReadRegister) read_isr = value & kOcw3ReadIsr;
            return false;
        }
        switch (value & kOcw2Kind) {
            case kNonSpecificEoi:
                end_highest();
                return true;
            case kSpecificEoi:
                isr = static_cast<std::uint8_t>(isr & ~(1u << (value & 7)));
                return true;
        }
        return false;
    }

    // ICW2-ICW4 while initialising, else the mask; whether the mask changed.
    bool write_data(std::uint8_t value) {
        switch (init_step) {
            case 2:
                base = value & kVectorBaseMask;
                init_step = 3;
                return false;
            case 3:
                init_step = needs_icw4 ? 4 : 0;
                return false;
            case 4:
                init_step = 0;
                return false;
        }
        imr = value;
        return true;
    }
};

// The same choice bit by bit, for checking the one the pair keeps.
int best_by_scan(const Controller& c, std::uint8_t requests) {
    std::uint8_t open = static_cast<std::uint8_t>(requests & ~c.imr);
    for (int i = 0; i < 8; ++i) {
        if (c.isr & (1u << i)) return -1;
        if (open & (1u << i)) return i;
    }
    return -1;
}

// Both request registers are one word, IRQ n at bit n. Beside it the pair
// keeps the word of requests that would reach INTR, worked out again only
// when a mask or an in-service register changes; a request that comes or
// goes then needs no more than an AND with it, and the acknowledge and the
// EOI a table look-up.
struct Pair final : IoDevice {
    Controller primary, secondary;
    unsigned irr = 0;
    // What the masks and the secondary's in-service register let through.
    unsigned passable = 0;
    // Of that, what stands above everything in service on the primary.
    unsigned open = 0;
    std::array<int, kIrqCount> holders{};  // devices holding each line high

    Controller& controller(bool secondary_one) { return secondary_one ? secondary : primary; }

    // After a mask or the secondary's in-service register changed. A masked
    // cascade level shuts the secondary's requests out.
    void repass() {
        unsigned s = (primary.imr & kCascadeBit) ? 0 : secondary.open();
        passable = static_cast<std::uint8_t>(~primary.imr) | s << 8;
    }

    void reopen() {
        open = kPrimaryWindow[primary.isr] & passable;
        set_interrupt_request((irr & open) != 0);
    }

    // The best request, taken into service as an interrupt acknowledge does.
    // Nothing else can pass until an EOI, so INTR drops.
    int acknowledge() {
        unsigned ready = irr & open;
        if (ready == 0) return -1;
        unsigned p = static_cast<unsigned>(std::countr_zero(ready));
        // The secondary's requests stand at the cascade level: after the
        // primary's IRQ 0-2 inputs, before its IRQ 3-7.
        if (ready > kPrimaryHalf && p > kCascadeIrq) return take_secondary(ready);
        unsigned bit = 1u << p;
        primary.isr |= static_cast<std::uint8_t>(bit);
        irr ^= bit;
        open &= kOpenAfterTaking[p];
        set_interrupt_request(false);
        return primary.base + static_cast<int>(p);
    }

    int take_secondary(unsigned ready) {
        unsigned s = static_cast<unsigned>(std::countr_zero(ready >> 8));
        primary.isr |= static_cast<std::uint8_t>(kCascadeBit);
        secondary.isr |= static_cast<std::uint8_t>(1u << s);
        irr ^= 0x100u << s;
        repass();
        open &= kOpenAfterTaking[kCascadeIrq];
        set_interrupt_request(false);
        return secondary.base + static_cast<int>(s);
    }

    void write_command(bool secondary_one, std::uint8_t value) {
        Controller& c = controller(secondary_one);
        bool mask_changed = false;
        if (value == kNonSpecificEoi) {  // the word of every interrupt handler
            c.end_highest();
        } else if (value & kIcw1) {
            c.start_initialisation(value);
            irr &= secondary_one ? kPrimaryHalf : kSecondaryHalf;
            mask_changed = true;
        } else if (!c.write_operation(value)) {
            return;
        }
        if (secondary_one || mask_changed) repass();
        reopen();
    }

    void write_data(bool secondary_one, std::uint8_t value) {
        if (!controller(secondary_one).write_data(value)) return;
        repass();
        reopen();
    }

    std::uint8_t requests(bool secondary_one) const {
        return static_cast<std::uint8_t>(secondary_one ? irr >> 8 : irr);
    }

    std::uint8_t read_command(bool secondary_one) {
        Controller& c = controller(secondary_one);
        return c.read_isr ? c.isr : requests(secondary_one);
    }

    std::uint8_t io_read(std::uint16_t port) override {
        seen(*this);
        bool secondary_one = port == kSecondaryCommand || port == kSecondaryData;
        if (port == kPrimaryCommand || port == kSecondaryCommand)
            return read_command(secondary_one);
        if (port == kPrimaryData || port == kSecondaryData) return controller(secondary_one).imr;
        return 0xFF;
    }

    void io_write(std::uint16_t port, std::uint8_t value) override {
        seen(*this);
        bool secondary_one = port == kSecondaryCommand || port == kSecondaryData;
        if (port == kPrimaryCommand || port == kSecondaryCommand)
            write_command(secondary_one, value);
        if (port == kPrimaryData || port == kSecondaryData) write_data(secondary_one, value);
    }

    // A register access sees every line that moved before it.
    static Pair& seen(IoDevice& device) {
        if (detail::cpu.inputs_moved) detail::settle_inputs();
        return static_cast<Pair&>(device);
    }
    // The bus reaches each register directly.
    template <bool Secondary>
    static std::uint8_t read_command_at(IoDevice& device, std::uint16_t) {
        return seen(device).read_command(Secondary);
    }
    template <bool Secondary>
    static void write_command_at(IoDevice& device, std::uint16_t, std::uint8_t value) {
        seen(device).write_command(Secondary, value);
    }
    template <bool Secondary>
    static std::uint8_t read_data_at(IoDevice& device, std::uint16_t) {
        return seen(device).controller(Secondary).imr;
    }
    template <bool Secondary>
    static void write_data_at(IoDevice& device, std::uint16_t, std::uint8_t value) {
        seen(device).write_data(Secondary, value);
    }
    template <bool Secondary>
    static constexpr PortHandlers kPorts[2] = {
        {read_command_at<Secondary>, write_command_at<Secondary>},
        {read_data_at<Secondary>, write_data_at<Secondary>}};
};

Pair the_pair;
// What a look at the pair sees: the lines that moved in a handler taken in.
Pair& pair() {
    if (detail::cpu.inputs_moved) detail::settle_inputs();
    return the_pair;
}

int acknowledge() {
    return pair().acknowledge();
}

IrqLine* queued_lines = nullptr;
IrqLine* all_lines = nullptr;  // a plain list: lines may outlive any static

bool valid(int irq) {
    return static_cast<unsigned>(irq) < kIrqCount;
}

}  // namespace

void settle_lines();

void init() {
    // Lines that moved belong to the controllers being replaced.
    for (IrqLine* l = queued_lines; l != nullptr; l = l->next_) l->queued_ = false;
    queued_lines = nullptr;
    Pair& p = the_pair;
    unmap_io(&p);
    p = Pair{};
    p.primary.base = kPrimaryVectorBase;
    p.primary.imr = kBootPrimaryMask;
    p.secondary.base = kSecondaryVectorBase;
    p.secondary.imr = kBootSecondaryMask;
    map_io(kPrimaryCommand, 2, &p, Pair::kPorts<false>);
    map_io(kSecondaryCommand, 2, &p, Pair::kPorts<true>);
    set_interrupt_controller(acknowledge, settle_lines);
    p.repass();
    p.reopen();
}

// A request that comes can only raise INTR, one that goes only drop it.
void raise_irq(int irq) {
    if (!valid(irq)) return;
    Pair& p = the_pair;
    if (p.holders[irq]++ != 0) return;
    unsigned bit = 1u << irq;
    p.irr |= bit;
    if (p.open & bit) set_interrupt_request(true);
}

void lower_irq(int irq) {
    if (!valid(irq)) return;
    Pair& p = the_pair;
    int& holders = p.holders[irq];
    if (holders != 1) {  // still held by another device, or not at all
        if (holders > 1) --holders;
        return;
    }
    holders = 0;
    // A request withdrawn before the acknowledge is gone.
    p.irr &= ~(1u << irq);
    set_interrupt_request((p.irr & p.open) != 0);
}

void settle_lines() {
    IrqLine* l = queued_lines;
    queued_lines = nullptr;
    while (l != nullptr) {
        IrqLine* next = l->next_;
        l->queued_ = false;
        l->tell();
        l = next;
    }
}

void IrqLine::tell() {
    if (high_ != told_) {
        told_ = high_;
        if (high_) {
            raise_irq(irq_);
        } else {
            lower_irq(irq_);
        }
    } else if (high_) {
        // Fell and rose again: the rise is a new edge.
        lower_irq(irq_);
        raise_irq(irq_);
    }
}

void IrqLine::move() {
    if (high_ == told_) return;  // no move at all
    if (shared_ || !in_handler()) return tell();
    queued_ = true;
    next_ = queued_lines;
    queued_lines = this;
    note_inputs_moved();
}

void share_lines(int irq) {
    int count = 0;
    for (const IrqLine* l = all_lines; l != nullptr; l = l->next_line_) count += l->irq_ == irq;
    for (IrqLine* l = all_lines; l != nullptr; l = l->next_line_)
        if (l->irq_ == irq) l->shared_ = count > 1;
}

namespace {
void unlink(IrqLine* line, IrqLine** head, IrqLine* IrqLine::*next) {
    while (*head != line) head = &((*head)->*next);
    *head = line->*next;
}
}  // namespace

IrqLine::IrqLine(int irq) : irq_(irq) {
    // What waits is told before the lines of its IRQ change hands.
    settle_lines();
    next_line_ = all_lines;
    all_lines = this;
    share_lines(irq_);
}

IrqLine::~IrqLine() {
    if (queued_) unlink(this, &queued_lines, &IrqLine::next_);
    if (told_) lower_irq(irq_);
    unlink(this, &all_lines, &IrqLine::next_line_);
    share_lines(irq_);
}

bool request_pending_from_scratch() {
    const Pair& p = pair();
    std::uint8_t r = p.requests(false);
    if (best_by_scan(p.secondary, p.requests(true)) >= 0) r |= kCascadeBit;
    return best_by_scan(p.primary, r) >= 0;
}

std::uint8_t mask_register(bool secondary) {
    return pair().controller(secondary).imr;
}
std::uint8_t request_register(bool secondary) {
    return pair().requests(secondary);
}
std::uint8_t in_service_register(bool secondary) {
    return pair().controller(secondary).isr;
}
std::uint8_t vector_base(bool secondary) {
    return pair().controller(secondary).base;
}

}  // namespace pc::pic
