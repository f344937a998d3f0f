// Ledger: the replies the tethrin still owes for the commands written to it, as a pure state
// machine. It does no I/O and keeps no timers: the device tells it what happened (a command went on
// the wire, a reply line came, a deadline passed, the device closed) with the time, and it answers
// with what follows (this reply answers that command, the wire is free, that command timed out, send
// it again, drop this reply as late). The tethrin answers in order and carries no request ids, so
// every rule here follows from that order; docs/architecture.md lists the rules.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bridge::usbserial {

using LedgerFields = std::vector<std::string>;
using LedgerTest = std::function<bool(const LedgerFields&)>;

// The replies one written command is owed, each recognised by a test of the reply's fields.
struct OwedReplies {
  // The reply that answers it (its data, or its acknowledgement when that is all it gets).
  LedgerTest answer;
  // The reply that shows the tethrin took this very command, before anything else of it can come.
  // Empty: the answer is its own acknowledgement.
  LedgerTest acknowledgement;
  // The reply that ends the tethrin's work on it, so the next command may be written. Empty: the
  // answer ends it.
  LedgerTest release;
  // The link the command addresses, when its replies carry it. Replies of two links may pass each
  // other on the way; replies of one link, and the tethrin's own, never do.
  std::optional<std::uint8_t> link;
};

class Ledger {
 public:
  using Clock = std::chrono::steady_clock;
  using Time = Clock::time_point;
  using Id = std::uint64_t;

  // What one reply line is, as the ledger sees it.
  enum class ReplyKind {
    Unowed,       // no written command is owed it: an event for the clients
    Answer,       // the answer of the command on the wire: route it to that command
    Progress,     // acknowledgement or release of the command on the wire: routed, nobody waits
    Late,         // acknowledgement or answer of a command that had its end already: dropped
    LateRelease,  // release of a timed-out command: frees nothing, what it reports is routed
  };
  struct ReplyDecision {
    ReplyKind kind = ReplyKind::Unowed;
    Id id = 0;             // the command it belongs to (all kinds but Unowed)
    bool release = false;  // it ended the tethrin's work on that command
  };

  // How a command that leaves the ledger's care ends for its sender.
  enum class Outcome {
    TimedOut,    // no answer within its timeout
    Refused,     // the tethrin kept answering it with errors
    Unanswered,  // the tethrin finished it without its answer (a read on a link it does not hold)
  };
  struct Ended {
    Id id;
    Outcome outcome;
  };

  // `timeout`: how long a written command may wait for its answer. `late_bound`: how many
  // timed-out commands are kept; while that many are owed replies nothing new is written.
  explicit Ledger(std::chrono::milliseconds timeout, std::size_t late_bound = 16);

  // ---- events ----
  // The command `id` went on the wire for the first time at `now`.
  void Written(Id id, OwedReplies owed, Time now);
  // A line came at `now`, whatever it holds (garbled ones too): the tethrin is not silent.
  void Heard(Time now) { quiet_since_ = now; }
  // A reply line (checksum passed, not an error reply) came at `now`. Commands that end because of
  // it (the tethrin finished one without its answer) are appended to `ended`.
  ReplyDecision Reply(const LedgerFields& fields, Time now, std::vector<Ended>& ended);
  // The answer routed for `id` gave nothing to hand over (a short or unusable reply): the command
  // keeps waiting within the deadline it had, or ends (appended to `ended`) when nothing it is
  // still owed could answer it.
  void AnswerUnusable(Id id, std::vector<Ended>& ended);
  // The answer routed for `id` needs round trips of its own first (a listing refreshes its
  // peripheral): its deadline is held until AnswerDelivered.
  void AnswerDeferred(Id id);
  // The sender of `id` has its answer.
  void AnswerDelivered(Id id);
  // An error reply or a garbled line came while the command on the wire waits for its answer: true
  // when it is to be written again (its acknowledgement is then owed again), false when it has had
  // its resends and is refused (appended to `ended`). With `maybe_duplicate` (the line was garbled,
  // so it may have belonged to another link and the tethrin may well answer the first write too)
  // the second set of replies is expected and dropped when it comes.
  bool Resend(Time now, bool maybe_duplicate, std::vector<Ended>& ended);
  // Deadlines up to `now` have passed: the commands that time out are appended to `ended`.
  void Tick(Time now, std::vector<Ended>& ended);
  // Asked before a command is written that will be sent `replies` (each reduced to the fields its
  // tests read, see ReplySkeletons): whether one of `queries` must be written first, and which.
  // One must when a set still owed would settle one of those replies: the tethrin may have lost
  // that write or may still answer it, and the order of the lines cannot tell which, so the
  // command would lose its own replies to it. A query's answer (Rule 3) retires every set before
  // it. The query is the first of `queries` (each given by its replies) that no set is owed;
  // when every one is owed, the one whose owed set is latest, since its answer retires the most.
  std::optional<std::size_t> SyncBefore(std::span<const LedgerFields> replies,
                                        std::span<const std::vector<LedgerFields>> queries) const;
  // The device closed: nothing is owed any more (the caller fails its waiting senders).
  void Close();

  // ---- state ----
  // Whether a new command may be written: nothing holds the wire and fewer than `late_bound`
  // timed-out commands are owed replies.
  bool WireFree() const;
  // The command on the wire whose sender has no answer yet (its answer's handler may be at work on
  // a reply, and may turn it down), if any.
  std::optional<Id> Waiting() const;
  // The command holding the wire, answered or not.
  std::optional<Id> OnWire() const;
  // When Tick must next be called (none while nothing has a deadline).
  std::optional<Time> NextDeadline() const;
  std::size_t LateCommands() const { return late_; }
  // Whether any set of replies is still owed.
  bool Owes() const { return !sets_.empty(); }
  std::size_t Size() const { return commands_.size(); }
  // Whether the ledger still cares for the command `id`.
  bool Holds(Id id) const;
  std::uint64_t LateDropped() const { return late_dropped_; }

  static constexpr int kMaxResends = 3;
  // How many queries may go before one command (SyncBefore is asked again after each, since the
  // query's answer may have settled an older query's debt instead).
  static constexpr unsigned kMaxSyncs = 3;

 private:
  // One set of replies the tethrin owes for one write of a command: a resend after a garbled line
  // owes a second set, since the first write may well be answered too.
  struct Set {
    Id id = 0;  // its command, which holds what it is owed
    bool acknowledged = false;
    bool answered = false;
    bool released = false;
  };
  // A written command the ledger still cares for.
  struct Command {
    Id id = 0;
    OwedReplies owed;
    Time deadline = Time::max();
    bool late = false;       // timed out (its replies are dropped when they come)
    bool answered = false;   // an answer was routed to it
    bool delivered = false;  // its sender has the answer
    bool deferred = false;   // its answer's handler has round trips of its own: no deadline
    bool unusable = false;   // an answer came but gave nothing
    int resends = 0;
  };
  unsigned settledBy(const Set& s, const LedgerFields& fields) const;
  // What the command of `s` is owed.
  const OwedReplies& owedFor(const Set& s) const;
  Command* command(Id id);
  const Command* wire() const;
  bool hasSets(Id id) const;
  // Drops the sets before `index` whose replies, the tethrin answering in order, can no longer
  // come now that a later command (on `link`, or the tethrin's own without one) had its answer;
  // how many it dropped.
  std::size_t retireEarlier(std::size_t index, const std::optional<std::uint8_t>& link,
                            std::vector<Ended>& ended);
  // The position of the oldest set that a reply `fields` would settle, if any.
  std::optional<std::size_t> owedAt(const LedgerFields& fields) const;
  // Ends commands that nothing is owed for any more, and frees the wire when its command is done.
  void tidy();
  void endCommand(Command& c, Outcome outcome, std::vector<Ended>& ended);
  // Marks `c` timed out (or otherwise done with), which frees the wire if it held it.
  void markLate(Command& c);

  std::chrono::milliseconds timeout_;
  std::size_t late_bound_;
  // Both hold a handful of entries (the late bound and the command on the wire): vectors.
  std::vector<Set> sets_;          // owed sets of replies, oldest first
  std::vector<Command> commands_;  // written commands still cared for, oldest first
  std::optional<Id> wire_;        // the command holding the wire
  Time quiet_since_{};            // last reply or write: a full ledger drains after a long silence
  std::size_t late_ = 0;          // how many of commands_ are late (asked after every event)
  std::uint64_t late_dropped_ = 0;
};

}  // namespace bridge::usbserial
