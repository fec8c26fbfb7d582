// The two 8259 interrupt controllers of an AT: the primary at 20h/21h serving
// IRQ 0-7 on vectors 08h-0Fh, the secondary at A0h/A1h serving IRQ 8-15 on
// vectors 70h-77h, cascaded on the primary's IRQ 2.
//
// Requests are edge-triggered as on the ISA bus: a rising line latches the
// request; a line that falls again before it was acknowledged withdraws it.
// Fully nested priority (IRQ 0 highest, 8-15 in place of 2), non-specific and
// specific EOI, OCW3 reads of IRR/ISR, and ICW1-ICW4 enough for a BIOS set-up.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace pc::pic {

constexpr std::uint16_t kPrimaryCommand = 0x20;
constexpr std::uint16_t kPrimaryData = 0x21;  // mask register
constexpr std::uint16_t kSecondaryCommand = 0xA0;
constexpr std::uint16_t kSecondaryData = 0xA1;
constexpr std::uint8_t kPrimaryVectorBase = 0x08;
constexpr std::uint8_t kSecondaryVectorBase = 0x70;
constexpr int kCascadeIrq = 2;
constexpr std::uint8_t kNonSpecificEoi = 0x20;
constexpr int kIrqCount = 16;

// Masks as the BIOS leaves them: timer, keyboard and the cascade open.
constexpr std::uint8_t kBootPrimaryMask = 0xF8;
constexpr std::uint8_t kBootSecondaryMask = 0xFF;

// Builds both controllers as the BIOS leaves them, maps them on the I/O bus
// and makes them the machine's interrupt controller. Run after pc::reset().
void init();

// A device's interrupt line. Several devices may share one IRQ (COM1 and COM3
// on IRQ 4): each calls raise_irq once when its line goes up and lower_irq once
// when it goes down; the IRQ line is high while any of them holds it.
void raise_irq(int irq);
void lower_irq(int irq);

// A device's interrupt line, for a device whose line moves on every byte.
// Inside a handler or a pump the CPU takes no interrupt, so a move there
// reaches the controllers only when something can see them: their
// registers, the end of the handler or pump. A line that fell and rose again
// in between still gives its new edge. A line that shares its IRQ with
// another, or moves outside a handler, reaches them at once, so the moves
// of one IRQ are always seen in their order.
class IrqLine {
  public:
    explicit IrqLine(int irq);
    ~IrqLine();  // lets go of the line
    IrqLine(const IrqLine&) = delete;
    IrqLine& operator=(const IrqLine&) = delete;

    void set(bool high) {
        high_ = high;
        // Only a line in a handler waits, so a waiting one goes on waiting.
        if (queued_) [[likely]]
            return;
        move();
    }
    bool high() const { return high_; }

  private:
    friend void settle_lines();
    friend void init();
    friend void share_lines(int irq);
    // Gives the controllers the line's moves since they last saw it: it
    // moved, so where it ends as it was it went the other way and back.
    void tell();
    // set() for a line that does not wait yet.
    void move();

    int irq_;
    bool high_ = false;             // the device's output
    bool told_ = false;             // what the controllers last saw
    bool queued_ = false;           // waits to be told
    bool shared_ = false;           // another line has the same IRQ
    IrqLine* next_ = nullptr;       // in the queue
    IrqLine* next_line_ = nullptr;  // among all lines
};

// Whether the pair asks the CPU for an interrupt, worked out from its
// registers alone; the machine is told as they change.
bool request_pending_from_scratch();

// Inspection for tests; secondary selects the controller at A0h.
std::uint8_t mask_register(bool secondary);
std::uint8_t request_register(bool secondary);
std::uint8_t in_service_register(bool secondary);
std::uint8_t vector_base(bool secondary);

}  // namespace pc::pic
