// In-memory byte pipes and the link built from them.
#include "sim/memory_link.h"

#include <utility>

namespace bridge::sim {

base::Error BytePipe::write(std::string_view bytes) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Error("link closed");
    bytes_.append(bytes);
  }
  ready_.notify_all();
  return {};
}

base::Result<std::string> BytePipe::read(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Returns at once when bytes are waiting or the pipe is closed; the predicate also absorbs
  // spurious wakeups.
  ready_.wait_for(lock, timeout, [this] { return !bytes_.empty() || closed_; });
  // Bytes left over from before the close are delivered first; the error comes only once the pipe
  // is empty.
  if (bytes_.empty() && closed_) return base::Error("link closed");
  // Takes the whole buffer, so writes of "ab" and "cd" before one read arrive as "abcd". After a
  // timeout this is "".
  return std::exchange(bytes_, {});
}

void BytePipe::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool BytePipe::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

// The port shares both pipes, so it stays usable after the link is destroyed.
MemoryLink::MemoryLink()
    : to_sim_(std::make_shared<BytePipe>()),
      from_sim_(std::make_shared<BytePipe>()),
      port_(std::make_shared<MemoryPort>(to_sim_, from_sim_)) {}

base::Result<std::string> MemoryLink::read(std::chrono::milliseconds timeout) {
  return to_sim_->read(timeout);
}

base::Error MemoryLink::write(std::string_view bytes) { return from_sim_->write(bytes); }

void MemoryLink::close() {
  // Bytes already written stay readable; after them the port reads an error, as a serial port
  // does once its device is gone.
  from_sim_->close();
  // Makes the service's later writes fail.
  to_sim_->close();
}

MemoryLinkOpener::MemoryLinkOpener() : state_(std::make_shared<State>()) {}

LinkOpener MemoryLinkOpener::opener() const {
  return [state = state_]() -> base::Result<std::unique_ptr<Link>> {
    auto link = std::make_unique<MemoryLink>();
    {
      std::lock_guard lock(state->mu);
      // Replaces the previous port; whoever still holds the old one keeps its closed or open pipes
      // alive.
      state->port = link->port();
    }
    return std::unique_ptr<Link>(std::move(link));
  };
}

std::shared_ptr<MemoryPort> MemoryLinkOpener::port() const {
  std::lock_guard lock(state_->mu);
  return state_->port;
}

}  // namespace bridge::sim
