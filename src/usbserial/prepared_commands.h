// The prepared adapter commands (version query, discovery start and stop, connection check) and
// the completion test they share: the reply's name is the expected one.
#pragma once

#include <functional>
#include <string>

#include "usbserial/serial_command.h"

namespace bridge::usbserial {

// A completion test: field 0 equals `name` exactly.
std::function<bool(const Fields&)> ReplyNamed(std::string name);

SerialCommand TethrinVersion();        // "$VER$", claimed by "VER"
SerialCommand StartDiscovery();        // "$BLESTARTDISCOVERY$", claimed by "BLESTARTDISCOVERY"
SerialCommand StopDiscovery();         // "$BLESTOPDISCOVERY$", claimed by "BLESTOPDISCOVERY"
SerialCommand CheckConnectionsCommand();  // "$BLECHECKCONNECTIONS$", claimed by "BLECHECKCONNECTIONS"

}  // namespace bridge::usbserial
