/*
 * Keeps one port handle and returns a reference to it.
 */
#include "term/door_port.h"

namespace kvl {

namespace {
PortHandle port_handle = nullptr;
}

PortHandle& door_port() {
    return port_handle;
}

}  // namespace kvl
