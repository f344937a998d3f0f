// Device: the port, the command engine with its bounded waits, and the reply pipeline.
#include "usbserial/device.h"

#include <algorithm>

#include "base/log.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/adapter_replies.h"
#include "usbserial/line_format.h"
#include "usbserial/reply_router.h"
#include "utils/errors.h"

namespace bridge::usbserial {

using Clock = std::chrono::steady_clock;

// One command in the engine. Its sender waits on `wake`, which is cancelled when it is done.
struct Device::Pending {
  Pending(const asio::any_io_executor& ex, SerialCommand c, std::shared_ptr<const char> share)
      : command(std::move(c)), deadline(ex), wake(ex, Clock::time_point::max()),
        live(std::move(share)) {}

  SerialCommand command;
  asio::steady_timer deadline;  // while queued: the bound on waiting; once written: on the reply
  asio::steady_timer wake;
  std::shared_ptr<const char> live;
  // Counts the arming of `deadline`: a deadline that had already expired, its handler queued,
  // when the timer was armed again or retired must not count as the new one.
  unsigned deadlineArm = 0;
  bool written = false;
  bool acknowledged = false;  // the tethrin has shown that it took this command
  bool released = false;      // the tethrin has finished its work on it: the wire is free
  bool claiming = false;      // a reply answers it and its handler is still at work
  bool done = false;
  // Timed out before its answer: what the tethrin still owes for it is dropped when it comes.
  bool late = false;
  bool answered = false;  // (late commands) its answer has come and was dropped
  Clock::time_point forgetAt;
  int resends = 0;
  std::optional<utils::Response> response;
  base::Error error;
};

namespace {

// What one reply settles of the replies a command is owed.
enum Owed : unsigned { kNothing = 0, kAcknowledgement = 1, kAnswer = 2, kRelease = 4 };

// The owed replies of `c` that this reply settles, given what has come for it already. The
// acknowledgement comes first: before it, nothing else of the command's replies can be its own.
unsigned settledBy(const SerialCommand& c, bool acknowledged, bool owes_answer, bool released,
                   const Fields& fields) {
  unsigned settles = kNothing;
  if (!acknowledged && c.IsAcknowledgement) {
    if (!c.IsAcknowledgement(fields)) return kNothing;
    settles |= kAcknowledgement;
    acknowledged = true;
  }
  if (owes_answer && c.IsResponseMatch && c.IsResponseMatch(fields)) {
    settles |= kAnswer;
    acknowledged = true;  // an answer is its own acknowledgement
  }
  if (acknowledged && !released && ReleasesCommand(c.command, fields[0])) settles |= kRelease;
  return settles;
}

}  // namespace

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
  ledger_.clear();
  std::deque<PendingPtr> waiting = std::move(queue_);
  queue_.clear();
  if (current_) waiting.push_front(std::exchange(current_, nullptr));
  for (const PendingPtr& p : waiting) finish(p, std::nullopt, utils::SerialPortClosed);
}

// ---- the engine --------------------------------------------------------------------------------

Device::PendingPtr Device::enqueue(SerialCommand command) {
  auto pending = std::make_shared<Pending>(host_.Io().get_executor(), std::move(command), live_);
  if (engine_closed_ || !IsOpen()) {
    pending->done = true;
    pending->error = utils::SerialPortClosed;
    return pending;
  }
  queue_.push_back(pending);
  armDeadline(pending, host_.QueueWaitBound());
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
  // Moved out: the record may outlive this wait in the ledger, its answer need not.
  if (pending->response) co_return std::move(*pending->response);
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
    retireDeadline(*current_);
    current_ = nullptr;
    tidyLedger();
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
  if (!pending->written) ledger_.push_back(pending);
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
  const unsigned arm = ++pending->deadlineArm;
  pending->deadline.expires_after(after);
  pending->deadline.async_wait(
      [weak = weak_from_this(), pending, arm](const boost::system::error_code& ec) {
        if (ec || pending->deadlineArm != arm) return;  // armed again, retired or cancelled
        if (auto self = weak.lock()) self->onDeadline(pending);
      });
}

void Device::retireDeadline(Pending& pending) {
  ++pending.deadlineArm;
  pending.deadline.cancel();
}

void Device::onDeadline(const PendingPtr& pending) {
  if (!pending->written) {
    // Never written: it leaves the queue and can no longer reach the wire.
    std::erase(queue_, pending);
    host_.Log().verboseLine("[WRITE] {} waited too long for the tethrin", pending->command.command);
    finish(pending, std::nullopt, utils::ErrCommandTimedOut);
    return;
  }
  if (!pending->done && !pending->claiming) {
    host_.Log().verboseLine("[WRITE] no reply claimed {} in time", pending->command.command);
    // It keeps its place in the ledger: what the tethrin still sends for it is recognised and
    // dropped instead of reaching a later command.
    pending->late = true;
    pending->forgetAt = Clock::now() + 2 * host_.CommandTimeout();
    finish(pending, std::nullopt, utils::ErrCommandTimedOut);
    // The LED would otherwise stay lit after a command that never completed.
    if (pending->command.LedColor) SubmitDetached(LedOff(), false);
  }
  // Whatever the tethrin still owes for this command, the wire is free again. An answered
  // command leaves the ledger here: a release that never comes must not hold later commands.
  if (pending == current_) {
    current_->released = true;
    current_ = nullptr;
  }
  tidyLedger();
  pump();
}

void Device::finish(const PendingPtr& pending, std::optional<utils::Response> response,
                    base::Error error) {
  if (pending->done) return;
  pending->done = true;
  pending->response = std::move(response);
  pending->error = std::move(error);
  pending->claiming = false;
  // The command on the wire keeps its deadline: it bounds the wait for the release.
  if (pending != current_) retireDeadline(*pending);
  pending->wake.cancel();
}

void Device::tidyLedger() {
  const auto now = Clock::now();
  // Only the command on the wire and timed-out commands are owed anything; a late command is
  // forgotten once it has everything or after its bound.
  std::erase_if(ledger_, [&](const PendingPtr& p) {
    if (p == current_) return false;
    if (!p->late) return true;
    return (p->answered && p->released) || p->forgetAt < now;
  });
  std::size_t late = LateCommands();
  while (late > kLedgerBound) {
    const auto oldest = std::find_if(ledger_.begin(), ledger_.end(),
                                     [](const PendingPtr& p) { return p->late; });
    ledger_.erase(oldest);
    --late;
  }
}

std::size_t Device::LateCommands() const {
  return static_cast<std::size_t>(
      std::count_if(ledger_.begin(), ledger_.end(), [](const PendingPtr& p) { return p->late; }));
}

void Device::ResendCurrent(const Fields& fields) {
  const PendingPtr pending = current_;
  if (!pending || pending->done) return;
  if (pending->resends >= kMaxResends) {
    host_.Log().always("[WARNING] uart error {}: giving up on {} after {} resends",
                       base::goList(fields), pending->command.command, kMaxResends);
    finish(pending, std::nullopt, utils::ErrFirmwareError);
    retireDeadline(*pending);
    current_ = nullptr;
    tidyLedger();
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
  tidyLedger();
  // The tethrin answers in order: the reply belongs to the oldest command that is owed it.
  PendingPtr owner;
  unsigned settles = kNothing;
  for (const PendingPtr& p : ledger_) {
    const bool owes_answer = p->late ? !p->answered : !(p->done || p->claiming);
    settles = settledBy(p->command, p->acknowledged, owes_answer, p->released, fields);
    if (settles != kNothing) {
      owner = p;
      break;
    }
  }
  if (owner && owner->late && (settles & kAnswer) && !owner->command.IsAcknowledgement &&
      current_ && current_ != owner && current_->command.command == owner->command.command) {
    // The same query asked again, with nothing but the answer to tell its replies apart: the
    // answers are alike, so the command on the wire takes this one, and a lost reply does not
    // cost every later query a timeout. The timed-out one still owes its own.
    const unsigned own = settledBy(current_->command, current_->acknowledged,
                                   !(current_->done || current_->claiming), current_->released, fields);
    if (own & kAnswer) {
      owner = current_;
      settles = own;
    }
  }
  if (owner && owner->late) {
    dropLate(owner, settles, fields);
    return;
  }
  if (owner && (settles & (kAcknowledgement | kAnswer))) owner->acknowledged = true;
  releaseWire(owner, settles, fields[0]);
  route((settles & kAnswer) ? claim(owner) : nullptr, fields);
  pump();
}

void Device::route(const PendingPtr& claimant, const Fields& fields) {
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

void Device::releaseWire(const PendingPtr& owner, unsigned settles, const std::string& name) {
  base::Log& log = host_.Log();
  if (settles & kRelease) {
    owner->released = true;
    log.processor("[MUTEX] unlocking {}", name);
  } else if (ReleasesWire(name)) {
    // A release no written command is owed (or one before the tethrin has acknowledged it).
    log.processor("[MUTEX WARNING] avoiding unlocking an unlocked mutex {{{}}}", name);
  }
}

void Device::dropLate(const PendingPtr& owner, unsigned settles, const Fields& fields) {
  if (settles & (kAcknowledgement | kAnswer)) owner->acknowledged = true;
  if (settles & kAnswer) owner->answered = true;
  if (settles & kRelease) owner->released = true;
  tidyLedger();
  if (settles & (kAcknowledgement | kAnswer)) {
    ++late_dropped_;
    host_.Log().always("[WARNING] dropping late reply {} to timed-out command {}",
                       base::goList(fields), owner->command.command);
    return;
  }
  // Only the late command's release: it frees nothing now (the wire was freed when the command
  // timed out), but what the reply reports (a disconnection) still reaches the clients.
  host_.Log().processor("[MUTEX WARNING] avoiding unlocking an unlocked mutex {{{}}}", fields[0]);
  route(nullptr, fields);
  pump();
}

Device::PendingPtr Device::claim(const PendingPtr& owner) {
  // Its answer is here: its handler's own round trips must not count against its deadline.
  owner->claiming = true;
  armDeadline(owner, host_.CommandTimeout());
  return owner;
}

}  // namespace bridge::usbserial
