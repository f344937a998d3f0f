// A model of the tethrin for the ledger, in virtual time, and an oracle over what the ledger
// decides. A schedule is a few commands from a few senders; the model answers them as the tethrin
// does (in order, each command's replies one after another) with what can go wrong on a real line
// drawn from a chooser: latency, lost writes, silences that end in a burst, error replies, garbled
// lines (the tethrin's own replies or another link's), the second set of replies after a resend,
// short answers, reports and notifications of other links, and replies of two links passing each
// other. The model drives the ledger exactly as the device does (writes when the wire is free,
// replies in arrival order, ticks at the ledger's deadlines, resends on error replies and garbled
// lines) and the oracle checks every decision against what really happened:
//   - every answer given to a command is a reply to that command's own write;
//   - no answer is a reply sent after its command's deadline;
//   - every command ends within its timeout (counted from its last write) or, never written,
//     within the bound on waiting for the wire.
// The chooser is a seeded generator in the unit tests and the fuzzer's bytes in the fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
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
#include "usbserial/reply_router.h"

namespace bridge::testing::model {

using usbserial::Fields;
using usbserial::Ledger;
using Ms = std::chrono::milliseconds;

// Where the model's choices come from.
class Chooser {
 public:
  virtual ~Chooser() = default;
  // A number in [0, n).
  virtual unsigned Pick(unsigned n) = 0;
  bool Chance(unsigned percent) { return Pick(100) < percent; }
};

class SeededChooser final : public Chooser {
 public:
  explicit SeededChooser(std::uint64_t seed) : rng_(seed) {}
  unsigned Pick(unsigned n) override {
    return n <= 1 ? 0 : static_cast<unsigned>(rng_() % n);
  }

 private:
  std::mt19937_64 rng_;
};

// The fuzzer's bytes, one per choice; zeros once they run out.
class BytesChooser final : public Chooser {
 public:
  explicit BytesChooser(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  unsigned Pick(unsigned n) override {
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

// The kinds of commands a schedule sends.
enum class Kind { Version, LedOff, Read, Scan, Heartbeat, Listing, Disconnect, Connect, Rssi };
inline constexpr unsigned kKinds = 9;

// One line the tethrin sends, with the truth about it.
struct Line {
  Ms at{};
  Fields fields;
  std::uint64_t owner = 0;  // the command it answers; 0 for reports and notifications
  bool answer = false;      // it is that command's answer
  bool garbled = false;     // it fails its checksum on arrival
  std::optional<std::uint8_t> link;  // the link it carries, for reordering
};

struct Sent {
  Kind kind;
  std::uint8_t link;
  usbserial::SerialCommand command;
  Ms queued{};
  Ms lastWrite{};
  bool written = false;
  bool ended = false;
  std::string failure;
};

// The result of one schedule: empty when the oracle found nothing.
struct Verdict {
  std::string failure;
  std::size_t commands = 0;
  std::size_t answered = 0;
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
    case Kind::Rssi: {
      usbserial::SerialCommand c;
      c.command = usbserial::RssiText(link);
      c.IsResponseMatch = [handle = hexByte(link)](const Fields& f) {
        return f.size() >= 2 && f[0] == "BLECHECKRSSI" && f[1] == handle;
      };
      return c;
    }
  }
  return {};
}

// The replies the tethrin sends for one write of a command: the value fields carry the command's
// number, so a reply that reaches the wrong command is seen. `unusable`: its answer is short.
inline std::vector<Line> repliesOf(Kind kind, std::uint8_t link, std::uint64_t id, bool unusable) {
  const std::string h = hexByte(link);
  const std::string tag = fmt::format("{:04x}", id & 0xFFFFu);
  const Fields complete = {"BLE Procedure Complete"};
  std::vector<Line> out;
  const auto add = [&](Fields f, bool answer, bool linked) {
    Line l;
    l.fields = std::move(f);
    l.owner = id;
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

// One schedule through the ledger, with the oracle watching.
class Schedule {
 public:
  explicit Schedule(Chooser& choose) : choose_(choose), ledger_(kTimeout, 4) {}
  // With a trace, every event is written to it (to read a failing schedule).
  void Trace(std::string* trace) { trace_ = trace; }

  Verdict Run() {
    generate();
    while (step()) {
      if (!verdict_.failure.empty()) return verdict_;
    }
    for (const auto& [id, s] : sent_) {
      if (!s.ended) fail(fmt::format("command {} ({}) never ended", id, s.command.command));
    }
    verdict_.commands = sent_.size();
    return verdict_;
  }

 private:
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
    const unsigned senders = 1 + choose_.Pick(3);
    const unsigned per_sender = 2 + choose_.Pick(6);
    for (unsigned s = 0; s < senders; ++s) {
      plans_.push_back({});
      for (unsigned i = 0; i < per_sender; ++i) {
        plans_.back().push_back({static_cast<Kind>(choose_.Pick(kKinds)),
                                 static_cast<std::uint8_t>(1 + choose_.Pick(3)),
                                 Ms(choose_.Pick(60))});
      }
      wake_.push_back(Ms(choose_.Pick(50)));
    }
  }

  // ---- the event loop: senders, the ledger's deadlines, the queue's bound, the tethrin ----
  bool step() {
    std::optional<Ms> next;
    const auto consider = [&](std::optional<Ms> t) {
      if (t && (!next || *t < *next)) next = t;
    };
    for (std::size_t s = 0; s < plans_.size(); ++s) {
      if (!plans_[s].empty() && !busy(s)) consider(wake_[s]);
    }
    const std::optional<Ms> deadline = ledgerDeadline();
    consider(deadline);
    for (const std::uint64_t id : queue_) {
      consider(sent_.at(id).queued + kQueueBound);
      break;
    }
    if (!inbox_.empty()) consider(inbox_.front().at);
    if (!next) return false;
    now_ = std::max(now_, *next);
    if (deadline && *deadline <= now_) {
      std::vector<Ledger::Ended> ended;
      ledger_.Tick(at(now_), ended);
      settle(ended);
      expireQueue();
    } else if (!queue_.empty() && sent_.at(queue_.front()).queued + kQueueBound <= now_) {
      expireQueue();
    } else if (!inbox_.empty() && inbox_.front().at <= now_) {
      Line line = std::move(inbox_.front());
      inbox_.pop_front();
      receive(line);
    } else {
      for (std::size_t s = 0; s < plans_.size(); ++s) {
        if (plans_[s].empty() || busy(s) || wake_[s] > now_) continue;
        issue(s);
        break;
      }
    }
    pump();
    return true;
  }

  static Ledger::Time at(Ms t) { return Ledger::Time{} + t; }
  std::optional<Ms> ledgerDeadline() const {
    const std::optional<Ledger::Time> d = ledger_.NextDeadline();
    if (!d) return std::nullopt;
    return std::chrono::duration_cast<Ms>(*d - Ledger::Time{});
  }

  bool busy(std::size_t s) const { return waiting_.count(s) > 0; }

  void issue(std::size_t s) {
    const Planned p = plans_[s].front();
    plans_[s].erase(plans_[s].begin());
    const std::uint64_t id = next_id_++;
    Sent sent{p.kind, p.link, commandOf(p.kind, p.link), now_, {}, false, false, {}};
    sent_.emplace(id, std::move(sent));
    owner_[id] = s;
    waiting_[s] = id;
    queue_.push_back(id);
    pause_[s] = p.pause;
  }

  void pump() {
    while (ledger_.WireFree() && !queue_.empty()) {
      const std::uint64_t id = queue_.front();
      queue_.pop_front();
      Sent& s = sent_.at(id);
      s.written = true;
      s.lastWrite = now_;
      note("write {} {}", id, s.command.command);
      ledger_.Written(id, usbserial::OwedBy(s.command), at(now_));
      transmit(id);
    }
  }

  void expireQueue() {
    while (!queue_.empty() && sent_.at(queue_.front()).queued + kQueueBound <= now_) {
      end(queue_.front(), "queue bound");
      queue_.pop_front();
    }
  }

  // ---- the tethrin ----
  // One write reaches the tethrin: it answers after its latency, in order after what it already
  // owes, unless the write is lost or refused.
  void transmit(std::uint64_t id) {
    const Sent& s = sent_.at(id);
    if (choose_.Chance(loss_)) {
      note("  (write {} lost)", id);
      return;
    }
    Ms t = std::max(now_, busy_until_) + Ms(1 + choose_.Pick(15));
    if (choose_.Chance(slow_)) t += Ms(choose_.Pick(2 * kTimeout.count()));
    if (choose_.Chance(errors_)) {
      emit({t, {"ERROR", "0007"}, id, false, false, std::nullopt});
      busy_until_ = t;
      return;
    }
    for (Line& l : repliesOf(s.kind, s.link, id, choose_.Chance(unusable_))) {
      l.at = t;
      if (choose_.Chance(garble_)) l.garbled = true;
      emit(std::move(l));
      t += Ms(choose_.Pick(10));
      if (choose_.Chance(strays_)) strayLine(t);
    }
    busy_until_ = t;
  }

  // Another link's report, a notification nobody asked for, or a garbled line from elsewhere.
  void strayLine(Ms t) {
    const std::uint8_t other = static_cast<std::uint8_t>(1 + choose_.Pick(3));
    const std::string h = hexByte(other);
    switch (choose_.Pick(4)) {
      case 0:
        emit({t, {"BLE DISCONNECTED", h, "0213", serialOf(other), "0"}, 0, false, false, other});
        break;
      case 1: emit({t, {"BLE_DATA", h, "14", "01", "00", "01", "01", "0"}, 0, false, false, other}); break;
      case 2: emit({t, {"DISCOVERED", serialOf(9), "00", "C5", "0"}, 0, false, false, std::nullopt}); break;
      default: emit({t, {"BLE_DATA", h, "19", "01"}, 0, false, true, other}); break;
    }
  }

  void emit(Line line) {
    // A silence holds every line back until it ends; then they all come at once, in order.
    if (line.at >= silence_from_ && line.at < silence_to_) line.at = silence_to_;
    auto pos = std::upper_bound(inbox_.begin(), inbox_.end(), line.at,
                                [](Ms t, const Line& l) { return t < l.at; });
    // Replies of two links may pass each other; nothing else does.
    if (pos != inbox_.begin() && line.link && choose_.Chance(swaps_)) {
      auto prev = std::prev(pos);
      if (prev->link && *prev->link != *line.link && prev->at == line.at) pos = prev;
    }
    inbox_.insert(pos, std::move(line));
  }

  // ---- what the device does with a line, and the oracle ----
  void receive(const Line& line) {
    ledger_.Heard(at(now_));
  note("line {} (of {}{}{})", fmt::join(line.fields, ","), line.owner, line.answer ? ", answer" : "",
       line.garbled ? ", garbled" : "");
    if (line.garbled || line.fields[0] == "ERROR") {
      // The firmware-error path: the command on the wire is sent again, or refused.
      const std::optional<Ledger::Id> wire = ledger_.Waiting();
      std::vector<Ledger::Ended> ended;
      if (ledger_.Resend(at(now_), line.garbled, ended) && wire) {
        note("  resend {}", *wire);
        sent_.at(*wire).lastWrite = now_;
        transmit(*wire);
      }
      settle(ended);
      return;
    }
    std::vector<Ledger::Ended> ended;
    const Ledger::ReplyDecision d = ledger_.Reply(line.fields, at(now_), ended);
    note("  -> kind {} id {} release {}", static_cast<int>(d.kind), d.id, d.release);
    settle(ended);
    using K = Ledger::ReplyKind;
    if (d.kind == K::Answer) {
      Sent& s = sent_.at(d.id);
      if (line.owner != d.id || !line.answer) {
        fail(fmt::format("{} answered {} ({}), which it does not belong to (owner {})",
                         fmt::join(line.fields, ","), d.id, s.command.command, line.owner));
        return;
      }
      if (now_ >= s.lastWrite + kTimeout) {
        fail(fmt::format("{} answered {} after its deadline", fmt::join(line.fields, ","), d.id));
        return;
      }
      const bool short_answer = line.fields.size() == 4 && line.fields[0] == "BLE_DATA";
      if (short_answer) {
        ledger_.AnswerUnusable(d.id, ended);
        settle(ended);
      } else {
        ledger_.AnswerDelivered(d.id);
        end(d.id, "");
        ++verdict_.answered;
      }
    } else if (d.kind == K::Progress && d.release && line.owner != d.id &&
               (line.owner != 0 || line.link != std::optional<std::uint8_t>(sent_.at(d.id).link))) {
      // A report of the command's own link ends it (the link is gone); anything else must not.
      fail(fmt::format("{} released {} ({}), which it does not belong to (owner {})",
                       fmt::join(line.fields, ","), d.id, sent_.at(d.id).command.command, line.owner));
    }
  }

  void settle(const std::vector<Ledger::Ended>& ended) {
    for (const Ledger::Ended& e : ended) {
      Sent& s = sent_.at(e.id);
      if (s.ended) continue;
      note("  ended {} outcome {}", e.id, static_cast<int>(e.outcome));
      if (now_ > s.lastWrite + kTimeout) {
        fail(fmt::format("{} ({}) ended at {} ms, its last write at {} ms", e.id, s.command.command,
                         now_.count(), s.lastWrite.count()));
      }
      end(e.id, "ended");
    }
  }

  void end(std::uint64_t id, std::string failure) {
    Sent& s = sent_.at(id);
    if (s.ended) return;
    s.ended = true;
    s.failure = std::move(failure);
    const std::size_t sender = owner_.at(id);
    waiting_.erase(sender);
    wake_[sender] = now_ + pause_[sender];
  }

  template <class... Args>
  void note(fmt::format_string<Args...> f, Args&&... args) {
    if (trace_) *trace_ += fmt::format("{:>5} ms ", now_.count()) + fmt::format(f, std::forward<Args>(args)...) + "\n";
  }

  void fail(std::string what) {
    if (verdict_.failure.empty()) verdict_.failure = std::move(what);
  }

  struct Planned {
    Kind kind;
    std::uint8_t link;
    Ms pause;
  };

  Chooser& choose_;
  Ledger ledger_;
  Ms now_{0};
  Ms busy_until_{0};
  unsigned loss_ = 0, errors_ = 0, garble_ = 0, unusable_ = 0, slow_ = 0, swaps_ = 0, strays_ = 0;
  Ms silence_from_{-1}, silence_to_{-1};
  std::vector<std::vector<Planned>> plans_;
  std::vector<Ms> wake_;
  std::map<std::size_t, Ms> pause_;
  std::map<std::size_t, std::uint64_t> waiting_;  // sender → its command
  std::map<std::uint64_t, std::size_t> owner_;    // command → its sender
  std::map<std::uint64_t, Sent> sent_;
  std::deque<std::uint64_t> queue_;
  std::deque<Line> inbox_;
  std::uint64_t next_id_ = 1;
  Verdict verdict_;
  std::string* trace_ = nullptr;
};

}  // namespace bridge::testing::model
