// Device: the port, the command queue with its bounded waits, and the reply pipeline.
#include "usbserial/device.h"

#include <algorithm>

#include "base/log.h"
#include "usbserial/adapter_replies.h"
#include "usbserial/led.h"
#include "usbserial/line_format.h"
#include "usbserial/serial_link.h"
#include "utils/errors.h"

namespace bridge::usbserial {

using Clock = std::chrono::steady_clock;

Device::Device(SerialLink& link, std::string port_name) : link_(link) {
  info_.PortName = std::move(port_name);
}

Device::~Device() {
  // A device dropped while open (a test, or an opening that lost a race) still releases its port.
  std::shared_ptr<PortIO> port;
  {
    std::lock_guard lock(port_mu_);
    port = std::move(port_);
  }
  if (port) port->Close();
}

base::Error Device::Open(std::shared_ptr<PortIO> port) {
  {
    std::lock_guard lock(port_mu_);
    if (opened_ || closed_ || !port) return utils::SerialPortClosed;
    opened_ = true;
    port_ = port;
  }
  link_.Log().verboseLine("[RX] serial start");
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
  // Runs on the I/O thread. Any read failure means the tethrin is gone for this device: close it
  // at once instead of reading again, so a vanished port never spins.
  if (!error.empty()) {
    Close();
    link_.Log().always("[RX WARNING] {} open: {}", error, IsOpen());
  }
  link_.Log().verboseLine("[RX] serial shutdown");
}

void Device::Close() {
  std::shared_ptr<PortIO> port;
  {
    std::lock_guard lock(port_mu_);
    if (closed_) return;
    closed_ = true;
    port = std::move(port_);
  }
  lock_.Close();
  {
    std::lock_guard lock(queue_mu_);
    queue_closed_ = true;
    for (const PendingPtr& p : queue_) {
      p->done = true;
      p->error = utils::SerialPortClosed;
    }
    queue_.clear();
  }
  queue_cv_.notify_all();
  if (port) port->Close();
}

bool Device::IsOpen() const {
  std::lock_guard lock(port_mu_);
  return port_ != nullptr;
}

base::Error Device::Write(std::string_view text) { return WriteBytes(std::string(text)); }

base::Error Device::WriteBytes(std::string bytes) { return writeLocked(std::move(bytes), 0); }

WriteLock::Outcome Device::takeLock(WriteLock::Holder holder, Clock::time_point deadline) {
  const std::uint64_t seen = lock_.Generation();
  const WriteLock::Outcome outcome = lock_.LockUntil(holder, deadline);
  if (outcome != WriteLock::Outcome::TimedOut) return outcome;
  // The whole wait passed under one hold that nobody will ever release (its command completed or
  // gave up, or it was a write outside the queue whose ending reply never came). Without taking it
  // over, every later command on this tethrin would fail.
  if (lock_.IsLocked() && lock_.Generation() == seen && !isLive(lock_.CurrentHolder())) {
    link_.Log().always("[MUTEX WARNING] taking over a write lock held since before a full wait");
    lock_.TakeOver(holder);
    return WriteLock::Outcome::Taken;
  }
  return outcome;
}

bool Device::isLive(WriteLock::Holder holder) const {
  if (holder == 0) return false;
  std::lock_guard lock(queue_mu_);
  return std::any_of(queue_.begin(), queue_.end(),
                     [&](const PendingPtr& p) { return p->id == holder && !p->done; });
}

base::Error Device::writeLocked(std::string bytes, WriteLock::Holder holder) {
  base::Log& log = link_.Log();
  if (!IsOpen()) return utils::SerialPortClosed;
  log.verboseLine("[MUTEX] state before write {}", lock_.IsLocked());
  switch (takeLock(holder, Clock::now() + link_.LockWaitBound())) {
    case WriteLock::Outcome::Closed:
      return utils::SerialPortClosed;
    case WriteLock::Outcome::TimedOut:
      return utils::ErrCommandTimedOut;
    case WriteLock::Outcome::Taken:
      break;
  }
  log.processor("[WRITE] {}", bytes);
  if (base::Error err = sendRaw(std::move(bytes))) {
    // The lock stays taken: a reply releases it, or the command's timeout does.
    log.always("[WRITE] error: {}", err.text());
  }
  return {};
}

base::Error Device::sendRaw(std::string bytes) {
  std::shared_ptr<PortIO> port;
  {
    std::lock_guard lock(port_mu_);
    port = port_;
  }
  if (!port) return utils::SerialPortClosed;
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::string error;
  };
  auto wait = std::make_shared<Wait>();
  port->Write(std::move(bytes), [wait](const std::string& error) {
    std::lock_guard lock(wait->mu);
    wait->done = true;
    wait->error = error;
    wait->cv.notify_all();
  });
  std::unique_lock lock(wait->mu);
  if (!wait->cv.wait_for(lock, link_.CommandTimeout(), [&] { return wait->done; })) {
    return base::Error("write did not complete");
  }
  return wait->error.empty() ? base::Error() : base::Error(wait->error);
}

PendingPtr Device::Enqueue(SerialCommand command) {
  auto pending = std::make_shared<PendingCommand>();
  pending->command = std::move(command);
  // The completion callback is always ours: it stores the response and wakes the sender. It holds
  // a plain pointer so the command does not keep itself alive; dispatch holds the pending command
  // while it calls it.
  pending->command.OnComplete = [this, raw = pending.get()](const utils::Response& response) {
    {
      std::lock_guard lock(queue_mu_);
      if (raw->done) return;  // the sender gave up just before the claim
      raw->done = true;
      raw->response = response;
    }
    queue_cv_.notify_all();
  };
  std::lock_guard lock(queue_mu_);
  if (queue_closed_) return nullptr;
  pending->id = next_id_++;
  queue_.push_back(pending);
  return pending;
}

base::Result<utils::Response> Device::Submit(SerialCommand command) {
  PendingPtr pending = Enqueue(std::move(command));
  if (!pending) return utils::SerialPortClosed;
  base::Error err = writeLocked(pending->command.command, pending->id);
  if (err == utils::SerialPortClosed) {
    (void)writeLocked(pending->command.command, pending->id);
  } else if (err == utils::ErrCommandTimedOut) {
    finish(pending, std::nullopt, utils::ErrCommandTimedOut);
  }
  return await(pending);
}

base::Result<utils::Response> Device::await(const PendingPtr& pending) {
  const auto deadline = Clock::now() + link_.CommandTimeout();
  std::unique_lock lock(queue_mu_);
  queue_cv_.wait_until(lock, deadline, [&] { return pending->done; });
  if (!pending->done) {
    const auto it = std::find(queue_.begin(), queue_.end(), pending);
    if (it == queue_.end()) {
      // dispatch has just taken it and is about to complete it.
      queue_cv_.wait(lock, [&] { return pending->done; });
    } else {
      queue_.erase(it);
      pending->done = true;
      pending->error = utils::ErrCommandTimedOut;
      lock.unlock();
      lock_.ReleaseIf(pending->id);
      link_.Log().verboseLine("[WRITE] no reply claimed {} in time", pending->command.command);
      return utils::ErrCommandTimedOut;
    }
  }
  if (pending->response) return *pending->response;
  return pending->error;
}

void Device::finish(const PendingPtr& pending, std::optional<utils::Response> response,
                    base::Error error) {
  {
    std::lock_guard lock(queue_mu_);
    const auto it = std::find(queue_.begin(), queue_.end(), pending);
    if (it != queue_.end()) queue_.erase(it);
    if (!pending->done) {
      pending->done = true;
      pending->response = std::move(response);
      pending->error = std::move(error);
    }
  }
  queue_cv_.notify_all();
  lock_.ReleaseIf(pending->id);
}

TethrinInfo Device::Info() const {
  std::lock_guard lock(info_mu_);
  return info_;
}

std::string Device::PortName() const {
  std::lock_guard lock(info_mu_);
  return info_.PortName;
}

void Device::SetStatus(std::string status) {
  std::lock_guard lock(info_mu_);
  info_.Status = std::move(status);
}

void Device::SetFirmwareVersion(std::string version) {
  std::lock_guard lock(info_mu_);
  info_.FirmwareVersion = std::move(version);
}

std::vector<std::string> Device::QueuedCommands() const {
  std::lock_guard lock(queue_mu_);
  std::vector<std::string> texts;
  texts.reserve(queue_.size());
  for (const PendingPtr& p : queue_) texts.push_back(p->command.command);
  return texts;
}

std::size_t Device::QueueSize() const {
  std::lock_guard lock(queue_mu_);
  return queue_.size();
}

std::string Device::queueText() const { return base::goList(QueuedCommands()); }

void Device::OnChunk(std::string_view chunk) {
  // On the I/O thread: only buffer work here; every reply line is handled in a task of its own.
  receive_buffer_.append(chunk);
  while (std::optional<std::string> message = ExtractMessage(receive_buffer_, link_.Log())) {
    link_.Log().processor("[PROCESSOR MSG]: {}", *message);
    link_.Spawn("reply", [self = shared_from_this(), fields = Parameters(*message)] {
      self->ProcessReply(fields);
    });
  }
}

void Device::ProcessReply(const Fields& fields) {
  base::Log& log = link_.Log();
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
  tryUnlock(fields[0]);
  std::optional<utils::Response> response = link_.Router().route(*this, fields);
  if (!response) return;
  dispatch(fields, *response);
}

bool Device::tryUnlock(const std::string& name) {
  base::Log& log = link_.Log();
  if (!ReleasesWriteLock(name)) {
    if (!lock_.IsLocked()) {
      log.processor("[MUTEX WARNING] avoiding unlocking an unlocked mutex {{{}}}", name);
    }
    return false;
  }
  if (lock_.TryUnlock()) {
    log.processor("[MUTEX] unlocking {}", name);
    return true;
  }
  log.processor("[MUTEX WARNING] avoiding unlocking an unlocked mutex {{{}}}", name);
  return false;
}

void Device::dispatch(const Fields& fields, const utils::Response& response) {
  PendingPtr claimed;
  {
    std::lock_guard lock(queue_mu_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      const auto& test = (*it)->command.IsResponseMatch;
      if (test && test(fields)) {
        claimed = *it;
        queue_.erase(it);
        break;
      }
    }
  }
  if (!claimed) {
    link_.Log().verboseLine("[PROCESSOR] no command in queue response_params: {}",
                            base::goList(fields));
    link_.GetCallbacks().SerialEvent(response);
    return;
  }
  if (claimed->command.OnComplete) claimed->command.OnComplete(response);
  if (claimed->command.LedColor) {
    SerialLink& link = link_;
    link_.Spawn("led-off", [&link] { (void)link.Write(LedOff()); });
  }
}

void Device::ResendHead(const Fields& fields) {
  PendingPtr head;
  bool give_up = false;
  {
    std::lock_guard lock(queue_mu_);
    if (queue_.empty()) return;
    head = queue_.front();
    if (head->resends >= kMaxResends) {
      give_up = true;
    } else {
      ++head->resends;
    }
  }
  if (give_up) {
    link_.Log().always("[WARNING] uart error {}: giving up on {} after {} resends",
                       base::goList(fields), head->command.command, kMaxResends);
    finish(head, std::nullopt, utils::ErrFirmwareError);
    return;
  }
  (void)sendRaw(head->command.command);
}

}  // namespace bridge::usbserial
