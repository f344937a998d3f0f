// DeviceHost: what an opened tethrin needs from the link that opened it, and nothing more: the I/O
// context its engine runs on, the log, the reply table, the client callbacks, counted tasks for
// reply follow-ups, the refresh of a newly listed peripheral, and the deadlines. The link implements it; the device and the reply handlers
// never see the link itself, so the engine does not depend on what sits above it.
#pragma once

#include <chrono>

#include "base/asio.h"

#include "base/error.h"
#include "base/log.h"
#include "usbserial/callbacks.h"
#include "usbserial/reply_router.h"

namespace bridge::usbserial {

class BluetoothDevice;

class DeviceHost {
 public:
  virtual ~DeviceHost() = default;

  virtual asio::io_context& Io() = 0;
  virtual base::Log& Log() = 0;
  // The reply table, read-only once the monitor runs.
  virtual const ReplyRouter& Replies() const = 0;
  virtual Callbacks& GetCallbacks() = 0;
  // Runs a coroutine as a counted task on the I/O thread (a reply's follow-up).
  virtual void Spawn(const char* name, asio::awaitable<void> work) = 0;
  // Refreshes a peripheral's record through the link, with round trips of its own (a newly listed
  // peripheral is reported once it is fresh).
  virtual asio::awaitable<base::Error> Refresh(BluetoothDevice& peripheral) = 0;
  // The bound on a command's reply, counted from its bytes going out.
  virtual std::chrono::milliseconds CommandTimeout() const = 0;
  // The bound on a command's wait for the wire.
  virtual std::chrono::milliseconds QueueWaitBound() const = 0;
};

}  // namespace bridge::usbserial
