// The connection lifecycle of peripherals: connect and disconnect commands, service lists that
// register a peripheral, connection lists that re-find held links, disconnection reports, the
// keep-alive pass, and CheckConnections, which asks which links the tethrin still holds. The reply
// table (reply_router.h) routes the replies to the handlers declared here.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/asio.h"
#include "base/error.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/peripheral_registry.h"
#include "usbserial/reply_router.h"
#include "utils/response.h"

namespace bridge::usbserial {

class Device;
class SerialLink;

// The connected peripheral `serial` (letter case ignored) on the active tethrin; null when there is
// no tethrin or no such peripheral.
BluetoothDevicePtr FindConnectedDevice(SerialLink& link, std::string_view serial);

// "$BLECONNECT,<serial>,<checksum>$", claimed by "BLECONNECT". Built, not sent.
SerialCommand Connect(std::string_view serial);
// "$BLEDISCONNECT,<handle>,<checksum>$", claimed by "BLEDISCONNECT".
SerialCommand DisconnectCommand(std::uint8_t handle);
// "BLELISTCHARS,<handle>,<checksum>$", claimed by "BLELISTCHARS".
SerialCommand ListCharsCommand(std::uint8_t handle);

// Sends the disconnect command for the peripheral and waits: the "Disconnect" response that claimed
// it, or Write's error.
asio::awaitable<base::Result<utils::Response>> Disconnect(SerialLink& link,
                                                          const BluetoothDevice& peripheral);

// The keep-alive pass over `device`'s registry: every record whose last refresh started more than
// 90 seconds before `now` is refreshed, one after another.
asio::awaitable<void> SendKeepAlives(SerialLink& link, std::shared_ptr<Device> device,
                                     std::chrono::system_clock::time_point now);
// Installs the keep-alive pass on the link when the configuration enables it.
void InstallKeepAlive(SerialLink& link);

// Reply handlers of this layer. Handles in replies are read as the two hex digits the tethrin
// writes them in; a reply with fewer fields than its handler reads is ignored with a warning.
std::optional<utils::Response> handleConnectAck(Device& device, const Fields& fields);
std::optional<utils::Response> handleConnectSuccess(Device& device, const Fields& fields);
// "BLELISTDISCOVERY"/"BLELISTCHARS": registers the entries' peripherals and characteristics,
// refreshes the peripheral of the last entry (as a follow-up with round trips of its own, through
// the device's link) and
// reports it as "DeviceConnected". A list that
// names no complete entry (just the name and a handle, or fields that never make a whole entry
// followed by the closing field) reports "DeviceConnected" with "ek-service-discovery-failed".
// An entry with a bad checksum stops the walk and has the tethrin list again.
Routed handleServiceDiscovery(Device& device, const Fields& fields);
// "BLECHECKCONNECTIONS": "CheckConnectionState" with the held handles (a byte list); a bad entry
// asks the tethrin again while a connection check waits for the answer.
std::optional<utils::Response> handleConnectionState(Device& device, const Fields& fields);
std::optional<utils::Response> handleDisconnect(Device& device, const Fields& fields);
// "BLE DISCONNECTED": removes the record and reports "DeviceDisconnected" with
// "ek-connection-timed-out" for code 0202, "ek-connection-lost" for any other.
std::optional<utils::Response> handleBleDisconnected(Device& device, const Fields& fields);
std::optional<utils::Response> handleRssi(Device& device, const Fields& fields);

// CheckConnections: asks the tethrin which links it still holds and returns the registry.
// Queues "$BLECHECKCONNECTIONS$" and waits; fails with Write's error. Then lists the
// characteristics of every link the reply named and returns the active tethrin's registry.
asio::awaitable<base::Result<BluetoothDevices>> CheckConnections(SerialLink& link);

}  // namespace bridge::usbserial
