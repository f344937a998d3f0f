// Device: the port, the command engine with its bounded waits, and the reply pipeline.
#include "usbserial/device.h"

#include <algorithm>

#include "base/log.h"
#include "usbserial/adapter_replies.h"
#include "usbserial/led.h"
#include "usbserial/line_format.h"
#include "usbserial/reply_router.h"
#include "utils/errors.h"

namespace bridge::usbserial {

using Clock = std::chrono::steady_clock;

// One command in the engine. Its sender waits on `wake`, which is cancelled when it is done.
struct Device::Pending {
  Pending(const asio::any_io_executor& ex, SerialCommand c)
      : command(std::move(c)), deadline(ex), wake(ex, Clock::time_point::max()) {}

  SerialCommand command;
  asio::steady_timer deadline;  // while queued: the bound on waiting; once written: on the reply
  asio::steady_timer wake;
  bool written = false;
  bool acknowledged = false;  // the tethrin has shown that it took this command
  bool released = false;      // the tethrin has finished its work on it: the wire is free
  bool claiming = false;      // a reply answers it and its handler is still at work
  bool done = false;
  int resends = 0;
  std::optional<utils::Response> response;
  base::Error error;
};

Device::Device(DeviceHost& host, std::string port_name) : host_(host) {
  info_.PortName = std::move(port_name);
}

Device::~Device() {
  // A device dropped while open (a test, or an opening that lost a race) still releases its port.
  std::shared_ptr<PortIO> port;
  {
    base::MutexLock lock(port_mu_);
    port = std::move(port_);
  }
  if (port) port->Close();
}

base::Error Device::Open(std::shared_ptr<PortIO> port) {
  {
    base::MutexLock lock(port_mu_);
    if (opened_ || closed_ || !port) return utils::SerialPortClosed;
    opened_ = true;
    port_ = port;
  }
  host_.Log().verboseLine("[RX] serial start");
  std::weak_ptr<Device> weak = weak_from_this();
  port->StartReading(
      [weak](std::string_view chunk) {
        if (auto self = weak.lock()) self->OnChunk(chunk);
      },
      [weak](const std::string& error) {
        if (auto self = weak.lock()) self->onReadEnd(error);
      });
  return {};
}

void Device::onReadEnd(const std::string& error) {
  // Any read failure means the tethrin is gone for this device: close it at once instead of
  // reading again, so a vanished port never spins.
  if (!error.empty()) {
    Close();
    host_.Log().always("[RX WARNING] {} open: {}", error, IsOpen());
  }
  host_.Log().verboseLine("[RX] serial shutdown");
}

void Device::Close() {
  std::shared_ptr<PortIO> port;
  {
    base::MutexLock lock(port_mu_);
    if (closed_) return;
    closed_ = true;
    port = std::move(port_);
  }
  // The engine belongs to the I/O thread; senders wake there.
  asio::dispatch(host_.Io(), [self = shared_from_this()] { self->failAll(); });
  if (port) port->Close();
}

bool Device::IsOpen() const {
  base::MutexLock lock(port_mu_);
  return port_ != nullptr;
}

void Device::failAll() {
  engine_closed_ = true;
  std::deque<PendingPtr> waiting = std::move(queue_);
  queue_.clear();
  if (current_) waiting.push_front(std::exchange(current_, nullptr));
  for (const PendingPtr& p : waiting) finish(p, std::nullopt, utils::SerialPortClosed);
}

// ---- the engine --------------------------------------------------------------------------------

Device::PendingPtr Device::enqueue(SerialCommand command) {
  auto pending = std::make_shared<Pending>(host_.Io().get_executor(), std::move(command));
  if (engine_closed_ || !IsOpen()) {
    pending->done = true;
    pending->error = utils::SerialPortClosed;
    return pending;
  }
  queue_.push_back(pending);
  armDeadline(pending, host_.LockWaitBound());
  pump();
  return pending;
}

asio::awaitable<base::Result<utils::Response>> Device::Submit(SerialCommand command) {
  const PendingPtr pending = enqueue(std::move(command));
  // Keep the device alive while its sender waits.
  const std::shared_ptr<Device> self = shared_from_this();
  while (!pending->done) {
    boost::system::error_code ec;
    co_await pending->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (pending->response) co_return *pending->response;
  co_return pending->error;
}

void Device::SubmitDetached(SerialCommand command, bool forward) {
  const PendingPtr pending = enqueue(std::move(command));
  if (!forward || pending->done) return;
  // The answer, once it comes, goes to the clients like any unclaimed response.
  pending->wake.async_wait([self = shared_from_this(), pending](const boost::system::error_code&) {
    if (pending->response) self->host_.GetCallbacks().SerialEvent(*pending->response);
  });
}

void Device::pump() {
  if (current_) {
    // The wire stays taken until the tethrin has finished the command, and, unless a handler is
    // still at work on its answer, until the command has its answer.
    if (!current_->released || !(current_->done || current_->claiming)) return;
    current_ = nullptr;
  }
  while (!queue_.empty()) {
    PendingPtr next = queue_.front();
    queue_.pop_front();
    if (next->done) continue;
    writeCurrent(next);
    return;
  }
}

void Device::writeCurrent(const PendingPtr& pending) {
  current_ = pending;
  pending->written = true;
  pending->acknowledged = false;
  pending->released = false;
  armDeadline(pending, host_.CommandTimeout());
  sendBytes(pending->command.command);
}

void Device::sendBytes(std::string bytes) {
  std::shared_ptr<PortIO> port;
  {
    base::MutexLock lock(port_mu_);
    port = port_;
  }
  if (!port) return;  // Close is failing every command
  base::Log& log = host_.Log();
  log.processor("[WRITE] {}", bytes);
  port->Write(std::move(bytes), [&log](const std::string& error) {
    // The command's deadline still runs: a write that failed ends in a timeout, or in the close
    // that an unplug brings.
    if (!error.empty()) log.always("[WRITE] error: {}", error);
  });
}

void Device::armDeadline(const PendingPtr& pending, Clock::duration after) {
  pending->deadline.expires_after(after);
  pending->deadline.async_wait(
      [weak = weak_from_this(), pending](const boost::system::error_code& ec) {
        if (ec) return;  // re-armed or cancelled
        if (auto self = weak.lock()) self->onDeadline(pending);
      });
}

void Device::onDeadline(const PendingPtr& pending) {
  if (pending->done && pending != current_) return;
  if (!pending->written) {
    // Never written: it leaves the queue and can no longer reach the wire.
    std::erase(queue_, pending);
    host_.Log().verboseLine("[WRITE] {} waited too long for the tethrin", pending->command.command);
    finish(pending, std::nullopt, utils::ErrCommandTimedOut);
    return;
  }
  if (!pending->done && !pending->claiming) {
    host_.Log().verboseLine("[WRITE] no reply claimed {} in time", pending->command.command);
    late_.push_back(Late{pending->command, pending->acknowledged,
                         Clock::now() + 2 * host_.CommandTimeout()});
    if (late_.size() > kMaxLateCommands) late_.pop_front();
    finish(pending, std::nullopt, utils::ErrCommandTimedOut);
    // The LED would otherwise stay lit after a command that never completed.
    if (pending->command.LedColor) SubmitDetached(LedOff(), false);
  }
  // Whatever the tethrin still owes for this command, the wire is free again.
  if (pending == current_) {
    current_->released = true;
    current_ = nullptr;
  }
  pump();
}

void Device::finish(const PendingPtr& pending, std::optional<utils::Response> response,
                    base::Error error) {
  if (pending->done) return;
  pending->done = true;
  pending->response = std::move(response);
  pending->error = std::move(error);
  pending->claiming = false;
  if (pending != current_) pending->deadline.cancel();
  pending->wake.cancel();
}

void Device::ResendCurrent(const Fields& fields) {
  const PendingPtr pending = current_;
  if (!pending || pending->done) return;
  if (pending->resends >= kMaxResends) {
    host_.Log().always("[WARNING] uart error {}: giving up on {} after {} resends",
                       base::goList(fields), pending->command.command, kMaxResends);
    finish(pending, std::nullopt, utils::ErrFirmwareError);
    current_ = nullptr;
    pump();
    return;
  }
  ++pending->resends;
  pending->claiming = false;
  writeCurrent(pending);
}

std::vector<std::string> Device::QueuedCommands() const {
  std::vector<std::string> texts;
  if (current_ && !current_->done) texts.push_back(current_->command.command);
  for (const PendingPtr& p : queue_) {
    if (!p->done) texts.push_back(p->command.command);
  }
  return texts;
}

std::size_t Device::QueueSize() const { return QueuedCommands().size(); }

bool Device::WaitsFor(std::string_view text) const {
  return current_ && !current_->done && current_->command.command == text;
}

std::string Device::queueText() const { return base::goList(QueuedCommands()); }

// ---- the record ----------------------------------------------------------------------------------

TethrinInfo Device::Info() const {
  base::MutexLock lock(info_mu_);
  return info_;
}

std::string Device::PortName() const {
  base::MutexLock lock(info_mu_);
  return info_.PortName;
}

void Device::SetStatus(std::string status) {
  base::MutexLock lock(info_mu_);
  info_.Status = std::move(status);
}

void Device::SetFirmwareVersion(std::string version) {
  base::MutexLock lock(info_mu_);
  info_.FirmwareVersion = std::move(version);
}

// ---- the reply pipeline -------------------------------------------------------------------------

void Device::OnChunk(std::string_view chunk) {
  receive_buffer_.append(chunk);
  while (std::optional<std::string> message = ExtractMessage(receive_buffer_, host_.Log())) {
    host_.Log().processor("[PROCESSOR MSG]: {}", *message);
    ProcessReply(Parameters(*message));
  }
}

void Device::ProcessReply(const Fields& fields) {
  base::Log& log = host_.Log();
  if (fields.empty()) return;
  if (!ValidateMessageParams(fields, log)) {
    log.always("[PROCESSOR] invalid checksum {} command_queue: {} ", base::goList(fields),
               queueText());
    handleFirmwareError(*this, fields);
    return;
  }
  if (fields[0] == "ERROR" || fields[0] == "Unrecognized Command") {
    handleFirmwareError(*this, fields);
    return;
  }
  if (dropLate(fields)) return;
  noteAcknowledgement(fields);
  release(fields[0]);
  const PendingPtr claimant = takeClaim(fields);
  Routed routed = host_.Replies().route(*this, fields);
  if (routed.later) {
    // The handler's own round trips go through this engine: run them as a task and keep taking
    // replies meanwhile. Its claimant's deadline is held while it works.
    host_.Spawn("reply", [](std::shared_ptr<Device> self, PendingPtr waiting,
                            std::function<asio::awaitable<std::optional<utils::Response>>()> later)
                             -> asio::awaitable<void> {
      std::optional<utils::Response> response = co_await later();
      self->settle(waiting, std::move(response));
    }(shared_from_this(), claimant, std::move(routed.later)));
  } else {
    settle(claimant, std::move(routed.response));
  }
  pump();
}

void Device::settle(const PendingPtr& claimant, std::optional<utils::Response> response) {
  if (!claimant) {
    if (response) {
      host_.Log().verboseLine("[PROCESSOR] no command in queue response_params: {}",
                              response->EventName);
      host_.GetCallbacks().SerialEvent(*response);
    }
    pump();
    return;
  }
  if (!response) {
    // The reply answered the command but gave nothing to hand over (a short or garbled reply):
    // the command keeps waiting, within a fresh deadline while it is still on the wire.
    claimant->claiming = false;
    if (claimant == current_) {
      armDeadline(claimant, host_.CommandTimeout());
    } else if (!claimant->done) {
      finish(claimant, std::nullopt, utils::ErrCommandTimedOut);
    }
    pump();
    return;
  }
  finish(claimant, std::move(response), {});
  if (claimant->command.LedColor) SubmitDetached(LedOff(), false);
  pump();
}

void Device::noteAcknowledgement(const Fields& fields) {
  if (!current_ || current_->acknowledged) return;
  const ReplyTest& ack = current_->command.IsAcknowledgement ? current_->command.IsAcknowledgement
                                                             : current_->command.IsResponseMatch;
  if (ack && ack(fields)) current_->acknowledged = true;
}

void Device::release(const std::string& name) {
  base::Log& log = host_.Log();
  if (!ReleasesWriteLock(name)) return;
  // Only the command the tethrin has acknowledged can be finished by it: a release that comes
  // before that belongs to an earlier command.
  if (current_ && current_->acknowledged && !current_->released) {
    current_->released = true;
    log.processor("[MUTEX] unlocking {}", name);
    return;
  }
  log.processor("[MUTEX WARNING] avoiding unlocking an unlocked mutex {{{}}}", name);
}

bool Device::dropLate(const Fields& fields) {
  const auto now = Clock::now();
  std::erase_if(late_, [&](const Late& l) { return l.until < now; });
  if (late_.empty()) return false;
  // An answer to the command on the wire is its own once the tethrin has acknowledged that
  // command, or when the answer is itself the acknowledgement (nothing tells two such answers
  // apart, and they carry the same content).
  if (current_ && !current_->done && current_->command.IsResponseMatch &&
      (current_->acknowledged || !current_->command.IsAcknowledgement) &&
      current_->command.IsResponseMatch(fields)) {
    return false;
  }
  for (auto it = late_.begin(); it != late_.end(); ++it) {
    const SerialCommand& c = it->command;
    // The tethrin answers in order: the first acknowledgement or answer of this shape belongs to
    // the oldest command still owed one.
    const bool ack = !it->acknowledged && c.IsAcknowledgement && c.IsAcknowledgement(fields);
    const bool answer = !ack && c.IsResponseMatch && c.IsResponseMatch(fields);
    if (!ack && !answer) continue;
    ++late_dropped_;
    host_.Log().always("[WARNING] dropping late reply {} to timed-out command {}",
                       base::goList(fields), c.command);
    if (ack) {
      it->acknowledged = true;
    } else {
      late_.erase(it);
    }
    return true;
  }
  return false;
}

Device::PendingPtr Device::takeClaim(const Fields& fields) {
  if (!current_ || current_->done || current_->claiming || !current_->acknowledged) return nullptr;
  const ReplyTest& test = current_->command.IsResponseMatch;
  if (!test || !test(fields)) return nullptr;
  // Its answer is here: its handler's own round trips must not count against its deadline.
  current_->claiming = true;
  current_->deadline.cancel();
  armDeadline(current_, host_.CommandTimeout());
  return current_;
}

}  // namespace bridge::usbserial
