// The received-command record.
#include "sim/command_log.h"

#include <string_view>

namespace bridge::sim {
namespace {

// Drops at most one leading "$", so "$VER$" and "VER$" both become "VER$". The view returned
// points into the caller's text, which must outlive it.
std::string_view withoutDollar(std::string_view text) {
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  return text;
}

}  // namespace

void CommandLog::record(ReceivedCommand command) {
  {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(command));
  }
  // Wakes every waiter, since each has its own predicate, and does so after unlocking so none
  // wakes straight into a held mutex.
  changed_.notify_all();
}

std::vector<ReceivedCommand> CommandLog::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

std::vector<std::string> CommandLog::texts() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.text);
  return out;
}

std::size_t CommandLog::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void CommandLog::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

std::optional<ReceivedCommand> CommandLog::waitFor(const Predicate& match,
                                                   std::chrono::milliseconds timeout,
                                                   std::size_t from) const {
  // One fixed deadline, so commands that don't match can't stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mu_);
  std::size_t next = from;
  while (true) {
    for (; next < entries_.size(); ++next) {
      // The predicate runs with mu_ held, so it must not call back into this log.
      if (match(entries_[next])) return entries_[next];
    }
    // A timeout alone doesn't end the wait: if an entry arrived right at the deadline, next is
    // still below the size and the loop scans once more.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && next >= entries_.size()) {
      return std::nullopt;
    }
  }
}

std::optional<ReceivedCommand> CommandLog::waitForPrefix(std::string prefix,
                                                         std::chrono::milliseconds timeout,
                                                         std::size_t from) const {
  const std::string wanted(withoutDollar(prefix));
  return waitFor(
      [&wanted](const ReceivedCommand& c) { return withoutDollar(c.text).starts_with(wanted); },
      timeout, from);
}

}  // namespace bridge::sim
