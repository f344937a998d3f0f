// The tethrin commands of the client protocol: GETTETHRIN, STARTBLUETOOTHDISCOVERY and
// STOPBLUETOOTHDISCOVERY.
#pragma once

#include "base/asio.h"
#include "handlers/command.h"
#include "utils/response.h"

namespace bridge::usbserial {
class SerialLink;
}

namespace bridge::handlers {

// Replies with the tethrin's state (status "disconnected" alone when none is open).
asio::awaitable<void> GetTethrin(usbserial::SerialLink& link, const Command& command,
                                 utils::SocketResponse& response);
// Starts discovery and switches the LED to purple (an LED failure is not reported).
asio::awaitable<void> StartBluetoothDiscovery(usbserial::SerialLink& link, const Command& command,
                             utils::SocketResponse& response);
// Stops discovery and switches the LED off (an LED failure is reported).
asio::awaitable<void> StopBluetoothDiscovery(usbserial::SerialLink& link, const Command& command,
                            utils::SocketResponse& response);

}  // namespace bridge::handlers
