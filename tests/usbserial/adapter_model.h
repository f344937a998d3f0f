// A model of the tethrin for the ledger, in virtual time, and an oracle over what the ledger
// decides. A schedule is a few commands from a few senders; the model answers them as the tethrin
// does (in order, each command's replies one after another) with what can go wrong on a real line
// drawn from a chooser: latency, lost writes, silences that end in a burst, error replies, garbled
// lines (the tethrin's own replies or another link's), the second set of replies after a resend,
// short answers, reports and notifications of other links, and replies of two links passing each
// other. The model drives the ledger exactly as the device does (writes when the wire is free,
// replies in arrival order, ticks at the ledger's deadlines, resends on error replies and garbled
// lines, the query it writes first when a timed-out command may take a command's replies) and
// the oracle checks every decision against what really happened:
//   - every answer given to a command is a reply to that command's own write;
//   - no answer is a reply sent after its command's deadline;
//   - every command ends within its timeout (counted from its last write) or, never written,
//     within the bound on waiting for the wire;
//   - once the tethrin answers every write promptly again (after its last lost write, error,
//     garbled or short line, slow reply or silence, and once the lines of the writes before have
//     arrived), every command written after the next answer, or after a few commands have failed,
//     gets its own answer: one lost write must not cost every later command a timeout.
// The chooser is a seeded generator in the unit tests and the fuzzer's bytes in the fuzz target.
//
// Everything a schedule can send or be sent (the commands with their reply tests, every line the
// tethrin may answer with) is built once into a Catalogue shared by all schedules, so that a
// schedule spends its time on orderings rather than on formatting lines: the fuzzer runs
// thousands of them a second.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "usbserial/characteristics_io.h"
#include "usbserial/connection.h"
#include "usbserial/ledger.h"
#include "usbserial/peripheral_registry.h"
#include "usbserial/refresh.h"
#include "usbserial/reply_router.h"

namespace bridge::testing::model {

using usbserial::Fields;
using usbserial::Ledger;
using Ms = std::chrono::milliseconds;

// Where the model's choices come from: a chooser gives Pick(n), a number in [0, n), and
// Chance(percent) on top of it. Schedules take the chooser's type as a parameter rather than
// through a virtual interface: the sanitizer build checks the dynamic type of every call to a
// virtual one, and a schedule makes hundreds of choices.
template <class Self>
class Chooser {
 public:
  bool Chance(unsigned percent) { return static_cast<Self&>(*this).Pick(100) < percent; }
};

class SeededChooser final : public Chooser<SeededChooser> {
 public:
  explicit SeededChooser(std::uint64_t seed) : rng_(seed) {}
  unsigned Pick(unsigned n) {
    return n <= 1 ? 0 : static_cast<unsigned>(rng_() % n);
  }

 private:
  std::mt19937_64 rng_;
};

// The fuzzer's bytes, one per choice; zeros once they run out.
class BytesChooser final : public Chooser<BytesChooser> {
 public:
  explicit BytesChooser(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  unsigned Pick(unsigned n) {
    if (n <= 1) return 0;
    if (at_ >= bytes_.size()) return 0;
    return bytes_[at_++] % n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

inline constexpr Ms kTimeout{100};
inline constexpr Ms kQueueBound = 6 * kTimeout;
inline constexpr Ms kNever = Ms::max();

// The kinds of commands a schedule sends.
enum class Kind { Version, LedOff, Read, Scan, Heartbeat, Listing, Disconnect, Connect, Rssi };
inline constexpr unsigned kKinds = 9;
// The links a command addresses (1..kLinks), the senders of a schedule and what each sends.
inline constexpr unsigned kLinks = 3;
inline constexpr unsigned kMaxSenders = 3;
inline constexpr unsigned kMaxPerSender = 7;
inline constexpr unsigned kMaxCommands = kMaxSenders * kMaxPerSender;
// Commands written: the senders' and the queries the engine writes before some of them (at most
// Ledger::kMaxSyncs each).
inline constexpr unsigned kMaxWrites = (1 + usbserial::Ledger::kMaxSyncs) * kMaxCommands;
// Once the tethrin is prompt again, how many commands may still fail before every later one
// must have its answer: the queries written before a command may each lose their answer to a
// timed-out query's debt (when every query is owed) until the engine stops asking, and the
// command then goes out as it would have without them. The engine's own queries do not count.
inline constexpr unsigned kFailuresOnceCalm = 4;

// One line the tethrin sends, with the truth about it.
struct Line {
  Fields fields;
  bool answer = false;               // it is its command's answer
  bool garbled = false;              // it fails its checksum on arrival, whoever sent it
  std::optional<std::uint8_t> link;  // the link it carries, for reordering
};

inline std::string hexByte(unsigned v) { return fmt::format("{:02x}", v & 0xFFu); }

inline const usbserial::UUID& uuidOfIndex(unsigned index) {
  return index == 0x16 ? usbserial::SpectralScanChar
         : index == 0x15 ? usbserial::ConnectionConfirmChar
                         : usbserial::BatteryChar;
}

inline usbserial::Characteristic characteristic(std::uint8_t link, unsigned index, unsigned props) {
  usbserial::Characteristic c;
  c.Handle = link;
  c.Index = index;
  c.Properties = props;
  c.UUID = uuidOfIndex(index);
  return c;
}

inline std::string serialOf(std::uint8_t link) { return fmt::format("AABBCCDDEE{:02X}", link); }

inline usbserial::SerialCommand commandOf(Kind kind, std::uint8_t link) {
  switch (kind) {
    case Kind::Version: return usbserial::TethrinVersion();
    case Kind::LedOff: return usbserial::LedOff();
    case Kind::Read: return usbserial::CharacteristicReadCommand(characteristic(link, 0x11, 0x0A));
    case Kind::Scan: return usbserial::CharacteristicWriteCommand(characteristic(link, 0x16, 0x18), {0x20});
    case Kind::Heartbeat:
      return usbserial::CharacteristicWriteCommand(characteristic(link, 0x15, 0x08), {0x01});
    case Kind::Listing: return usbserial::ListCharsCommand(link);
    case Kind::Disconnect: return usbserial::DisconnectCommand(link);
    case Kind::Connect: return usbserial::Connect(serialOf(link));
    case Kind::Rssi: return usbserial::SignalStrengthCommand(link);
  }
  return {};
}

// The replies the tethrin sends for one write of command number `id`: the value fields carry the
// number, so a reply that reaches the wrong command is seen. `unusable`: its answer is short.
inline std::vector<Line> repliesOf(Kind kind, std::uint8_t link, std::uint64_t id, bool unusable) {
  const std::string h = hexByte(link);
  const std::string tag = fmt::format("{:04x}", id & 0xFFFFu);
  const Fields complete = {"BLE Procedure Complete"};
  std::vector<Line> out;
  const auto add = [&](Fields f, bool answer, bool linked) {
    Line l;
    l.fields = std::move(f);
    l.answer = answer;
    if (linked) l.link = link;
    out.push_back(std::move(l));
  };
  const auto data = [&](const std::string& index) {
    return unusable ? Fields{"BLE_DATA", h, index, "00"}
                    : Fields{"BLE_DATA", h, index, "00", "00", "02", tag, "0"};
  };
  switch (kind) {
    case Kind::Version: add({"VER", tag.substr(0, 2), tag.substr(2), "0"}, true, false); break;
    case Kind::LedOff: add({"RGBOFF"}, true, false); break;
    case Kind::Read:
      add({"BLECHARREAD", h, "11", "0"}, false, true);
      add(data("11"), true, true);
      add(complete, false, false);
      break;
    case Kind::Scan:
      add({"BLECHARWRITE", h, "16", "0"}, false, true);
      add(data("16"), true, true);
      add(complete, false, false);
      break;
    case Kind::Heartbeat:
      add({"BLECHARWRITE", h, "15", tag, "0"}, true, true);
      add(complete, false, false);
      break;
    case Kind::Listing: add({"BLELISTCHARS", h, tag, "0"}, true, true); break;
    case Kind::Disconnect:
      add({"BLEDISCONNECT", h, "0"}, true, true);
      add({"BLE DISCONNECTED", h, "0216", serialOf(link), "0"}, false, true);
      break;
    case Kind::Connect:
      add({"BLECONNECT", tag, "0"}, true, false);
      add({"BLE CONNECTED", h, serialOf(link), "0"}, false, true);
      add(complete, false, false);
      break;
    case Kind::Rssi:
      add({"BLECHECKRSSI", h, "0"}, true, true);
      add({"RSSI", h, "C5", "0"}, false, true);
      break;
  }
  return out;
}

// What the tethrin says unasked, from another link or from elsewhere: `pick` is one of four.
inline Line strayOf(std::uint8_t other, unsigned pick) {
  const std::string h = hexByte(other);
  switch (pick) {
    case 0: return {{"BLE DISCONNECTED", h, "0213", serialOf(other), "0"}, false, false, other};
    case 1: return {{"BLE_DATA", h, "14", "01", "00", "01", "01", "0"}, false, false, other};
    case 2: return {{"DISCOVERED", serialOf(9), "00", "C5", "0"}, false, false, std::nullopt};
    default: return {{"BLE_DATA", h, "19", "01"}, false, true, other};
  }
}

// Every command a schedule may send and every line the tethrin may send it, built once. Schedules
// refer to its entries, so it must outlive them and stays where it was built.
class Catalogue {
 public:
  // One command of a kind to a link, as the device holds it.
  struct Command {
    Kind kind{};
    std::uint8_t link = 0;
    usbserial::SerialCommand command;
    usbserial::OwedReplies owed;  // what the device tells the ledger a write of it is owed
    std::vector<Fields> replies;  // what the device weighs before writing it (ReplySkeletons)

    // `owed` for one more write, as the device gives it: the same tests, each called through
    // this entry, so that handing them over copies no captured state.
    usbserial::OwedReplies Owed() const {
      usbserial::OwedReplies copy;
      copy.answer = through(owed.answer);
      copy.acknowledgement = through(owed.acknowledgement);
      copy.release = through(owed.release);
      copy.link = owed.link;
      return copy;
    }

   private:
    static usbserial::LedgerTest through(const usbserial::LedgerTest& test) {
      if (!test) return {};  // an empty test means something to the ledger: keep it empty
      return [&test](const usbserial::LedgerFields& f) { return test(f); };
    }
  };

  Catalogue() {
    commands_.reserve(kKinds * kLinks);
    for (unsigned k = 0; k < kKinds; ++k) {
      for (unsigned l = 1; l <= kLinks; ++l) {
        const auto kind = static_cast<Kind>(k);
        const auto link = static_cast<std::uint8_t>(l);
        Command c{kind, link, commandOf(kind, link), {}, {}};
        c.owed = usbserial::OwedBy(c.command);
        c.replies = usbserial::ReplySkeletons(c.command.command);
        commands_.push_back(std::move(c));
        for (std::uint64_t id = 1; id <= kMaxWrites; ++id) {
          for (const bool unusable : {false, true}) {
            replies_.push_back(repliesOf(kind, link, id, unusable));
          }
        }
      }
    }
    for (unsigned l = 1; l <= kLinks; ++l) {
      for (unsigned pick = 0; pick < kStrayKinds; ++pick) {
        strays_.push_back(strayOf(static_cast<std::uint8_t>(l), pick));
      }
    }
    // The queries the device may write before a command, in its order of preference.
    for (const Kind kind : {Kind::Version, Kind::LedOff}) {
      syncs_.push_back(&command(kind, 1));
      syncReplies_.push_back(syncs_.back()->replies);
    }
  }
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  static constexpr unsigned kStrayKinds = 4;

  // REQUIRES: 1 <= link <= kLinks.
  const Command& command(Kind kind, std::uint8_t link) const {
    return commands_.at(static_cast<unsigned>(kind) * kLinks + link - 1);
  }
  // The replies to one write of command number `id` of `c`. REQUIRES: 1 <= id <= kMaxWrites.
  const std::vector<Line>& replies(const Command& c, std::uint64_t id, bool unusable) const {
    const std::size_t command = static_cast<std::size_t>(&c - commands_.data());
    return replies_.at((command * kMaxWrites + id - 1) * 2 + (unusable ? 1 : 0));
  }
  // The queries written before a command whose replies a timed-out command may take, and their
  // replies as Ledger::SyncBefore weighs them.
  const Command& sync(std::size_t i) const { return *syncs_.at(i); }
  std::span<const std::vector<Fields>> syncReplies() const { return syncReplies_; }
  const Line& stray(std::uint8_t other, unsigned pick) const {
    return strays_.at((other - 1u) * kStrayKinds + pick);
  }
  // The tethrin's refusal of a write.
  const Line& error() const { return error_; }

 private:
  std::vector<Command> commands_;
  std::vector<std::vector<Line>> replies_;
  std::vector<Line> strays_;
  std::vector<const Command*> syncs_;
  std::vector<std::vector<Fields>> syncReplies_;
  Line error_{{"ERROR", "0007"}, false, false, std::nullopt};
};

// The result of one schedule: empty when the oracle found nothing.
struct Verdict {
  std::string failure;
  std::size_t commands = 0;
  std::size_t answered = 0;
};

// One schedule through the ledger, with the oracle watching. `Choose`: SeededChooser or
// BytesChooser.
template <class Choose>
class Schedule {
 public:
  // `sync`: whether the engine writes its query before a command whose replies a timed-out
  // command may take, as the device does (without it, the liveness property fails).
  Schedule(const Catalogue& catalogue, Choose& choose, bool sync = true)
      : catalogue_(catalogue), choose_(choose), ledger_(kTimeout, 4), sync_(sync) {}
  // With a trace, every event is written to it (to read a failing schedule).
  void Trace(std::string* trace) { trace_ = trace; }

  Verdict Run() {
    generate();
    while (step()) {
      if (!verdict_.failure.empty()) return verdict_;
    }
    for (std::uint64_t id = 1; id <= sent_.size(); ++id) {
      const Sent& s = sent(id);
      if (!s.ended) fail(fmt::format("command {} ({}) never ended", id, s.what->command.command));
    }
    verdict_.commands = sent_.size();
    return verdict_;
  }

 private:
  struct Planned {
    Kind kind;
    std::uint8_t link;
    Ms pause;
  };
  struct Sender {
    std::array<Planned, kMaxPerSender> plan{};  // what it sends, in order: the first `planned`
    std::size_t planned = 0;
    std::size_t next = 0;                       // the next of `plan` to send
    Ms wake{};                                  // when it sends it
    Ms pause{};                                 // how long it waits after its command ends
    std::optional<std::uint64_t> busy;          // its command, until that ends

    bool done() const { return next == planned; }
  };
  // The sender of the queries the engine writes on its own.
  static constexpr std::size_t kEngine = ~std::size_t{0};
  struct Sent {
    const Catalogue::Command* what = nullptr;
    std::size_t sender = 0;
    Ms queued{};
    Ms lastWrite{};
    bool written = false;
    bool ended = false;
    unsigned syncs = 0;       // queries the engine wrote before it
    bool mustAnswer = false;  // written once the tethrin was prompt again, see calmAt_
    std::string failure;
  };
  // One line on its way from the tethrin.
  struct Arrival {
    Ms at{};
    const Line* line;
    std::uint64_t owner = 0;  // the command it answers; 0 for reports and notifications
    bool garbled = false;
  };

  // ---- the schedule ----
  void generate() {
    // What can go wrong in this schedule, each drawn once so schedules differ in kind.
    loss_ = choose_.Chance(30) ? 5 + choose_.Pick(25) : 0;
    errors_ = choose_.Chance(20) ? 5 + choose_.Pick(20) : 0;
    garble_ = choose_.Chance(25) ? 5 + choose_.Pick(20) : 0;
    unusable_ = choose_.Chance(15) ? 5 + choose_.Pick(25) : 0;
    slow_ = choose_.Chance(30) ? 5 + choose_.Pick(30) : 0;
    swaps_ = choose_.Chance(30) ? 10 + choose_.Pick(40) : 0;
    strays_ = choose_.Chance(30) ? 5 + choose_.Pick(30) : 0;
    if (choose_.Chance(25)) {
      silence_from_ = Ms(choose_.Pick(400));
      // Up to 3.5 timeouts: with a slow reply after it, still short of the six timeouts of
      // silence after which a full ledger lets its commands go.
      silence_to_ = silence_from_ + Ms(50 + choose_.Pick(300));
    }
    const unsigned senders = 1 + choose_.Pick(kMaxSenders);
    const unsigned per_sender = 2 + choose_.Pick(kMaxPerSender - 1);
    senders_.resize(senders);
    for (Sender& sender : senders_) {
      for (; sender.planned < per_sender; ++sender.planned) {
        sender.plan[sender.planned] = {static_cast<Kind>(choose_.Pick(kKinds)),
                                       static_cast<std::uint8_t>(1 + choose_.Pick(kLinks)),
                                       Ms(choose_.Pick(60))};
      }
      sender.wake = Ms(choose_.Pick(50));
    }
    // Drawn last, and so that a choice of 0 leaves them out: the fuzzer's seeds keep their sense.
    if (choose_.Pick(100) >= 85) {
      technician();
    } else if (choose_.Pick(100) >= 40) {
      // The tethrin is prompt again from some moment on (after any silence).
      calm_ = std::max(Ms(choose_.Pick(800)), silence_to_);
    }
    // Room for what a schedule usually holds, so that its containers do not grow on the way.
    sent_.reserve(2 * senders * kMaxPerSender);
    queue_.reserve(senders * kMaxPerSender);
    inbox_.reserve(32);
    ended_.reserve(8);
  }

  // A technician scanning patch after patch: the first sender sends one command again and again
  // (each followed by the LED-off a scan ends with, or alone), and the tethrin, prompt otherwise,
  // loses a few writes in a row early on (the command's and what follows it) and answers every
  // write promptly after them.
  void technician() {
    loss_ = errors_ = garble_ = unusable_ = slow_ = strays_ = 0;
    silence_from_ = silence_to_ = Ms(-1);
    deaf_from_ = choose_.Pick(3);
    deaf_to_ = deaf_from_ + 1 + choose_.Pick(3);
    Sender& sender = senders_.front();
    const Kind kind = static_cast<Kind>(choose_.Pick(kKinds));
    const auto link = static_cast<std::uint8_t>(1 + choose_.Pick(kLinks));
    const bool led_off = choose_.Chance(50);
    for (sender.planned = 0; sender.planned < kMaxPerSender; ++sender.planned) {
      const bool off = led_off && sender.planned % 2 == 1;
      sender.plan[sender.planned] = {off ? Kind::LedOff : kind, link, Ms(choose_.Pick(20))};
    }
  }

  // Whether the tethrin is prompt now: nothing it is written is lost, refused, garbled,
  // shortened or slowed any more.
  bool calm() const { return now_ >= calm_; }

  // ---- the event loop: senders, the ledger's deadlines, the queue's bound, the tethrin ----
  bool step() {
    Ms next = kNever;
    const auto consider = [&](Ms t) {
      if (t < next) next = t;
    };
    for (const Sender& s : senders_) {
      if (!s.done() && !s.busy) consider(s.wake);
    }
    const Ms deadline = ledgerDeadline();
    consider(deadline);
    if (!queue_.empty()) consider(sent(queue_.front()).queued + kQueueBound);
    const Arrival* line = nextLine();
    if (line) consider(line->at);
    if (next == kNever) return false;
    now_ = std::max(now_, next);
    // The liveness property holds from the moment the tethrin is prompt and every line of the
    // writes before has arrived.
    if (!calmAt_ && calm()) calmAt_ = std::max(now_, busy_until_);
    if (deadline <= now_) {
      ended_.clear();
      ledger_.Tick(at(now_), ended_);
      settle();
      expireQueue();
    } else if (!queue_.empty() && sent(queue_.front()).queued + kQueueBound <= now_) {
      expireQueue();
    } else if (line && line->at <= now_) {
      const Arrival arrival = *line;
      if (++arrived_ == inbox_.size()) {
        inbox_.clear();
        arrived_ = 0;
      }
      receive(arrival);
    } else {
      for (std::size_t s = 0; s < senders_.size(); ++s) {
        if (senders_[s].done() || senders_[s].busy || senders_[s].wake > now_) continue;
        issue(s);
        break;
      }
    }
    pump();
    return true;
  }

  static Ledger::Time at(Ms t) { return Ledger::Time{} + t; }
  // When the ledger must next be ticked; kNever while nothing has a deadline.
  Ms ledgerDeadline() const {
    const std::optional<Ledger::Time> d = ledger_.NextDeadline();
    if (!d) return kNever;
    return std::chrono::duration_cast<Ms>(*d - Ledger::Time{});
  }

  // The line that comes next, if any is on its way.
  const Arrival* nextLine() const { return arrived_ < inbox_.size() ? &inbox_[arrived_] : nullptr; }

  // Commands are numbered from 1 in the order they are issued (the engine's queries when written).
  Sent& sent(std::uint64_t id) { return sent_.at(id - 1); }

  // A new command of `sender`, issued now; its number.
  std::uint64_t add(const Catalogue::Command& what, std::size_t sender) {
    Sent s;
    s.what = &what;
    s.sender = sender;
    s.queued = now_;
    sent_.push_back(std::move(s));
    return sent_.size();
  }

  void issue(std::size_t s) {
    Sender& sender = senders_[s];
    const Planned p = sender.plan[sender.next++];
    const std::uint64_t id = add(catalogue_.command(p.kind, p.link), s);
    sender.busy = id;
    sender.pause = p.pause;
    queue_.push_back(id);
  }

  void pump() {
    while (ledger_.WireFree() && !queue_.empty()) {
      const std::uint64_t id = queue_.front();
      // As the device does: before a command whose replies a timed-out command may take, a query
      // whose answer settles the doubt, again while a doubt is left and the tethrin has said
      // something since the last query, a few times at most.
      if (sync_ && sent(id).syncs < Ledger::kMaxSyncs && (!syncHeard_ || *syncHeard_ != heard_)) {
        const std::optional<std::size_t> q =
            ledger_.SyncBefore(sent(id).what->replies, catalogue_.syncReplies());
        if (q) {
          ++sent(id).syncs;
          syncHeard_ = heard_;
          note("query before {}", id);
          write(add(catalogue_.sync(*q), kEngine));
          continue;
        }
      }
      queue_.erase(queue_.begin());
      write(id);
    }
  }

  void write(std::uint64_t id) {
    Sent& s = sent(id);
    s.written = true;
    s.lastWrite = now_;
    // Liveness: once the tethrin is prompt, a command written after an answer or after a few
    // failures must have its own answer.
    // The engine's own queries are not held to it: one may lose its answer to an older query's debt
    // when every query is owed, and the engine then asks again. Nor is a command written while
    // the tethrin still works off earlier writes (a garbled line from before it was prompt may
    // still draw resends, each with its own set of replies): prompt means idle, then answering.
    const bool idle = nextLine() == nullptr && busy_until_ <= now_;
    s.mustAnswer = s.sender != kEngine && idle && calmAt_ && now_ >= *calmAt_ &&
                   (calmAnswered_ || calmFailures_ >= kFailuresOnceCalm);
    note("write {} {}{}", id, s.what->command.command, s.mustAnswer ? " (must be answered)" : "");
    ledger_.Written(id, s.what->Owed(), at(now_));
    transmit(id);
  }

  void expireQueue() {
    while (!queue_.empty() && sent(queue_.front()).queued + kQueueBound <= now_) {
      end(queue_.front(), "queue bound");
      queue_.erase(queue_.begin());
    }
  }

  // ---- the tethrin ----
  // One write reaches the tethrin: it answers after its latency, in order after what it already
  // owes, unless the write is lost or refused.
  void transmit(std::uint64_t id) {
    const Sent& s = sent(id);
    const bool calm_now = calm();
    if (writes_ >= deaf_from_ && writes_ < deaf_to_) {
      if (++writes_ == deaf_to_) calm_ = now_;
      note("  (write {} lost, the tethrin is deaf)", id);
      return;
    }
    ++writes_;
    if (choose_.Chance(calm_now ? 0 : loss_)) {
      note("  (write {} lost)", id);
      return;
    }
    Ms t = std::max(now_, busy_until_) + Ms(1 + choose_.Pick(15));
    if (choose_.Chance(calm_now ? 0 : slow_)) t += Ms(choose_.Pick(2 * kTimeout.count()));
    if (choose_.Chance(calm_now ? 0 : errors_)) {
      emit({t, &catalogue_.error(), id, false});
      busy_until_ = t;
      return;
    }
    for (const Line& l : catalogue_.replies(*s.what, id, choose_.Chance(calm_now ? 0 : unusable_))) {
      const bool garbled = choose_.Chance(calm_now ? 0 : garble_);
      emit({t, &l, id, garbled});
      t += Ms(choose_.Pick(10));
      if (choose_.Chance(strays_)) strayLine(t);
    }
    busy_until_ = t;
  }

  // Another link's report, a notification nobody asked for, or a garbled line from elsewhere.
  void strayLine(Ms t) {
    const std::uint8_t other = static_cast<std::uint8_t>(1 + choose_.Pick(kLinks));
    const Line* line = &catalogue_.stray(other, choose_.Pick(Catalogue::kStrayKinds));
    // A prompt tethrin sends no garbled line either: the notification it stands for instead.
    if (line->garbled && calm()) line = &catalogue_.stray(other, 1);
    emit({t, line, 0, line->garbled});
  }

  void emit(Arrival a) {
    // A silence holds every line back until it ends; then they all come at once, in order.
    if (a.at >= silence_from_ && a.at < silence_to_) a.at = silence_to_;
    const auto first = inbox_.begin() + static_cast<std::ptrdiff_t>(arrived_);
    auto pos = std::upper_bound(first, inbox_.end(), a.at,
                                [](Ms t, const Arrival& l) { return t < l.at; });
    // Replies of two links may pass each other; nothing else does.
    const std::optional<std::uint8_t>& link = a.line->link;
    if (pos != first && link && choose_.Chance(swaps_)) {
      auto prev = std::prev(pos);
      const std::optional<std::uint8_t>& before = prev->line->link;
      if (before && *before != *link && prev->at == a.at) pos = prev;
    }
    inbox_.insert(pos, a);
  }

  // ---- what the device does with a line, and the oracle ----
  void receive(const Arrival& a) {
    const Line& line = *a.line;
    ledger_.Heard(at(now_));
    ++heard_;
    note("line {} (of {}{}{})", fmt::join(line.fields, ","), a.owner, line.answer ? ", answer" : "",
         a.garbled ? ", garbled" : "");
    ended_.clear();
    if (a.garbled || line.fields[0] == "ERROR") {
      // The firmware-error path: the command on the wire is sent again, or refused.
      const std::optional<Ledger::Id> wire = ledger_.Waiting();
      if (ledger_.Resend(at(now_), a.garbled, ended_) && wire) {
        note("  resend {}", *wire);
        sent(*wire).lastWrite = now_;
        transmit(*wire);
      }
      settle();
      return;
    }
    const Ledger::ReplyDecision d = ledger_.Reply(line.fields, at(now_), ended_);
    note("  -> kind {} id {} release {}", static_cast<int>(d.kind), d.id, d.release);
    settle();
    using K = Ledger::ReplyKind;
    if (d.kind == K::Answer) {
      Sent& s = sent(d.id);
      if (a.owner != d.id || !line.answer) {
        fail(fmt::format("{} answered {} ({}), which it does not belong to (owner {})",
                         fmt::join(line.fields, ","), d.id, s.what->command.command, a.owner));
        return;
      }
      if (now_ >= s.lastWrite + kTimeout) {
        fail(fmt::format("{} answered {} after its deadline", fmt::join(line.fields, ","), d.id));
        return;
      }
      const bool short_answer = line.fields.size() == 4 && line.fields[0] == "BLE_DATA";
      if (short_answer) {
        ended_.clear();
        ledger_.AnswerUnusable(d.id, ended_);
        settle();
      } else {
        ledger_.AnswerDelivered(d.id);
        end(d.id, "");
        ++verdict_.answered;
        if (calmAt_ && now_ >= *calmAt_) calmAnswered_ = true;
      }
    } else if (d.kind == K::Progress && d.release && a.owner != d.id &&
               (a.owner != 0 || line.link != std::optional<std::uint8_t>(sent(d.id).what->link))) {
      // A report of the command's own link ends it (the link is gone); anything else must not.
      fail(fmt::format("{} released {} ({}), which it does not belong to (owner {})",
                       fmt::join(line.fields, ","), d.id, sent(d.id).what->command.command, a.owner));
    }
  }

  // The commands the ledger just ended (in `ended_`) end for their senders.
  void settle() {
    for (const Ledger::Ended& e : ended_) {
      Sent& s = sent(e.id);
      if (s.ended) continue;
      note("  ended {} outcome {}", e.id, static_cast<int>(e.outcome));
      if (now_ > s.lastWrite + kTimeout) {
        fail(fmt::format("{} ({}) ended at {} ms, its last write at {} ms", e.id, s.what->command.command,
                         now_.count(), s.lastWrite.count()));
      }
      if (s.mustAnswer) {
        fail(fmt::format("{} ({}) ended without its answer (outcome {}) although the tethrin has been "
                         "prompt since {} ms", e.id, s.what->command.command, static_cast<int>(e.outcome),
                         calmAt_->count()));
      }
      if (s.sender != kEngine && calmAt_ && now_ >= *calmAt_) ++calmFailures_;
      end(e.id, "ended");
    }
  }

  void end(std::uint64_t id, std::string failure) {
    Sent& s = sent(id);
    if (s.ended) return;
    s.ended = true;
    s.failure = std::move(failure);
    if (s.sender == kEngine) return;
    Sender& sender = senders_[s.sender];
    sender.busy.reset();
    sender.wake = now_ + sender.pause;
  }

  template <class... Args>
  void note(fmt::format_string<Args...> f, Args&&... args) {
    if (trace_) *trace_ += fmt::format("{:>5} ms ", now_.count()) + fmt::format(f, std::forward<Args>(args)...) + "\n";
  }

  void fail(std::string what) {
    if (verdict_.failure.empty()) verdict_.failure = std::move(what);
  }

  const Catalogue& catalogue_;
  Choose& choose_;
  Ledger ledger_;
  Ms now_{0};
  Ms busy_until_{0};
  const bool sync_;
  unsigned loss_ = 0, errors_ = 0, garble_ = 0, unusable_ = 0, slow_ = 0, swaps_ = 0, strays_ = 0;
  Ms silence_from_{-1}, silence_to_{-1};
  // A technician's schedule loses the writes numbered deaf_from_ to deaf_to_ - 1 (from 0).
  unsigned deaf_from_ = 0, deaf_to_ = 0, writes_ = 0;
  Ms calm_ = kNever;            // from then on nothing goes wrong (kNever: faults to the end)
  std::optional<Ms> calmAt_;    // from then on the liveness property holds
  bool calmAnswered_ = false;   // a command has had its answer since calmAt_
  unsigned calmFailures_ = 0;   // commands ended without their answer since calmAt_
  std::uint64_t heard_ = 0;     // lines received
  std::optional<std::uint64_t> syncHeard_;  // heard_ when the engine last wrote a query
  std::vector<Sender> senders_;
  std::vector<Sent> sent_;               // by command number - 1
  // Both stay short (a few commands, the lines of a few writes): vectors serve them best.
  std::vector<std::uint64_t> queue_;     // commands waiting for the wire, oldest first
  std::vector<Arrival> inbox_;           // lines by arrival time; from `arrived_` on their way
  std::size_t arrived_ = 0;
  std::vector<Ledger::Ended> ended_;     // what the ledger's last call ended
  Verdict verdict_;
  std::string* trace_ = nullptr;
};

}  // namespace bridge::testing::model
