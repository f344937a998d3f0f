// GetTethrinInfo: the tethrin's public state for GETTETHRIN, fetched fresh.
#pragma once

#include "base/asio.h"

#include "usbserial/tethrin_info.h"

namespace bridge::usbserial {

class SerialLink;

// Without a tethrin: status "disconnected" only. With one: asks for its firmware version (result
// ignored), refreshes every registered peripheral, and returns a copy of its record.
asio::awaitable<TethrinInfo> GetTethrinInfo(SerialLink& link);

}  // namespace bridge::usbserial
