// Placeholder until the port interface lands.
#include "comm/port.h"

namespace kvl {

std::uint16_t comm_status = 0;
PortProcedures port_procedures{};
PortHandle open_ports[kOpenPortsSize + 1] = {};

void port_put_string(PortHandle, const String&) {}
void port_put_block(PortHandle, const std::uint8_t*, std::uint16_t, std::uint16_t& w) { w = 0; }
void port_put_block_chars(PortHandle, const std::uint8_t*, std::uint16_t, std::uint16_t& w) { w = 0; }
void port_flush_input(PortHandle) {}
void port_flush_output(PortHandle) {}
std::uint16_t port_output_used(PortHandle) { return 0; }
std::uint16_t port_output_free(PortHandle) { return 0; }
void port_drain_output(PortHandle, std::uint16_t) {}
bool port_wait_expired(PortHandle, TickTimer&) { return true; }
void port_enable_hardware_flow(PortHandle, std::uint16_t, std::uint16_t, std::uint16_t) {}
void port_set_dtr(PortHandle, bool) {}
void port_set_rts(PortHandle, bool) {}
std::uint8_t port_get_modem_status(PortHandle, std::uint8_t) { return 0; }
bool port_carrier_detect(PortHandle) { return false; }
bool port_transmitter_empty(PortHandle) { return true; }
void port_set_abort_function(PortHandle, AbortFunction) {}
void port_set_options(PortHandle, std::uint16_t) {}
void port_clear_options(PortHandle, std::uint16_t) {}
bool port_has_options(PortHandle, std::uint16_t) { return false; }
void init_port_interface() {}

}  // namespace kvl
