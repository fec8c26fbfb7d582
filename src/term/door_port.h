// The door's one serial port: nil until the port is opened, nil again after
// it is closed. Local mode never opens it.
#pragma once

#include "comm/port.h"

namespace kvl {

// The handle itself, so the port opening can store into it and the close can
// clear it.
PortHandle& door_port();

}  // namespace kvl
