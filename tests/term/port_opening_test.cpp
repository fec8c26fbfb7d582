/*
 * Opens and closes the door's port on emulated UARTs and checks its settings, the address and
 * interrupt chosen, and the endings when opening fails. set_com and configure fill the records
 * that open_port reads, so both must run before it. On success the handle is left in door_port()
 * for the tests and close_port to use; on failure the program ends, and run_program turns that
 * into an exit code.
 */
#include "term/port_opening.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/serial_rig.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"
#include "term/door_port.h"

namespace kvl::test {
namespace {

class PortOpeningTest : public SerialTest {
  protected:
    void SetUp() override {
        SerialTest::SetUp();
        reset_door_state();
        reset_node_records();
        door().local_mode = false;
        door_port() = nullptr;
        set_com(1);
    }
    // A failed assertion can leave the port open, so it is closed while the emulated hardware
    // still exists. Tests that closed it themselves left the handle null and are skipped.
    void TearDown() override {
        if (door_port()) close_port();
        SerialTest::TearDown();
    }

    static void set_com(std::uint8_t n) {
        door_data_record().set_byte(DoorDataRecord::kSerialPort, n);
    }
    static void configure(std::uint8_t irq, std::uint16_t base) {
        node_config_record().set_byte(NodeConfigRecord::kPortIrq, irq);
        node_config_record().set_u16(NodeConfigRecord::kPortBase, base);
    }
};

TEST_F(PortOpeningTest, PreparedPortHasFlowControlFifoAndRaisedLines) {
    Com& c = add_uart(0x3F8, 4);
    pc::port_out(0x3F8 + uart::kModemControl, uart::kMcrDtr);  // RTS left low
    ASSERT_FALSE(c.line->rts());
    open_port();
    PortHandle h = door_port();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->com_number, 0);
    EXPECT_EQ(h->in_size, kDoorBufferSize);
    EXPECT_EQ(h->out_size, kDoorBufferSize);
    EXPECT_EQ(h->flow_stop_level, kDoorFlowStop);
    EXPECT_EQ(h->flow_resume_level, kDoorFlowResume);
    EXPECT_EQ(h->rx_flow_mask, uart::kMcrRts);
    EXPECT_EQ(h->tx_flow_mask, uart::kMsrCts);
    EXPECT_FALSE(port_has_options(h, kOptDropModemLines));
    EXPECT_TRUE(port_has_options(h, kOptRestoreUart));
    EXPECT_TRUE(c.uart->fifo_enabled());
    EXPECT_TRUE(c.line->dtr());
    EXPECT_TRUE(c.line->rts());
}

TEST_F(PortOpeningTest, FifoAlreadyOnIsLeftOn) {
    Com& c = add_uart(0x3F8, 4);
    // The FIFO is on before opening, so restoring the UART at close must leave it on, not simply
    // turn it off.
    uart_set_fifo(0x3F8, true, 1);
    open_port();
    EXPECT_TRUE(c.uart->fifo_enabled());
    close_port();
    EXPECT_TRUE(c.uart->fifo_enabled());
}

TEST_F(PortOpeningTest, ClosingLeavesTheCallerConnected) {
    Com& c = add_uart(0x3F8, 4);
    open_port();
    c.line->inject("x");
    settle();
    close_port();
    EXPECT_EQ(door_port(), nullptr);
    EXPECT_EQ(c.line->hang_ups(), 0);
    EXPECT_TRUE(c.line->connected());
    EXPECT_TRUE(c.line->dtr());
    EXPECT_EQ(open_ports[1], nullptr);
}

TEST_F(PortOpeningTest, HangUpOptionDropsTheLinesAtClose) {
    Com& c = add_uart(0x3F8, 4);
    open_port();
    // open_port leaves this option off, so it has to be set once the port is open.
    port_set_options(door_port(), kOptDropModemLines);
    close_port();
    EXPECT_EQ(c.line->hang_ups(), 1);
    EXPECT_FALSE(c.line->dtr());
}

TEST_F(PortOpeningTest, ConfiguredAddressIsUsedOnlyWhenBothValuesAreSet) {
    struct Case {
        const char* name;
        std::uint8_t irq;
        std::uint16_t base;
        std::uint16_t used_base;
        std::uint8_t used_vector;
    };
    // IRQ 5 gives vector 8 + 5 = 0x0D, and IRQ 10, on the second controller, 0x70 + 2 = 0x72. An
    // IRQ of 1 or 16 is refused even with a base set, and COM1's standard 0x3F8 with IRQ 4 is
    // used.
    const Case cases[] = {
        {"both", 5, 0x2A0, 0x2A0, 0x0D},
        {"both, secondary", 10, 0x2A0, 0x2A0, 0x72},
        {"irq only", 5, 0, 0x3F8, 0x0C},
        {"base only", 0, 0x2A0, 0x3F8, 0x0C},
        {"neither", 0, 0, 0x3F8, 0x0C},
        {"keyboard irq", 1, 0x2A0, 0x3F8, 0x0C},
        {"irq beyond 15", 16, 0x2A0, 0x3F8, 0x0C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        configure(c.irq, c.base);
        Com& standard = add_uart(0x3F8, 4);
        // Where the IRQ has no vector, 4 stands in so that the UART can still be added as the
        // wrong choice.
        Com& configured = add_uart(0x2A0, irq_vector(c.irq) ? c.irq : 4);
        open_port();
        ASSERT_NE(door_port(), nullptr);
        EXPECT_EQ(door_port()->base_address, c.used_base);
        EXPECT_EQ(door_port()->vector, c.used_vector);
        Com& used = c.used_base == 0x3F8 ? standard : configured;
        // A byte arriving in the buffer shows that the handler sits on the right interrupt, which
        // the stored numbers alone do not prove.
        used.line->inject("k");
        settle();
        EXPECT_EQ(door_port()->in_count, 1);
        TearDown();
    }
}

TEST_F(PortOpeningTest, FailuresEndWithTheirMessageAndCode) {
    struct Case {
        const char* name;
        std::uint8_t com;
        bool uart;
        bool carrier;
        bool watch;
        int exit_code;
        const char* message;
    };
    const Case cases[] = {
        {"no UART", 1, false, true, true, 202, "Failed to open port..."},
        {"no UART on COM8", 8, false, true, true, 202, "Failed to open port..."},
        {"no carrier", 1, true, false, true, 99, "No carrier..."},
        {"no carrier, not watched", 1, true, false, false, 5, nullptr},
        {"COM number 0", 0, true, true, true, 200, "Failed to open port..."},
        {"COM number 9", 9, true, true, true, 200, "Failed to open port..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        set_com(c.com);
        door().carrier_watch = c.watch;
        if (c.uart) {
            Com& com = add_uart(0x3F8, 4);
            com.line->set_carrier(c.carrier);
        }
        int code = run_program([] {
            open_port();
            // Code 5 marks a return from open_port, so it tells a successful opening from a fatal
            // end.
            pc::dos::exit_program(5);
        });
        EXPECT_EQ(code, c.exit_code);
        std::string screen = screen_text();
        if (c.message) {
            EXPECT_NE(screen.find(c.message), std::string::npos) << screen;
            EXPECT_NE(screen.find("Error code: " + std::to_string(c.exit_code)), std::string::npos)
                << screen;
        }
        // Whatever happened, nothing is left installed once the program ended.
        EXPECT_EQ(open_ports[1], nullptr);
        EXPECT_EQ(blocks_in_use(), 0);
        // The ending program has already released the port; a handle left here would make TearDown
        // close it again.
        door_port() = nullptr;
        TearDown();
    }
}

TEST_F(PortOpeningTest, ExitCodeIsTheLowByteOfTheStatus) {
    // Too many ports: every interrupt slot is taken before the door opens its own.
    const std::uint16_t bases[] = {0x2F8, 0x4220, 0x4228, 0x5220};
    const std::uint8_t coms[] = {1, 4, 5, 6};
    add_uart(0x3F8, 4);
    PortHandle others[4] = {};
    for (int i = 0; i < 4; ++i) {
        // The four share IRQ 3 and COM1 has IRQ 4 to itself, so the fifth opening fails for want
        // of a slot, not over its interrupt line.
        add_uart(bases[i], 3);
        port_open(others[i], coms[i], 100, 100);
        ASSERT_EQ(comm_status, kOk);
    }
    int code = run_program([] { open_port(); });
    EXPECT_EQ(code, 84);
    EXPECT_NE(screen_text().find("Error code: 84"), std::string::npos);
}

}  // namespace
}  // namespace kvl::test
