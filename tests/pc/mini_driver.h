// A minimal interrupt-driven UART driver for exercising the hardware model
// and its lines: one port, a byte per transmit interrupt, sending held while
// CTS is low and resumed by the modem-status interrupt, every received byte
// kept.
#pragma once

#include <cstdint>
#include <string>

#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"

namespace serialtest {

// The state is static because isr() is installed as a plain function with no object to work on, so
// there is one driver at a time.
class MiniDriver {
  public:
    // The vector is set before the IRQ is unmasked, and the UART's own interrupts come last, so
    // none arrives without a handler. IRQ 4 gives vector 0Ch; irq must be 0 to 7, as only the
    // primary mask is opened.
    static void open(std::uint16_t base, int irq) {
        base_ = base;
        irq_ = irq;
        out_.clear();
        pos_ = 0;
        in_.clear();
        pc::set_vector(static_cast<std::uint8_t>(0x08 + irq), &isr);
        pc::port_out(pc::pic::kPrimaryData,
                     static_cast<std::uint8_t>(pc::port_in(pc::pic::kPrimaryData) & ~(1u << irq)));
        pc::port_out(base_ + pc::uart::kFifoControl, 0x87);
        pc::port_out(base_ + pc::uart::kModemControl,
                     pc::uart::kMcrDtr | pc::uart::kMcrRts | pc::uart::kMcrOut2);
        pc::port_out(base_ + pc::uart::kInterruptEnable, 0x0D);
    }
    // Queues bytes and starts the transmitter.
    static void send(const std::string& bytes) {
        // Keeps isr() from running between the append and the busy_ check, where it would use out_
        // while it changes.
        pc::InterruptsDisabled cli;
        out_ += bytes;
        if (!busy_) transmit_next();
    }
    // True once the UART has been given every byte, which may be before the line has passed them
    // on.
    static bool all_sent() { return pos_ == out_.size(); }
    static const std::string& received() { return in_; }
    static std::size_t sent_count() { return pos_; }

  private:
    // While busy_ is set, a transmit interrupt is expected to send the next byte. With CTS low or
    // the queue empty it is cleared, and send() or a modem-status interrupt has to start things
    // again.
    static void transmit_next() {
        std::uint8_t msr = pc::port_in(base_ + pc::uart::kModemStatus);
        if (pos_ < out_.size() && (msr & pc::uart::kMsrCts)) {
            pc::port_out(base_ + pc::uart::kInterruptEnable, 0x0F);
            pc::port_out(base_ + pc::uart::kData, static_cast<std::uint8_t>(out_[pos_++]));
            busy_ = true;
        } else {
            pc::port_out(base_ + pc::uart::kInterruptEnable, 0x0D);
            busy_ = false;
        }
    }

    static void isr() {
        for (;;) {
            std::uint8_t iir = pc::port_in(base_ + pc::uart::kInterruptId);
            if (iir & 0x01) break;
            switch (iir & 0x0E) {
                case 0x06:
                    pc::port_in(base_ + pc::uart::kLineStatus);
                    break;
                case 0x04:
                case 0x0C:
                    while (pc::port_in(base_ + pc::uart::kLineStatus) & pc::uart::kLsrDataReady)
                        in_ += static_cast<char>(pc::port_in(base_ + pc::uart::kData));
                    break;
                case 0x02:
                    transmit_next();
                    break;
                case 0x00:
                    // Either branch reads the modem-status register, which is what clears this
                    // interrupt; transmit_next() does so first thing.
                    if (!busy_)
                        transmit_next();
                    else
                        pc::port_in(base_ + pc::uart::kModemStatus);
                    break;
            }
        }
        pc::port_out(pc::pic::kPrimaryCommand, pc::pic::kNonSpecificEoi);
        // Dropping and restoring the enables makes a new edge for anything that became pending
        // after the loop, since the edge-triggered controller would not notice a line that stayed
        // high.
        std::uint8_t ier = pc::port_in(base_ + pc::uart::kInterruptEnable);
        pc::port_out(base_ + pc::uart::kInterruptEnable, 0);
        pc::port_out(base_ + pc::uart::kInterruptEnable, ier);
    }

    static inline std::uint16_t base_ = 0x3F8;
    static inline int irq_ = 4;
    static inline std::string out_;
    static inline std::size_t pos_ = 0;
    static inline std::string in_;
    static inline bool busy_ = false;
};

}  // namespace serialtest
