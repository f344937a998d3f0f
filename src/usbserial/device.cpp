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

// One command in the engine. Its sender waits on `wake`, notified when it is done.
struct Device::Pending {
  Pending(const asio::any_io_executor& ex, SerialCommand c, std::shared_ptr<const char> share)
      : command(std::move(c)), wake(ex), live(std::move(share)) {}

  SerialCommand command;
  base::Signal wake;
  std::shared_ptr<const char> live;
  Ledger::Id id = 0;  // once written
  Clock::time_point queuedAt;
  unsigned syncs = 0;  // queries written before it (Ledger::SyncBefore)
  bool written = false;
  bool done = false;
  std::optional<utils::Response> response;
  base::Error error;
};

Device::Device(DeviceHost& host, std::string port_name)
    : host_(host),
      ledger_(host.CommandTimeout(), kLedgerBound),
      // The queries that may go before a command, in order of preference: both are harmless, and
      // neither carries a link, so their answer settles what every link is still owed.
      sync_replies_{ReplySkeletons(VersionText()), ReplySkeletons(LedOffText())},
      timer_(host.Io()) {
  info_.PortName = std::move(port_name);
}

Device::~Device() {
  // A device dropped while open (a test, or an opening that lost a race) still releases its port.
  if (port_) port_->Close();
}

base::Error Device::Open(std::shared_ptr<PortIO> port, std::string received) {
  if (state_ != State::New || !port) return utils::SerialPortClosed;
  state_ = State::Open;
  port_ = port;
  host_.Log().verboseLine("[RX] serial start");
  // The port's reading, like the port itself, is no task of the link's: it lasts as long as the
  // device is open and ends with the port.
  asio::co_spawn(host_.Io(), readPort(weak_from_this(), std::move(port), std::move(received)),
                 asio::detached);
  return {};
}

// Holds the port, not the device: a device dropped without a Close still closes its port, which
// ends this reading.
asio::awaitable<void> Device::readPort(std::weak_ptr<Device> weak, std::shared_ptr<PortIO> port,
                                       std::string received) {
  // Taken in as a read would be, once whoever opened the device has finished with it.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (!received.empty()) {
    if (auto self = weak.lock()) self->OnChunk(received);
  }
  for (;;) {
    const PortRead read = co_await port->Read();
    const std::shared_ptr<Device> self = weak.lock();
    if (!self) co_return;
    if (read.ended) {
      self->onReadEnd(read.error);
      co_return;
    }
    self->OnChunk(read.bytes);
  }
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
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  const std::shared_ptr<PortIO> port = std::move(port_);
  failAll();
  if (port) port->Close();
}

void Device::failAll() {
  ledger_.Close();
  std::deque<PendingPtr> waiting = std::move(queue_);
  queue_.clear();
  queued_bytes_ = 0;
  for (const PendingPtr& p : written_) waiting.push_front(p);
  written_.clear();
  timer_.cancel();
  for (const PendingPtr& p : waiting) finish(p, std::nullopt, utils::SerialPortClosed);
}

// ---- the engine --------------------------------------------------------------------------------

Device::PendingPtr Device::enqueue(SerialCommand command) {
  auto pending = std::make_shared<Pending>(host_.Io().get_executor(), std::move(command), live_);
  if (state_ != State::Open) {
    pending->done = true;
    pending->error = utils::SerialPortClosed;
    return pending;
  }
  const std::size_t bytes = pending->command.command.size();
  if (queue_.size() >= kMaxQueuedCommands || queued_bytes_ + bytes > kMaxQueuedBytes) {
    // Beyond the bound the command is answered at once: a flood of commands costs no memory, and
    // a command that could not be written in time would only fail later.
    host_.Log().verboseLine("[WRITE] queue full, refusing {}", pending->command.command);
    pending->done = true;
    pending->error = utils::ErrAdapterBusy;
    return pending;
  }
  pending->queuedAt = Clock::now();
  queued_bytes_ += bytes;
  queue_.push_back(pending);
  pump();
  rearm();
  return pending;
}

asio::awaitable<base::Result<utils::Response>> Device::Submit(SerialCommand command) {
  // A sender that has gone already (a client that left) has nothing more written for it.
  if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
    co_return utils::ErrCommandTimedOut;
  }
  const PendingPtr pending = enqueue(std::move(command));
  // Keep the device alive while its sender waits.
  const std::shared_ptr<Device> self = shared_from_this();
  while (!pending->done) {
    co_await pending->wake.Wait();
    if (pending->done) break;
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none && !pending->written) {
      // Its sender has gone: a command not yet written is never written. One on the wire runs to
      // its end (the wait goes on), and its answer still goes where it would have.
      finish(pending, std::nullopt, utils::ErrCommandTimedOut);
      rearm();
      co_return utils::ErrCommandTimedOut;
    }
  }
  // Moved out: the record may outlive this wait in the ledger, its answer need not.
  if (pending->response) co_return std::move(*pending->response);
  co_return pending->error;
}

void Device::SubmitDetached(SerialCommand command, bool forward) {
  const PendingPtr pending = enqueue(std::move(command));
  if (!forward || pending->done) return;
  host_.Spawn("forward", forwardAnswer(shared_from_this(), pending));
}

// The answer, once it comes, goes to the clients like any unclaimed response.
asio::awaitable<void> Device::forwardAnswer(std::shared_ptr<Device> self, PendingPtr pending) {
  while (!pending->done) co_await pending->wake.Wait();
  if (pending->response) self->host_.GetCallbacks().SerialEvent(*pending->response);
}

void Device::pump() {
  while (ledger_.WireFree() && !queue_.empty()) {
    PendingPtr next = queue_.front();
    if (!next->done && syncFirst(next)) continue;
    queue_.pop_front();
    queued_bytes_ -= next->command.command.size();
    if (next->done) continue;
    write(next);
  }
}

// Rule 13: a timed-out command still owed replies that `next` will be sent may have lost its write
// or may still be answered; the order of the lines cannot tell which. A query whose answer nobody
// owes goes first: once it is answered, whatever was owed before it never comes, and `next` goes
// out unambiguous. Only after a timeout (nothing is owed otherwise), at most kMaxSyncs times for
// one command (again only when the query before it had a reply, which may have settled an older
// query's debt instead of its own).
bool Device::syncFirst(const PendingPtr& next) {
  if (!ledger_.Owes() || next->syncs >= Ledger::kMaxSyncs) return false;
  // A tethrin that has said nothing since the last query would not answer this one either: the
  // command goes out as it would have, at no second timeout's cost.
  if (sync_heard_ && *sync_heard_ == lines_heard_) return false;
  const std::optional<std::size_t> query =
      ledger_.SyncBefore(ReplySkeletons(next->command.command), sync_replies_);
  if (!query) return false;
  ++next->syncs;
  SerialCommand command = *query == 0 ? TethrinVersion() : LedOff();
  host_.Log().always("[WARNING] a timed-out command may take the replies of {}: asking {} first",
                     next->command.command, command.command);
  // Its sender is the engine: its answer goes nowhere, its timeout ends only itself.
  auto sync = std::make_shared<Pending>(host_.Io().get_executor(), std::move(command), live_);
  sync->queuedAt = Clock::now();
  sync_heard_ = lines_heard_;
  write(sync);
  return true;
}

void Device::write(const PendingPtr& pending) {
  pending->id = next_id_++;
  pending->written = true;
  written_.push_back(pending);
  ledger_.Written(pending->id, OwedBy(pending->command), Clock::now());
  sendBytes(pending->command.command);
}

namespace {

// One write on its way: the port keeps the writes whole and in order.
asio::awaitable<void> writeOut(std::shared_ptr<PortIO> port, std::string bytes, base::Log& log) {
  const std::string error = co_await port->Write(std::move(bytes));
  // The command's deadline still runs: a write that failed ends in a timeout, or in the close that
  // an unplug brings.
  if (!error.empty()) log.always("[WRITE] error: {}", error);
}

}  // namespace

void Device::sendBytes(std::string bytes) {
  if (!port_) return;  // closed: every command has failed
  base::Log& log = host_.Log();
  log.processor("[WRITE] {}", bytes);
  asio::co_spawn(host_.Io(), writeOut(port_, std::move(bytes), log), asio::detached);
}

void Device::rearm() {
  if (state_ != State::Open) return;
  std::optional<Clock::time_point> next = ledger_.NextDeadline();
  for (const PendingPtr& p : queue_) {
    if (p->done) continue;
    const Clock::time_point bound = p->queuedAt + host_.QueueWaitBound();
    if (!next || bound < *next) next = bound;
    break;  // queued in order: the first one waiting has the nearest bound
  }
  const Clock::time_point at = next.value_or(Clock::time_point::max());
  if (at == timer_at_) return;
  timer_at_ = at;
  const unsigned arm = ++timer_arm_;
  if (at == Clock::time_point::max()) {
    timer_.cancel();
    return;
  }
  timer_.expires_at(at);
  timer_.async_wait([weak = weak_from_this(), arm](const boost::system::error_code& ec) {
    if (ec) return;
    auto self = weak.lock();
    if (!self || self->timer_arm_ != arm) return;  // armed again meanwhile
    self->timer_at_ = Clock::time_point::max();
    self->onTimer();
  });
}

void Device::onTimer() {
  const Clock::time_point now = Clock::now();
  std::vector<Ledger::Ended> done;
  ledger_.Tick(now, done);
  ended(done);
  expireQueue(now);
  pump();
  forgetWritten();
  rearm();
}

void Device::expireQueue(Clock::time_point now) {
  for (const PendingPtr& p : queue_) {
    if (p->done || p->queuedAt + host_.QueueWaitBound() > now) continue;
    // Never written: it leaves the queue and can no longer reach the wire.
    host_.Log().verboseLine("[WRITE] {} waited too long for the tethrin", p->command.command);
    finish(p, std::nullopt, utils::ErrCommandTimedOut);
  }
}

// Carries out what the ledger decided for commands that end without an answer.
void Device::ended(const std::vector<Ledger::Ended>& done, const Fields* fields) {
  for (const Ledger::Ended& e : done) {
    const PendingPtr p = writtenCommand(e.id);
    if (!p || p->done) continue;
    switch (e.outcome) {
      case Ledger::Outcome::TimedOut:
        host_.Log().verboseLine("[WRITE] no reply claimed {} in time", p->command.command);
        finish(p, std::nullopt, utils::ErrCommandTimedOut);
        // The LED would otherwise stay lit after a command that never completed.
        if (p->command.LedColor) SubmitDetached(LedOff(), false);
        break;
      case Ledger::Outcome::Refused:
        host_.Log().always("[WARNING] uart error {}: giving up on {} after {} resends",
                           fields ? base::goList(*fields) : std::string("[]"), p->command.command,
                           kMaxResends);
        finish(p, std::nullopt, utils::ErrFirmwareError);
        break;
      case Ledger::Outcome::Unanswered:
        host_.Log().always("[WARNING] the tethrin finished {} without its data: the link is gone",
                           p->command.command);
        finish(p, std::nullopt, utils::ErrBluetoothDeviceNotConnected);
        if (p->command.LedColor) SubmitDetached(LedOff(), false);
        break;
    }
  }
}

Device::PendingPtr Device::writtenCommand(Ledger::Id id) const {
  for (const PendingPtr& p : written_) {
    if (p->id == id) return p;
  }
  return nullptr;
}

void Device::forgetWritten() {
  std::erase_if(written_, [&](const PendingPtr& p) { return p->done && !ledger_.Holds(p->id); });
}

void Device::finish(const PendingPtr& pending, std::optional<utils::Response> response,
                    base::Error error) {
  if (pending->done) return;
  pending->done = true;
  pending->response = std::move(response);
  pending->error = std::move(error);
  pending->wake.Notify();
}

std::size_t Device::LateCommands() const { return ledger_.LateCommands(); }

void Device::ResendCurrent(const Fields& fields, bool maybe_duplicate) {
  const std::optional<Ledger::Id> id = ledger_.OnWire();
  if (!id) return;
  std::vector<Ledger::Ended> done;
  if (ledger_.Resend(Clock::now(), maybe_duplicate, done)) {
    if (const PendingPtr p = writtenCommand(*id)) sendBytes(p->command.command);
  }
  ended(done, &fields);
  pump();
  forgetWritten();
  rearm();
}

std::vector<std::string> Device::QueuedCommands() const {
  std::vector<std::string> texts;
  if (const std::optional<Ledger::Id> id = ledger_.Waiting()) {
    if (const PendingPtr p = writtenCommand(*id); p && !p->done) texts.push_back(p->command.command);
  }
  for (const PendingPtr& p : queue_) {
    if (!p->done) texts.push_back(p->command.command);
  }
  return texts;
}

std::size_t Device::QueueSize() const { return QueuedCommands().size(); }

bool Device::WaitsFor(std::string_view text) const {
  const std::optional<Ledger::Id> id = ledger_.Waiting();
  if (!id) return false;
  const PendingPtr p = writtenCommand(*id);
  return p && !p->done && p->command.command == text;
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
  ledger_.Heard(Clock::now());
  ++lines_heard_;
  // The reply's row of the table, for everything below: its checksum rule, whether it frees the
  // wire, its handler.
  const ReplyKind* kind = host_.Replies().Find(fields[0]);
  if (!ValidateMessageParams(fields, kind, log)) {
    log.always("[PROCESSOR] invalid checksum {} command_queue: {} ", base::goList(fields),
               queueText());
    handleFirmwareError(*this, fields);
    return;
  }
  if (fields[0] == "ERROR" || fields[0] == "Unrecognized Command") {
    handleFirmwareError(*this, fields);
    return;
  }
  std::vector<Ledger::Ended> done;
  const Ledger::ReplyDecision d = ledger_.Reply(fields, Clock::now(), done);
  ended(done);
  const PendingPtr owner = d.kind == Ledger::ReplyKind::Unowed ? nullptr : writtenCommand(d.id);
  switch (d.kind) {
    case Ledger::ReplyKind::Late:
      log.always("[WARNING] dropping late reply {} to timed-out command {}", base::goList(fields),
                 owner ? owner->command.command : std::string());
      break;
    case Ledger::ReplyKind::LateRelease:
      // It frees nothing now (the wire was freed when the command timed out), but what the reply
      // reports (a disconnection) still reaches the clients.
      log.processor("[MUTEX WARNING] avoiding unlocking an unlocked mutex {{{}}}", fields[0]);
      route(nullptr, kind, fields);
      break;
    case Ledger::ReplyKind::Unowed:
      if (kind != nullptr && kind->releasesWire) {
        log.processor("[MUTEX WARNING] avoiding unlocking an unlocked mutex {{{}}}", fields[0]);
      }
      route(nullptr, kind, fields);
      break;
    case Ledger::ReplyKind::Answer:
    case Ledger::ReplyKind::Progress:
      if (d.release) log.processor("[MUTEX] unlocking {}", fields[0]);
      route(d.kind == Ledger::ReplyKind::Answer ? owner : nullptr, kind, fields);
      break;
  }
  pump();
  forgetWritten();
  rearm();
}

void Device::route(const PendingPtr& claimant, const ReplyKind* kind, const Fields& fields) {
  Routed routed = host_.Replies().route(*this, kind, fields);
  if (routed.later) {
    // The handler's own round trips go through this engine: run them as a task and keep taking
    // replies meanwhile. Its claimant's deadline is held while it works.
    if (claimant) ledger_.AnswerDeferred(claimant->id);
    host_.Spawn("reply", [](std::shared_ptr<Device> self, PendingPtr waiting,
                            std::function<asio::awaitable<std::optional<utils::Response>>()> later)
                             -> asio::awaitable<void> {
      std::optional<utils::Response> response = co_await later();
      self->settle(waiting, std::move(response));
      self->pump();
      self->forgetWritten();
      self->rearm();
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
    return;
  }
  if (claimant->done) return;  // the device closed meanwhile
  if (!response) {
    // The reply answered the command but gave nothing to hand over (a short or garbled reply):
    // the command keeps waiting within the deadline it had.
    std::vector<Ledger::Ended> done;
    ledger_.AnswerUnusable(claimant->id, done);
    ended(done);
    return;
  }
  ledger_.AnswerDelivered(claimant->id);
  finish(claimant, std::move(response), {});
  if (claimant->command.LedColor) SubmitDetached(LedOff(), false);
}

}  // namespace bridge::usbserial
