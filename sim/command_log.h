// The record of every command the simulated tethrin received, with arrival times, so tests can
// assert exact command sequences and wait for a command with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bridge::sim {

struct ReceivedCommand {
  std::string text;  // exactly as on the wire, leading "$" (if any) and final "$" included
  std::string name;  // the first field without the leading "$" ("VER", "BLECHARWRITE")
  std::chrono::steady_clock::time_point at;
};

// Thread-safe.
class CommandLog {
 public:
  using Predicate = std::function<bool(const ReceivedCommand&)>;

  void record(ReceivedCommand command);
  std::vector<ReceivedCommand> entries() const;
  // The texts alone, in arrival order.
  std::vector<std::string> texts() const;
  std::size_t size() const;
  void clear();

  // Waits until a command at position `from` or later matches, up to `timeout`.
  std::optional<ReceivedCommand> waitFor(const Predicate& match, std::chrono::milliseconds timeout,
                                         std::size_t from = 0) const;
  // Waits for a command whose text starts with `prefix` (leading "$" ignored on both sides).
  std::optional<ReceivedCommand> waitForPrefix(std::string prefix, std::chrono::milliseconds timeout,
                                               std::size_t from = 0) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedCommand> entries_;  // GUARDED_BY(mu_)
};

}  // namespace bridge::sim
