// Replay: the adapter's side of a -record transcript played back against a service. Each command
// the service writes is matched with the transcript's next one and answered with the bytes the
// service read after it there, with the recorded pauses (or faster); unplugs and replugs come back
// at their places. Where the service writes something the transcript does not have, the replay
// says so and answers nothing, so a changed behaviour shows up as a line of its report.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "sim/command_assembler.h"
#include "sim/link.h"

namespace bridge::sim {

// Something the adapter's side does, `after` the command it answers was written (in the
// transcript's time).
struct ReplayAction {
  enum class Kind { Write, Unplug, Replug };
  Kind kind = Kind::Write;
  std::chrono::microseconds after{0};
  std::string bytes;      // Write
  std::size_t line = 0;   // in the transcript
};

// One command the service wrote and what followed it until the next.
struct ReplayStep {
  std::string command;
  std::size_t line = 0;
  std::vector<ReplayAction> actions;
};

struct ReplayScript {
  std::string port;                        // the adapter port whose side is played
  std::vector<std::string> options;        // the recording service's options, from the header
  std::vector<ReplayAction> opening;       // before the service's first command
  std::vector<ReplayStep> steps;
  std::vector<std::string> warnings;       // lines that were not events, with their numbers
};

// Reads a transcript. The played port is `port` when given, else the first one adopted (or, in a
// transcript without an adoption, the first one opened). Fails when no port qualifies.
base::Result<ReplayScript> LoadReplayScript(std::istream& in, const std::string& port = {});

// Walks the steps as the service's commands come. Pure: the player below adds threads and time.
class ReplayCursor {
 public:
  // How far ahead a command is looked for when it is not the one expected.
  static constexpr std::size_t kLookAhead = 64;

  explicit ReplayCursor(const ReplayScript& script) : script_(script) {}

  struct Answer {
    bool matched = false;
    std::vector<ReplayAction> actions;
    std::string report;  // non-empty when the command was not the one expected
  };
  Answer take(const std::string& command);
  bool finished() const { return next_ >= script_.steps.size(); }
  std::size_t answered() const { return answered_; }
  std::size_t unexpected() const { return unexpected_; }

 private:
  const ReplayScript& script_;
  std::size_t next_ = 0;
  std::size_t answered_ = 0;
  std::size_t unexpected_ = 0;
};

class Replay {
 public:
  // `speed` divides every recorded pause; 0 plays without pauses. Report lines go to `report`
  // (from the replay's threads, one line at a time).
  Replay(ReplayScript script, LinkOpener opener, double speed, std::function<void(const std::string&)> report);
  ~Replay();
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  base::Error start();
  void stop();
  std::string path() const;
  // Whether every step was taken and everything written.
  bool finished() const;

 private:
  struct Due {
    std::chrono::steady_clock::time_point at;
    ReplayAction action;
  };
  void schedule(const std::vector<ReplayAction>& actions, std::chrono::steady_clock::time_point base);
  void readLoop(std::stop_token stop, Link* link);
  void writeLoop(std::stop_token stop);
  void perform(const ReplayAction& action);
  void startReader();
  void stopReader();
  void noteEnd();

  const ReplayScript script_;
  LinkOpener opener_;
  const double speed_;
  std::function<void(const std::string&)> report_;

  mutable std::mutex link_mu_;
  std::unique_ptr<Link> link_;  // guarded by link_mu_; null while unplugged
  std::jthread reader_;         // started and stopped by start, stop and the writer thread
  CommandAssembler assembler_;  // reader thread only

  mutable std::mutex mu_;       // guards the fields below
  std::condition_variable_any wake_;
  ReplayCursor cursor_;
  std::deque<Due> queue_;
  std::chrono::steady_clock::time_point last_due_{};
  bool busy_ = false;           // the writer is performing an action
  bool end_reported_ = false;
  std::jthread writer_;
};

}  // namespace bridge::sim
