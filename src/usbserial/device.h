// Device: one opened tethrin. It holds the port, the tethrin's record, the write lock and the
// command queue, and runs the reply pipeline: frames out of the received bytes, one task per reply
// line, checksum test, lock release, routing, and dispatch to the waiting command.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "usbserial/serial_command.h"
#include "usbserial/serial_port.h"
#include "usbserial/tethrin_info.h"
#include "usbserial/write_lock.h"
#include "utils/response.h"

namespace bridge::usbserial {

class SerialLink;

// A command in the queue and what its sender waits for.
struct PendingCommand {
  SerialCommand command;
  std::uint64_t id = 0;
  // The rest is GUARDED_BY the owning device's queue lock.
  bool done = false;
  std::optional<utils::Response> response;
  base::Error error;
  int resends = 0;
};
using PendingPtr = std::shared_ptr<PendingCommand>;

// How often the firmware-error handler resends one head command before failing it.
inline constexpr int kMaxResends = 3;

class Device : public std::enable_shared_from_this<Device> {
 public:
  // A closed device for the port `port_name`. `link` must outlive the device's tasks.
  Device(SerialLink& link, std::string port_name);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Takes the opened port and starts reading. A device is opened once: a second call, or a call
  // after Close, fails with "serial port closed".
  base::Error Open(std::shared_ptr<PortIO> port);
  // Closes the port, wakes every queued sender with "serial port closed" and every writer waiting
  // for the lock. Safe from any thread, any number of times; only the first call acts.
  void Close();
  bool IsOpen() const;

  // Writes text under the write lock, outside the queue (nobody waits for its reply).
  base::Error Write(std::string_view text);
  base::Error WriteBytes(std::string bytes);

  // Write's steps on this device: queue the command, send it under the lock, wait for the reply
  // that claims it. Fails with "serial port closed" once the device closes, with
  // "ek-command-timed-out" when no reply claims it within the command timeout of its bytes going
  // out (or the lock stays taken too long), with "ek-firmware-error" after too many resends.
  base::Result<utils::Response> Submit(SerialCommand command);

  // The queueing half of Submit: appends the command without writing or waiting. Null when closed.
  PendingPtr Enqueue(SerialCommand command);

  // The tethrin's record. Info() is a copy taken under the device's lock.
  TethrinInfo Info() const;
  std::string PortName() const;
  void SetStatus(std::string status);
  void SetFirmwareVersion(std::string version);
  // The live registry of connected peripherals (thread-safe on its own).
  PeripheralRegistry& Registry() { return info_.ConnectedDevices; }

  // The queue, head first: command texts (for log lines and the firmware-error handler).
  std::vector<std::string> QueuedCommands() const;
  std::size_t QueueSize() const;

  // Reply path. OnChunk runs on the I/O thread: it appends the chunk to the receive buffer, takes
  // the complete frames out and starts one task per reply line. ProcessReply is the pipeline of one
  // line (checksum, errors, tryUnlock, route, dispatch), run in that task.
  void OnChunk(std::string_view chunk);
  void ProcessReply(const Fields& fields);
  bool tryUnlock(const std::string& name);
  void dispatch(const Fields& fields, const utils::Response& response);

  // The firmware-error path: resend the head command (bounded), or fail it.
  void ResendHead(const Fields& fields);

  WriteLock& Lock() { return lock_; }
  SerialLink& Link() { return link_; }

 private:
  WriteLock::Outcome takeLock(WriteLock::Holder holder, std::chrono::steady_clock::time_point deadline);
  base::Error writeLocked(std::string bytes, WriteLock::Holder holder);
  base::Error sendRaw(std::string bytes);
  bool isLive(WriteLock::Holder holder) const;
  base::Result<utils::Response> await(const PendingPtr& pending);
  void finish(const PendingPtr& pending, std::optional<utils::Response> response, base::Error error);
  void onReadEnd(const std::string& error);
  std::string queueText() const;

  SerialLink& link_;

  mutable std::mutex info_mu_;
  TethrinInfo info_;  // Status, PortName, FirmwareVersion GUARDED_BY(info_mu_); registry self-locked

  mutable std::mutex port_mu_;
  std::shared_ptr<PortIO> port_;  // GUARDED_BY(port_mu_)
  bool opened_ = false;           // GUARDED_BY(port_mu_)
  bool closed_ = false;           // GUARDED_BY(port_mu_)

  WriteLock lock_;

  mutable std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<PendingPtr> queue_;  // GUARDED_BY(queue_mu_)
  bool queue_closed_ = false;     // GUARDED_BY(queue_mu_)
  std::uint64_t next_id_ = 1;     // GUARDED_BY(queue_mu_)

  std::string receive_buffer_;  // I/O thread only
};

}  // namespace bridge::usbserial
