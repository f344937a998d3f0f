// The ledger of owed replies: the rules of docs/architecture.md ("The ledger's rules"), in order.
#include "usbserial/ledger.h"

#include <algorithm>

namespace bridge::usbserial {

namespace {

enum Settles : unsigned { kNothing = 0, kAck = 1, kAnswer = 2, kRelease = 4 };

// A full ledger drains once the tethrin has said nothing for this many timeouts.
constexpr int kDrainTimeouts = 6;

}  // namespace

Ledger::Ledger(std::chrono::milliseconds timeout, std::size_t late_bound)
    : timeout_(timeout), late_bound_(late_bound) {
  // A full ledger: the timed-out commands it keeps and the one on the wire.
  sets_.reserve(late_bound + 1);
  commands_.reserve(late_bound + 1);
}

// Rule 2: the acknowledgement comes first; before it, nothing else can be this write's. The answer
// is its own acknowledgement; the release comes only once the tethrin has taken the write.
unsigned Ledger::settledBy(const Set& s, const LedgerFields& fields) const {
  const OwedReplies& o = owedFor(s);
  unsigned settles = kNothing;
  bool acknowledged = s.acknowledged;
  if (!acknowledged && o.acknowledgement) {
    if (!o.acknowledgement(fields)) return kNothing;
    settles |= kAck;
    acknowledged = true;
  }
  if (!s.answered && o.answer && o.answer(fields)) {
    settles |= kAnswer;
    acknowledged = true;
  }
  if (!s.released) {
    if (!o.release) {
      if (settles & kAnswer) settles |= kRelease;
    } else if (acknowledged && o.release(fields)) {
      settles |= kRelease;
    }
  }
  return settles;
}

Ledger::Command* Ledger::command(Id id) {
  for (Command& c : commands_) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const Ledger::Command* Ledger::wire() const {
  if (!wire_) return nullptr;
  for (const Command& c : commands_) {
    if (c.id == *wire_) return &c;
  }
  return nullptr;
}

const OwedReplies& Ledger::owedFor(const Set& s) const {
  for (const Command& c : commands_) {
    if (c.id == s.id) return c.owed;
  }
  // Never reached (tidy keeps a command while it has sets); a set without one settles nothing.
  static const OwedReplies kNothingOwed;
  return kNothingOwed;
}

bool Ledger::hasSets(Id id) const {
  return std::any_of(sets_.begin(), sets_.end(), [id](const Set& s) { return s.id == id; });
}

void Ledger::Written(Id id, OwedReplies owed, Time now) {
  Command c;
  c.id = id;
  c.owed = std::move(owed);
  c.deadline = now + timeout_;
  commands_.push_back(std::move(c));
  sets_.push_back(Set{id});
  wire_ = id;
  quiet_since_ = now;
}

void Ledger::endCommand(Command& c, Outcome outcome, std::vector<Ended>& ended) {
  if (!c.late && !c.delivered) ended.push_back({c.id, outcome});
  markLate(c);
}

void Ledger::markLate(Command& c) {
  if (!c.late) ++late_;
  c.late = true;
  c.deadline = Time::max();
  if (wire_ == c.id) wire_.reset();
}

std::size_t Ledger::retireEarlier(std::size_t index, const std::optional<std::uint8_t>& link,
                                  std::vector<Ended>& ended) {
  std::vector<Id> touched;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < sets_.size(); ++i) {
    Set& s = sets_[i];
    // Replies of two links may pass each other: a later answer on another link proves nothing.
    // A link's own replies pass nothing, so an answer on it retires only what still owes an
    // answer (a release may trail behind it); the tethrin's own answers pass nothing and are
    // passed by nothing, so one of them retires whatever is still owed before it.
    const std::optional<std::uint8_t>& own = owedFor(s).link;
    const bool other_link = link && own && *own != *link;
    const bool retired = !link || (!s.answered && !other_link);
    if (i < index && retired) {
      touched.push_back(s.id);
      continue;
    }
    if (kept != i) sets_[kept] = std::move(s);
    ++kept;
  }
  sets_.erase(sets_.begin() + static_cast<std::ptrdiff_t>(kept), sets_.end());
  for (const Id id : touched) {
    Command* c = command(id);
    if (c && !c->answered && !hasSets(id)) endCommand(*c, Outcome::TimedOut, ended);
  }
  return touched.size();
}

Ledger::ReplyDecision Ledger::Reply(const LedgerFields& fields, Time now,
                                    std::vector<Ended>& ended) {
  quiet_since_ = now;
  ReplyDecision decision;
  if (fields.empty()) return decision;
  std::size_t index = 0;
  unsigned settles = kNothing;
  for (; index < sets_.size(); ++index) {
    settles = settledBy(sets_[index], fields);
    if (settles != kNothing) break;
  }
  if (settles == kNothing) return decision;  // Rule 7: nobody is owed it
  const Id id = sets_[index].id;
  if (settles & kAnswer) {
    // Rule 3: what an earlier command is still owed now never comes.
    const std::optional<std::uint8_t> link = owedFor(sets_[index]).link;
    index -= retireEarlier(index, link, ended);
  }
  Set& set = sets_[index];
  Command* c = command(id);
  decision.id = id;
  decision.release = (settles & kRelease) != 0;
  if (settles & kAck) set.acknowledged = true;
  if (settles & kAnswer) set.answered = set.acknowledged = true;
  if (settles & kRelease) set.released = true;

  if (c == nullptr || c->late) {
    // Rule 4: what a timed-out command is still sent is dropped; its release frees nothing.
    if (settles & (kAck | kAnswer)) {
      decision.kind = ReplyKind::Late;
      ++late_dropped_;
    } else {
      decision.kind = ReplyKind::LateRelease;
    }
  } else if (settles & kAnswer) {
    if (c->answered) {
      // Rule 6: the second set of replies after a resend answers nothing.
      decision.kind = ReplyKind::Late;
      ++late_dropped_;
    } else {
      c->answered = true;
      decision.kind = ReplyKind::Answer;
    }
  } else {
    decision.kind = ReplyKind::Progress;
  }
  if (set.released) {
    const bool unanswered = !set.answered;
    sets_.erase(sets_.begin() + static_cast<std::ptrdiff_t>(index));
    // Rule 5: finished without its answer, with no later write of it to hope for.
    if (c && !c->late && !c->answered && unanswered && !hasSets(id)) {
      endCommand(*c, c->unusable ? Outcome::TimedOut : Outcome::Unanswered, ended);
    }
  }
  tidy();
  return decision;
}

void Ledger::AnswerUnusable(Id id, std::vector<Ended>& ended) {
  Command* c = command(id);
  if (c == nullptr) return;
  c->answered = false;
  c->deferred = false;
  c->unusable = true;
  // Its set may take a usable answer still; the deadline stays where it was (Rule 8).
  for (Set& s : sets_) {
    if (s.id == id && !s.released) s.answered = false;
  }
  if (!c->late && !hasSets(id)) endCommand(*c, Outcome::TimedOut, ended);
  tidy();
}

void Ledger::AnswerDeferred(Id id) {
  if (Command* c = command(id)) c->deferred = true;
  tidy();
}

void Ledger::AnswerDelivered(Id id) {
  if (Command* c = command(id)) {
    c->delivered = true;
    c->deferred = false;
  }
  tidy();
}

bool Ledger::Resend(Time now, bool maybe_duplicate, std::vector<Ended>& ended) {
  if (!wire_) return false;
  Command* c = command(*wire_);
  if (c == nullptr || c->delivered || c->deferred) return false;
  if (c->resends >= kMaxResends) {
    // Rule 9: refused. Its writes may still be answered: like a timed-out command, what it is
    // still sent is dropped when it comes.
    endCommand(*c, Outcome::Refused, ended);
    tidy();
    return false;
  }
  // An error reply while an earlier write has not been taken yet may be that write's refusal:
  // then the tethrin may well answer the first write of this one too.
  maybe_duplicate = maybe_duplicate || std::any_of(sets_.begin(), sets_.end(), [&](const Set& s) {
                      return s.id != c->id && !s.acknowledged;
                    });
  ++c->resends;
  c->answered = false;
  c->deadline = now + timeout_;
  quiet_since_ = now;
  auto last = std::find_if(sets_.rbegin(), sets_.rend(), [&](const Set& s) { return s.id == c->id; });
  if (maybe_duplicate || last == sets_.rend()) {
    // Rule 6: the write goes out once more and owes a set of its own.
    sets_.push_back(Set{c->id});
  } else {
    // The tethrin refused the last write: its replies are owed afresh.
    *last = Set{c->id};
  }
  return true;
}

void Ledger::Tick(Time now, std::vector<Ended>& ended) {
  for (Command& c : commands_) {
    if (c.late || c.deferred || c.deadline > now) continue;
    // Rule 4: the wire is free again; whatever is still owed stays owed.
    if (!c.answered) {
      endCommand(c, Outcome::TimedOut, ended);
    } else {
      markLate(c);
    }
  }
  // Rule 10: a full ledger blocks the wire; it drains once the tethrin has long been silent.
  if (LateCommands() >= late_bound_ && now - quiet_since_ >= kDrainTimeouts * timeout_) {
    std::erase_if(sets_, [&](const Set& s) {
      const Command* c = command(s.id);
      return c == nullptr || c->late;
    });
  }
  tidy();
}

std::optional<std::size_t> Ledger::owedAt(const LedgerFields& fields) const {
  for (std::size_t i = 0; i < sets_.size(); ++i) {
    if (settledBy(sets_[i], fields) != kNothing) return i;
  }
  return std::nullopt;
}

// Rule 13: a command that a set still owed would take replies from goes out behind a query that
// settles the doubt.
std::optional<std::size_t> Ledger::SyncBefore(std::span<const LedgerFields> replies,
                                              std::span<const std::vector<LedgerFields>> queries) const {
  if (sets_.empty()) return std::nullopt;
  if (std::none_of(replies.begin(), replies.end(), [&](const LedgerFields& f) { return owedAt(f).has_value(); })) {
    return std::nullopt;
  }
  std::optional<std::size_t> chosen;
  std::size_t chosen_at = 0;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    std::optional<std::size_t> at;
    for (const LedgerFields& f : queries[q]) {
      const std::optional<std::size_t> owed = owedAt(f);
      if (owed && (!at || *owed < *at)) at = owed;
    }
    if (!at) return q;
    if (!chosen || *at > chosen_at) {
      chosen = q;
      chosen_at = *at;
    }
  }
  return chosen;
}

void Ledger::tidy() {
  std::erase_if(commands_, [&](const Command& c) {
    if (hasSets(c.id)) return false;
    if (c.late) {
      --late_;
      return true;
    }
    // Everything owed has come: done once the sender has its answer or its handler works on.
    if (c.answered && (c.delivered || c.deferred)) {
      if (wire_ == c.id) wire_.reset();
      return c.delivered;
    }
    return false;
  });
}

void Ledger::Close() {
  sets_.clear();
  commands_.clear();
  late_ = 0;
  wire_.reset();
}

bool Ledger::Holds(Id id) const {
  return std::any_of(commands_.begin(), commands_.end(), [id](const Command& c) { return c.id == id; });
}

bool Ledger::WireFree() const { return !wire_ && LateCommands() < late_bound_; }

std::optional<Ledger::Id> Ledger::Waiting() const {
  const Command* c = wire();
  if (c == nullptr || c->delivered || c->deferred) return std::nullopt;
  return c->id;
}

std::optional<Ledger::Id> Ledger::OnWire() const { return wire_; }

std::optional<Ledger::Time> Ledger::NextDeadline() const {
  std::optional<Time> next;
  for (const Command& c : commands_) {
    if (c.late || c.deferred || c.deadline == Time::max()) continue;
    if (!next || c.deadline < *next) next = c.deadline;
  }
  if (LateCommands() >= late_bound_) {
    const Time drain = quiet_since_ + kDrainTimeouts * timeout_;
    if (!next || drain < *next) next = drain;
  }
  return next;
}

}  // namespace bridge::usbserial
