#include "term/port_opening.h"

#include "comm/port.h"
#include "comm/uart_driver.h"
#include "runtime/door_state.h"
#include "runtime/node_records.h"
#include "term/door_port.h"
#include "term/fatal.h"

namespace kvl {

namespace {
constexpr std::uint8_t kFirstComPort = 1;
constexpr std::uint8_t kLastComPort = 8;
}  // namespace

std::uint8_t door_com_number(std::uint8_t serial_port) {
    if (serial_port < kFirstComPort || serial_port > kLastComPort) return kComPorts;
    return static_cast<std::uint8_t>(serial_port - kFirstComPort);
}

bool configured_address_applies(std::uint8_t irq, std::uint16_t base) {
    // IRQ 0 and 1 belong to the timer and the keyboard: an IRQ without a
    // serial vector counts as not configured.
    return irq_vector(irq) != 0 && base != 0;
}

void open_port() {
    PortHandle& port = door_port();
    // A port number the BBS cannot mean is refused as a bad argument, before
    // any UART is touched.
    std::uint8_t com = door_com_number(door_data_record().serial_port());

    const NodeConfigRecord& config = node_config_record();
    std::uint8_t irq = config.port_irq();
    std::uint16_t base = config.port_base();
    if (com < kComPorts && configured_address_applies(irq, base))
        port_set_config(com, base, irq, irq_vector(irq));

    if (com < kComPorts) {
        std::uint16_t table_base = port_bases[com];
        uart_classify(table_base, false);
        if (!uart_fifo_enabled(table_base)) uart_set_fifo(table_base, true, kDoorFifoTrigger);
    }

    port_open(port, com, kDoorBufferSize, kDoorBufferSize);
    if (comm_status != kOk)
        fatal_local(static_cast<std::uint8_t>(comm_status & 0xFF), "Failed to open port...");
    if (door().carrier_watch && !port_carrier_detect(port))
        fatal_local(kNoCarrierExit, "No carrier...");

    port_enable_hardware_flow(port, kDoorFlowStop, kDoorFlowResume, kDoorFlowOptions);
    if (port_has_options(port, kOptDropModemLines)) port_clear_options(port, kOptDropModemLines);
    port_set_dtr(port, true);
    port_set_rts(port, true);
}

void close_port() {
    port_close(door_port());
}

}  // namespace kvl
