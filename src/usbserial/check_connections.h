// CheckConnections: asks the tethrin which links it still holds and returns the registry.
#pragma once

#include "base/asio.h"

#include "base/error.h"
#include "usbserial/peripheral_registry.h"

namespace bridge::usbserial {

class SerialLink;

// Queues "$BLECHECKCONNECTIONS$" and waits; fails with Write's error. Then lists the
// characteristics of every link the reply named and returns the active tethrin's registry.
asio::awaitable<base::Result<BluetoothDevices>> CheckConnections(SerialLink& link);

}  // namespace bridge::usbserial
