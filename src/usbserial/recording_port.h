// RecordingPort: a port that writes every byte it carries, both ways, into the -record transcript,
// with the port's opening, closing and loss. It sits right above the platform's port, so what it
// records is what went over the wire, the probe included.
#pragma once

#include <memory>
#include <string>

#include "base/transcript.h"
#include "usbserial/serial_port.h"

namespace bridge::usbserial {

// Wraps `port`, opened as `name`; records "open" now. `transcript` must outlive the port.
std::shared_ptr<PortIO> RecordPort(std::shared_ptr<PortIO> port, std::string name,
                                   base::Transcript& transcript);

}  // namespace bridge::usbserial
