// The peripheral commands of the client protocol: CONNECT, DISCONNECT and SHUTDOWN.
#pragma once

#include <functional>

#include "base/asio.h"
#include "handlers/command.h"
#include "utils/response.h"

namespace bridge::usbserial {
class SerialLink;
}

namespace bridge::handlers {

// Ends the process with a status (the service's exit function).
using ExitFunction = std::function<void(int)>;

// Connects the peripheral named by {"serial": ...}. An already connected one is refreshed and
// answered with "DeviceConnected" and its record; otherwise the LED is switched off, discovery is
// stopped and the connect command sent, and the reply (the parameters echoed) only says the
// tethrin accepted it. More than 3 connected peripherals: "ek-max-connections".
asio::awaitable<void> Connect(usbserial::SerialLink& link, const Command& command,
                       utils::SocketResponse& response);
// Disconnects a connected peripheral without replying (clients hear "DeviceDisconnected"); a
// serial that is not connected is answered with "ek-device-disconnected".
asio::awaitable<void> Disconnect(usbserial::SerialLink& link, const Command& command,
                          utils::SocketResponse& response);
// Disconnects every connected peripheral in list order, each bounded by the command timeout, then
// ends the process with status 0. No reply.
asio::awaitable<void> ShutdownServer(usbserial::SerialLink& link, const ExitFunction& exit_fn);

}  // namespace bridge::handlers
