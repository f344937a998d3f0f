// Device: one opened tethrin. It holds the port and the tethrin's record and runs the command
// engine: commands wait in a bounded queue and go on the wire one at a time; what the tethrin owes
// for every written command is kept by the Ledger (ledger.h), which decides what each reply, each
// deadline and each resend means. The device is the shell around it: it feeds it events with the
// time, keeps one timer for its next deadline, reads the port, writes the bytes and routes the
// replies. The port, the reply pipeline, the engine and the tethrin's record all belong to the I/O
// thread, so they carry no lock. docs/architecture.md states the engine's contract.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/asio.h"

#include "base/error.h"
#include "base/signal.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/device_host.h"
#include "usbserial/ledger.h"
#include "usbserial/serial_port.h"
#include "usbserial/tethrin_info.h"
#include "utils/response.h"

namespace bridge::usbserial {

// How often the command on the wire is sent again after an error reply before it fails.
inline constexpr int kMaxResends = Ledger::kMaxResends;
// Timed-out commands whose owed replies the ledger keeps; while it holds this many, nothing new is
// written.
inline constexpr std::size_t kLedgerBound = 16;
// The bound of the queue of commands waiting for the wire, in commands and in bytes of their
// texts; a command beyond it is answered "ek-adapter-busy" at once and never written.
inline constexpr std::size_t kMaxQueuedCommands = 1024;
inline constexpr std::size_t kMaxQueuedBytes = 256 * 1024;

class Device : public std::enable_shared_from_this<Device> {
 public:
  // A closed device for the port `port_name`. `host` must outlive the device.
  Device(DeviceHost& host, std::string port_name);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Takes the opened port and starts reading it: `received` first (what the probe read after its
  // answer), then every chunk the port reads. A device is opened once: a second call, or a call
  // after Close, fails with "serial port closed". I/O thread.
  base::Error Open(std::shared_ptr<PortIO> port, std::string received = {});
  // Closes the port and fails every waiting command with "serial port closed". On the I/O thread,
  // or once it has stopped (the link's destructor); any number of times, only the first call acts.
  void Close();
  bool IsOpen() const { return state_ == State::Open; }

  // Queues the command, writes it when the wire is free and waits for the reply that answers it.
  // Fails with "serial port closed" once the device closes; with "ek-command-timed-out" when no
  // reply answers within the command timeout of its bytes going out, or when it could not be
  // written within six timeouts of being queued (it is then never written); with
  // "ek-firmware-error" when the tethrin still answers with an error after kMaxResends resends;
  // with "ek-bluetooth-device-not-connected" when the tethrin finished a read or notified write
  // without its data (it does so for a link it no longer holds); with "ek-adapter-busy" at once
  // when the queue is full. A sender whose wait is cancelled (its client left) before its command
  // was written leaves the queue (its command is never written) with "ek-command-timed-out", as
  // does one cancelled before it submits; once written, the command runs to its end and the
  // sender still has its answer.
  // REQUIRES: running on the link's I/O thread.
  asio::awaitable<base::Result<utils::Response>> Submit(SerialCommand command);
  // Queues the command without waiting for it. With `forward`, a task waits for its answer, which
  // goes to the clients as if nobody had asked (the repeated listing of a connect whose service
  // list was garbled).
  void SubmitDetached(SerialCommand command, bool forward);

  // The tethrin's record, the live registry of its connected peripherals included. Like the
  // engine, it belongs to the I/O thread.
  const TethrinInfo& Info() const { return info_; }
  const std::string& PortName() const { return info_.PortName; }
  void SetStatus(std::string status) { info_.Status = std::move(status); }
  void SetFirmwareVersion(std::string version) { info_.FirmwareVersion = std::move(version); }
  PeripheralRegistry& Registry() { return info_.ConnectedDevices; }

  // The engine's commands, the one on the wire first (texts, for log lines). I/O thread only.
  std::vector<std::string> QueuedCommands() const;
  std::size_t QueueSize() const;
  // Whether the command on the wire, not yet answered, has exactly this text. I/O thread only.
  bool WaitsFor(std::string_view text) const;
  // Sends the unanswered command on the wire again, or fails it once it has been sent again
  // kMaxResends times. Nothing without one. `maybe_duplicate`: the cause was a garbled line, which
  // may have been another link's, so the first write may be answered too. I/O thread only.
  void ResendCurrent(const Fields& fields, bool maybe_duplicate = false);
  // Replies dropped because they answered a command that had already timed out.
  std::uint64_t LateRepliesDropped() const { return ledger_.LateDropped(); }
  // Timed-out commands whose replies the ledger still expects. I/O thread only.
  std::size_t LateCommands() const;
  // Commands of this device still held in memory by anything (queue, wire, ledger, a deadline or
  // a waiting sender). I/O thread only.
  std::size_t LiveCommands() const { return static_cast<std::size_t>(live_.use_count() - 1); }

  // Reply path, on the I/O thread: OnChunk takes the complete frames out of the received bytes and
  // runs ProcessReply on each line in order (the reply's row of the table, looked up once; its
  // checksum, errors, acknowledgement, release of the wire, late replies, routing, hand-over to
  // the command on the wire).
  void OnChunk(std::string_view chunk);
  void ProcessReply(const Fields& fields);

  // The log of the link this device belongs to (reply handlers write to it).
  base::Log& Log() { return host_.Log(); }
  // Refreshes a connected peripheral's record through the link (see DeviceHost::Refresh).
  asio::awaitable<base::Error> RefreshPeripheral(BluetoothDevice& peripheral) {
    return host_.Refresh(peripheral);
  }

 private:
  struct Pending;
  using PendingPtr = std::shared_ptr<Pending>;

  // The device's reader: the probe's bytes, then the port's chunks until its reading ends.
  static asio::awaitable<void> readPort(std::weak_ptr<Device> weak, std::shared_ptr<PortIO> port,
                                        std::string received);
  static asio::awaitable<void> forwardAnswer(std::shared_ptr<Device> self, PendingPtr pending);
  PendingPtr enqueue(SerialCommand command);
  void pump();
  // Writes a query before `next` when a timed-out command may take its replies; whether it did.
  bool syncFirst(const PendingPtr& next);
  void write(const PendingPtr& pending);
  void sendBytes(std::string bytes);
  // One timer for the engine: the ledger's next deadline or the oldest queued command's bound.
  void rearm();
  void onTimer();
  void expireQueue(std::chrono::steady_clock::time_point now);
  void ended(const std::vector<Ledger::Ended>& ended, const Fields* fields = nullptr);
  void finish(const PendingPtr& pending, std::optional<utils::Response> response, base::Error error);
  void settle(const PendingPtr& claimant, std::optional<utils::Response> response);
  void route(const PendingPtr& claimant, const ReplyKind* kind, const Fields& fields);
  PendingPtr writtenCommand(Ledger::Id id) const;
  void forgetWritten();
  void failAll();
  void onReadEnd(const std::string& error);
  std::string queueText() const;

  DeviceHost& host_;

  TethrinInfo info_;

  // Opened once, closed once; the port is held while open.
  enum class State { New, Open, Closed };
  State state_ = State::New;
  std::shared_ptr<PortIO> port_;

  // The engine.
  std::deque<PendingPtr> queue_;  // waiting to be written, oldest first
  std::size_t queued_bytes_ = 0;
  Ledger ledger_;
  // The replies of the queries written before a command in doubt, as Ledger::SyncBefore weighs them.
  std::vector<std::vector<Fields>> sync_replies_;
  std::uint64_t lines_heard_ = 0;             // lines from the tethrin, garbled ones too
  std::optional<std::uint64_t> sync_heard_;  // lines_heard_ when the last query was written
  Ledger::Id next_id_ = 1;
  // Written commands the ledger still cares for (their texts name late replies in the log).
  std::vector<PendingPtr> written_;
  asio::steady_timer timer_;
  std::chrono::steady_clock::time_point timer_at_ = std::chrono::steady_clock::time_point::max();
  unsigned timer_arm_ = 0;
  std::shared_ptr<const char> live_ = std::make_shared<const char>('\0');  // one share per command
  std::string receive_buffer_;
};

}  // namespace bridge::usbserial
