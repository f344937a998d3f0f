// The simulator's threads: a reader per link, one writer for the simulator's life.
#include "sim/simulator.h"

#include <algorithm>
#include <utility>

namespace bridge::sim {
namespace {

// The longest wait of one read. The reader looks at its stop token only between reads, so this
// also bounds how long stopReader() waits for an idle link.
constexpr auto kReadSlice = std::chrono::milliseconds(20);
// 115200 baud, 10 bits on the wire per byte (start, 8 data, stop).
constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 115200);
// Bytes written between two sleeps when pacing: 8 bytes at about 86.8 µs each make a sleep of
// roughly 0.7 ms.
constexpr std::size_t kPaceChunk = 8;

}  // namespace

Simulator::Simulator(LinkOpener opener) : opener_(std::move(opener)) {}

Simulator::~Simulator() { stop(); }

// A failed opener returns before started_ is set, so start() can be tried again after an error.
base::Error Simulator::start() {
  std::lock_guard control(control_mu_);
  {
    std::lock_guard lock(mu_);
    if (started_) return base::Error("simulator already started");
  }
  auto link = opener_();
  if (!link.ok()) return link.error();
  {
    std::lock_guard lock(link_mu_);
    link_ = std::move(link).value();
  }
  {
    std::lock_guard lock(mu_);
    started_ = true;
    plugged_ = true;
  }
  writer_ = std::jthread([this](std::stop_token stop) { writeLoop(stop); });
  // Comes last: with plugged_ still false, enqueue() would drop the replies to the first commands
  // read.
  startReader();
  return {};
}

// Ends the reader first, then the writer, and closes the link once neither thread can use it. The
// joinable() and null checks make a second call harmless, as when the destructor follows an
// explicit stop().
void Simulator::stop() {
  std::lock_guard control(control_mu_);
  stopReader();
  {
    std::lock_guard lock(mu_);
    plugged_ = false;
    queue_.clear();
  }
  if (writer_.joinable()) {
    writer_.request_stop();
    writer_.join();
  }
  std::lock_guard lock(link_mu_);
  if (link_) link_->close();
  link_.reset();
}

// Hands the reader a bare pointer. It stays valid because stop() and unplug() join the reader
// before they reset link_.
void Simulator::startReader() {
  Link* link = nullptr;
  {
    std::lock_guard lock(link_mu_);
    link = link_.get();
  }
  if (link == nullptr) return;
  reader_ = std::jthread([this, link](std::stop_token stop) { readLoop(stop, link); });
}

// Call without feed_mu_, mu_ or link_mu_ held: the reader may need the first two to finish its
// batch, and the join would then wait forever.
void Simulator::stopReader() {
  if (reader_.joinable()) {
    reader_.request_stop();
    reader_.join();
  }
}

void Simulator::unplug() {
  std::lock_guard control(control_mu_);
  stopReader();
  {
    std::lock_guard lock(mu_);
    plugged_ = false;
    queue_.clear();
    inject_.clear();
  }
  // The queue was emptied behind the writer's back: wake_ ends its wait for an output that is
  // gone, and idle_ releases waitIdle(), which the writer would not notify.
  wake_.notify_all();
  idle_.notify_all();
  {
    std::lock_guard lock(link_mu_);
    if (link_) link_->close();
    link_.reset();
  }
  // Done after the reader is joined, so no late bytes can start a new partial command.
  tethrin_.resetInput();
}

base::Error Simulator::replug() {
  std::lock_guard control(control_mu_);
  {
    std::lock_guard lock(link_mu_);
    if (link_) return {};
  }
  auto link = opener_();
  if (!link.ok()) return link.error();
  {
    std::lock_guard lock(link_mu_);
    link_ = std::move(link).value();
  }
  {
    std::lock_guard lock(mu_);
    plugged_ = true;
  }
  startReader();
  return {};
}

bool Simulator::plugged() const {
  std::lock_guard lock(link_mu_);
  return link_ != nullptr;
}

std::string Simulator::path() const {
  std::lock_guard lock(link_mu_);
  return link_ ? link_->path() : std::string();
}

// Takes feed_mu_ before mu_, the order readLoop() uses through enqueue(); the reverse order could
// deadlock.
void Simulator::setSilent(bool on) {
  std::lock_guard feed(feed_mu_);
  std::lock_guard lock(mu_);
  silent_ = on;
}

void Simulator::setReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard feed(feed_mu_);
  std::lock_guard lock(mu_);
  reply_delay_ = delay;
}

void Simulator::setPacing(bool on) {
  std::lock_guard lock(mu_);
  pacing_ = on;
}

void Simulator::injectBeforeNextFrame(std::string bytes) {
  std::lock_guard lock(mu_);
  inject_ += bytes;
}

void Simulator::sendRaw(std::string bytes) { enqueue({Output{std::move(bytes), {}}}, false); }

bool Simulator::pressButton(const std::string& serial) {
  auto out = tethrin_.pressButton(serial);
  if (out.empty()) return false;
  enqueue(std::move(out), true);
  return true;
}

bool Simulator::setAdvertising(const std::string& serial, bool on) {
  // The empty callback only tests that the serial exists, since an empty result from
  // setAdvertising() may just mean there was nothing to announce.
  if (!tethrin_.withPeripheral(serial, [](Peripheral&) {})) return false;
  enqueue(tethrin_.setAdvertising(serial, on), true);
  return true;
}

bool Simulator::dropLink(const std::string& serial, const std::string& reason) {
  auto out = tethrin_.dropLink(serial, reason);
  if (out.empty()) return false;
  enqueue(std::move(out), true);
  return true;
}

bool Simulator::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // writing_ is needed too: an output leaves the queue before its bytes are written.
  return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !writing_; });
}

void Simulator::enqueue(Outputs outputs, bool add_reply_delay) {
  if (outputs.empty()) return;
  {
    std::lock_guard lock(mu_);
    if (silent_ || !plugged_) return;
    // Only the first output gets the extra delay. The later ones are timed from the write before
    // them, so the whole batch moves back.
    if (add_reply_delay) outputs.front().delay += reply_delay_;
    const auto now = std::chrono::steady_clock::now();
    for (auto& out : outputs) queue_.push_back({next_id_++, std::move(out.bytes), out.delay, now});
  }
  wake_.notify_all();
}

void Simulator::readLoop(std::stop_token stop, Link* link) {
  while (!stop.stop_requested()) {
    auto bytes = link->read(kReadSlice);
    if (!bytes.ok()) return;
    if (bytes->empty()) continue;
    std::lock_guard feed(feed_mu_);
    enqueue(tethrin_.receive(*bytes), true);
  }
}

void Simulator::writeLoop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      wake_.wait(lock, stop, [this] { return !queue_.empty(); });
      continue;
    }
    const Pending& front = queue_.front();
    // A pause counts from the end of the previous write, or from queueing if that was later. With
    // a write ending at 5 ms, an output queued at 0 with a 30 ms delay is due at 35 ms; one queued
    // at 100 ms with 10 ms is due at 110 ms.
    const auto due = std::max(front.queued, last_write_) + front.delay;
    if (std::chrono::steady_clock::now() < due) {
      // Wake early when the queue changes under us (unplug clears it).
      const auto id = front.id;
      wake_.wait_until(lock, stop, due,
                       [this, id] { return queue_.empty() || queue_.front().id != id; });
      continue;
    }
    std::string bytes = std::exchange(inject_, {}) + queue_.front().bytes;
    queue_.pop_front();
    writing_ = true;
    // writeBytes() locks mu_ itself, and others must be able to queue output during a slow, paced
    // write.
    lock.unlock();
    writeBytes(bytes);
    lock.lock();
    writing_ = false;
    last_write_ = std::chrono::steady_clock::now();
    if (queue_.empty()) idle_.notify_all();
  }
}

void Simulator::writeBytes(const std::string& bytes) {
  bool pace = false;
  {
    std::lock_guard lock(mu_);
    pace = pacing_;
  }
  std::lock_guard lock(link_mu_);
  if (!link_) return;  // unplugged: the bytes have nowhere to go
  if (!pace) {
    (void)link_->write(bytes);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t n = std::min(kPaceChunk, bytes.size() - done);
    if (link_->write(std::string_view(bytes).substr(done, n))) return;
    done += n;
    // Sleeps until a time counted from the start of the write, so one late wake-up doesn't add to
    // the next. After 16 bytes that is about 1.39 ms.
    std::this_thread::sleep_until(start + kByteTime * static_cast<long>(done));
  }
}

}  // namespace bridge::sim
