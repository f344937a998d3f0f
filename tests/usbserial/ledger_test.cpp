// The ledger against a model of the tethrin over many generated schedules, and the orderings that
// once reached the wrong command, each as a fixed schedule.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "usbserial/adapter_model.h"

namespace bridge::testing {
namespace {

using model::Kind;
using usbserial::Fields;
using usbserial::Ledger;
using K = Ledger::ReplyKind;

// How many generated schedules a run tries: 100000 in optimised builds, fewer under the
// sanitizers (BRIDGE_MODEL_SCHEDULES overrides either).
std::uint64_t scheduleCount() {
  if (const char* n = std::getenv("BRIDGE_MODEL_SCHEDULES")) return std::strtoull(n, nullptr, 10);
#if defined(NDEBUG)
  return 100000;
#else
  return 10000;
#endif
}

TEST(LedgerModel, GeneratedSchedulesNeverAnswerTheWrongCommandAndAlwaysEnd) {
  const std::uint64_t count = scheduleCount();
  const model::Catalogue catalogue;
  std::uint64_t answered = 0;
  for (std::uint64_t seed = 1; seed <= count; ++seed) {
    model::SeededChooser choose(seed);
    const model::Verdict v = model::Schedule(catalogue, choose).Run();
    if (!v.failure.empty()) {
      // The same schedule again, traced.
      std::string trace;
      model::SeededChooser again(seed);
      model::Schedule traced(catalogue, again);
      traced.Trace(&trace);
      (void)traced.Run();
      FAIL() << "seed " << seed << ": " << v.failure << "\n" << trace;
    }
    answered += v.answered;
  }
  // The schedules are not all failures: most commands still get their answers.
  EXPECT_GT(answered, count);
}

// A ledger driven by hand in virtual milliseconds.
class LedgerScript : public ::testing::Test {
 protected:
  static constexpr std::chrono::milliseconds kT = model::kTimeout;
  static Ledger::Time at(std::chrono::milliseconds t) { return Ledger::Time{} + t; }

  void Write(Ledger::Id id, Kind kind, std::uint8_t link, std::chrono::milliseconds t) {
    ASSERT_TRUE(ledger.WireFree()) << "writing " << id;
    ledger.Written(id, usbserial::OwedBy(model::commandOf(kind, link)), at(t));
  }
  Ledger::ReplyDecision Reply(const Fields& f, std::chrono::milliseconds t) {
    const Ledger::ReplyDecision d = ledger.Reply(f, at(t), ended);
    if (d.kind == K::Answer) ledger.AnswerDelivered(d.id);
    return d;
  }
  void Tick(std::chrono::milliseconds t) { ledger.Tick(at(t), ended); }
  // The replies of command `id` (its number is in their values).
  static std::vector<Fields> Set(Kind kind, std::uint8_t link, Ledger::Id id) {
    std::vector<Fields> out;
    for (const model::Line& l : model::repliesOf(kind, link, id, false)) out.push_back(l.fields);
    return out;
  }
  bool Ended(Ledger::Id id, Ledger::Outcome outcome) const {
    return std::any_of(ended.begin(), ended.end(),
                       [&](const Ledger::Ended& e) { return e.id == id && e.outcome == outcome; });
  }

  Ledger ledger{kT};
  std::vector<Ledger::Ended> ended;
};

// Silence, then everything at once: four scans each written once the one before timed out, then
// all their replies in order. Each reply goes to its own scan: the oldest three are dropped as
// late and the fourth scan, still on the wire, has its own data.
TEST_F(LedgerScript, SilenceThenABurstAnswersEachScanWithItsOwnReplies) {
  for (Ledger::Id id = 1; id <= 4; ++id) {
    if (id > 1) Tick(kT * (id - 1));
    Write(id, Kind::Scan, 1, kT * (id - 1));
  }
  const auto burst = 3 * kT + kT / 2;
  for (Ledger::Id id = 1; id <= 4; ++id) {
    const std::vector<Fields> set = Set(Kind::Scan, 1, id);
    for (std::size_t i = 0; i < set.size(); ++i) {
      const Ledger::ReplyDecision d = Reply(set[i], burst);
      EXPECT_EQ(d.id, id) << set[i][0];
      if (i == 1) {
        EXPECT_EQ(d.kind, id == 4 ? K::Answer : K::Late);
      }
    }
  }
  EXPECT_TRUE(ledger.WireFree());
  EXPECT_EQ(ledger.LateCommands(), 0u);
}

// The same burst of LED-offs: a timed-out LED-off's answer never completes the one on the wire,
// so the wire is not freed in the middle of the burst.
TEST_F(LedgerScript, ATimedOutLedOffsAnswerNeverCompletesTheOneOnTheWire) {
  Write(1, Kind::LedOff, 0, {});
  Tick(kT);
  Write(2, Kind::LedOff, 0, kT);
  const Ledger::ReplyDecision first = Reply({"RGBOFF"}, kT + kT / 2);
  EXPECT_EQ(first.kind, K::Late);
  EXPECT_FALSE(ledger.WireFree());
  EXPECT_EQ(Reply({"RGBOFF"}, kT + kT / 2).kind, K::Answer);
  EXPECT_TRUE(ledger.WireFree());
}

// One lost write, then everything answered at once: the LED-off that follows a timed-out scan is
// answered, so the lost scan (the tethrin answers in order) never will be, and the next scan has
// its own replies instead of the lost one's debt.
TEST_F(LedgerScript, ALostWriteIsRetiredOnceALaterCommandIsAnswered) {
  Write(1, Kind::Scan, 1, {});
  Tick(kT);
  EXPECT_TRUE(Ended(1, Ledger::Outcome::TimedOut));
  Write(2, Kind::LedOff, 0, kT);
  EXPECT_EQ(Reply({"RGBOFF"}, kT + std::chrono::milliseconds(20)).kind, K::Answer);
  EXPECT_EQ(ledger.LateCommands(), 0u);
  Write(3, Kind::Scan, 1, kT + std::chrono::milliseconds(30));
  for (const Fields& f : Set(Kind::Scan, 1, 3)) EXPECT_EQ(Reply(f, kT + std::chrono::milliseconds(50)).id, 3u);
  EXPECT_TRUE(ledger.WireFree());
}

// One lost write, and the LED-off after its timeout lost too; then the tethrin answers promptly.
// The next scan would settle the lost scan's debt with its own replies (and its LED-off the lost
// LED-off's), one timeout after another: so a query nobody is owed goes first. Whether the old
// writes were lost or were only slow (their replies come in a burst before the query's answer),
// the query's answer retires what is left of them and the next scan has its own replies.
TEST_F(LedgerScript, AQueryGoesBeforeACommandWhoseRepliesATimedOutOneIsOwed) {
  const std::vector<std::vector<Fields>> queries = {usbserial::ReplySkeletons(usbserial::VersionText()),
                                                    usbserial::ReplySkeletons(usbserial::LedOffText())};
  const auto syncBefore = [&](Kind kind, std::uint8_t link) {
    return ledger.SyncBefore(usbserial::ReplySkeletons(model::commandOf(kind, link).command), queries);
  };
  const std::chrono::milliseconds ms(1);
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow" : "lost");
    ledger = Ledger(kT);
    ended.clear();
    EXPECT_EQ(syncBefore(Kind::Scan, 1), std::nullopt);  // nothing owed: no query
    Write(1, Kind::Scan, 1, {});
    Tick(kT);
    Write(2, Kind::LedOff, 0, kT);
    Tick(2 * kT);
    EXPECT_TRUE(Ended(1, Ledger::Outcome::TimedOut) && Ended(2, Ledger::Outcome::TimedOut));
    // Another link's scan and the version query are owed nothing: they go out as they are.
    EXPECT_EQ(syncBefore(Kind::Scan, 2), std::nullopt);
    EXPECT_EQ(syncBefore(Kind::Version, 0), std::nullopt);
    EXPECT_EQ(syncBefore(Kind::LedOff, 0), std::optional<std::size_t>(0));
    ASSERT_EQ(syncBefore(Kind::Scan, 1), std::optional<std::size_t>(0));
    Write(3, Kind::Version, 0, 2 * kT);
    if (slow) {
      for (const Fields& f : Set(Kind::Scan, 1, 1)) EXPECT_EQ(Reply(f, 2 * kT + ms).id, 1u);
      EXPECT_EQ(Reply({"RGBOFF"}, 2 * kT + ms).kind, K::Late);
    }
    EXPECT_EQ(Reply(Set(Kind::Version, 0, 3)[0], 2 * kT + 2 * ms).kind, K::Answer);
    EXPECT_EQ(ledger.Size(), 0u);
    EXPECT_EQ(syncBefore(Kind::Scan, 1), std::nullopt);
    Write(4, Kind::Scan, 1, 2 * kT + 3 * ms);
    const std::vector<Fields> set = Set(Kind::Scan, 1, 4);
    EXPECT_EQ(Reply(set[0], 2 * kT + 4 * ms).kind, K::Progress);
    EXPECT_EQ(Reply(set[1], 2 * kT + 4 * ms).kind, K::Answer);
    EXPECT_TRUE(Reply(set[2], 2 * kT + 4 * ms).release);
    EXPECT_TRUE(ledger.WireFree());
  }
}

// Every query owed too (the LED-off after a lost scan and the query before the next one were lost
// as well): a query's answer may settle an older query's debt instead of its own, leaving its own
// owed. Asked again after each, the ledger names queries until nothing the command is sent is
// owed any more, within kMaxSyncs; the command then has its own answer.
TEST_F(LedgerScript, WhenEveryQueryIsOwedAskingAgainEndsTheDoubt) {
  const std::vector<std::vector<Fields>> queries = {usbserial::ReplySkeletons(usbserial::VersionText()),
                                                    usbserial::ReplySkeletons(usbserial::LedOffText())};
  const Kind kinds[] = {Kind::Version, Kind::LedOff};
  const auto syncBefore = [&] {
    return ledger.SyncBefore(usbserial::ReplySkeletons(usbserial::LedOffText()), queries);
  };
  std::chrono::milliseconds t{};
  Ledger::Id id = 1;
  for (const Kind lost : {Kind::LedOff, Kind::Version, Kind::LedOff}) {
    Write(id++, lost, 0, t);
    t += kT;
    Tick(t);
  }
  unsigned asked = 0;
  while (const std::optional<std::size_t> q = syncBefore()) {
    ASSERT_LT(asked++, Ledger::kMaxSyncs);
    Write(id, kinds[*q], 0, t);
    // The tethrin answers at once; whose debt the answer settles is the ledger's to say.
    Reply(Set(kinds[*q], 0, id)[0], t + std::chrono::milliseconds(1));
    ++id;
    t += kT;
    Tick(t);
  }
  EXPECT_GE(asked, 2u);  // one query would not have done
  Write(id, Kind::LedOff, 0, t);
  const Ledger::ReplyDecision d = Reply({"RGBOFF"}, t + std::chrono::milliseconds(1));
  EXPECT_EQ(d.kind, K::Answer);
  EXPECT_EQ(d.id, id);
}

// A garbled line from another link makes the scan on the wire go out again: its first set of
// replies answers it, the second set is dropped, and the next scan has its own.
TEST_F(LedgerScript, TheSecondSetAfterAResendAnswersNothing) {
  Write(1, Kind::Scan, 1, {});
  const std::vector<Fields> set = Set(Kind::Scan, 1, 1);
  EXPECT_EQ(Reply(set[0], std::chrono::milliseconds(5)).kind, K::Progress);
  EXPECT_TRUE(ledger.Resend(at(std::chrono::milliseconds(6)), /*maybe_duplicate=*/true, ended));
  EXPECT_EQ(Reply(set[1], std::chrono::milliseconds(7)).kind, K::Answer);
  EXPECT_EQ(Reply(set[2], std::chrono::milliseconds(8)).kind, K::Progress);
  // The second set is still owed: the wire waits for it.
  EXPECT_FALSE(ledger.WireFree());
  EXPECT_EQ(Reply(set[0], std::chrono::milliseconds(9)).kind, K::Progress);
  EXPECT_EQ(Reply(set[1], std::chrono::milliseconds(10)).kind, K::Late);
  Reply(set[2], std::chrono::milliseconds(11));
  ASSERT_TRUE(ledger.WireFree());
  Write(2, Kind::Scan, 1, std::chrono::milliseconds(12));
  EXPECT_EQ(Reply(Set(Kind::Scan, 1, 2)[0], std::chrono::milliseconds(13)).id, 2u);
  EXPECT_EQ(Reply(Set(Kind::Scan, 1, 2)[1], std::chrono::milliseconds(14)).kind, K::Answer);
}

// A usable-looking but short answer does not stretch the deadline: the scan ends at its timeout.
TEST_F(LedgerScript, AnUnusableAnswerKeepsTheDeadlineItHad) {
  Write(1, Kind::Scan, 1, {});
  Reply(Set(Kind::Scan, 1, 1)[0], std::chrono::milliseconds(10));
  for (int i = 1; i <= 5; ++i) {
    const Ledger::ReplyDecision d =
        ledger.Reply({"BLE_DATA", "01", "16", "00"}, at(kT * i / 6), ended);
    ASSERT_EQ(d.kind, K::Answer);
    ledger.AnswerUnusable(d.id, ended);
  }
  EXPECT_EQ(ledger.NextDeadline(), at(kT));
  Tick(kT);
  EXPECT_TRUE(Ended(1, Ledger::Outcome::TimedOut));
  EXPECT_TRUE(ledger.WireFree());
}

// Another link's disconnection report ends neither a disconnect nor a connect still running.
TEST_F(LedgerScript, AnotherLinksReportReleasesNothing) {
  const Fields other = {"BLE DISCONNECTED", "02", "0213", model::serialOf(2), "0"};
  Write(1, Kind::Disconnect, 3, {});
  EXPECT_EQ(Reply({"BLEDISCONNECT", "03", "0"}, std::chrono::milliseconds(5)).kind, K::Answer);
  EXPECT_EQ(Reply(other, std::chrono::milliseconds(6)).kind, K::Unowed);
  EXPECT_FALSE(ledger.WireFree());
  EXPECT_TRUE(Reply({"BLE DISCONNECTED", "03", "0216", model::serialOf(3), "0"},
                    std::chrono::milliseconds(7)).release);
  ASSERT_TRUE(ledger.WireFree());

  Write(2, Kind::Connect, 1, std::chrono::milliseconds(8));
  EXPECT_EQ(Reply({"BLECONNECT", "0", "0"}, std::chrono::milliseconds(9)).kind, K::Answer);
  EXPECT_EQ(Reply(other, std::chrono::milliseconds(10)).kind, K::Unowed);
  EXPECT_FALSE(ledger.WireFree());
  EXPECT_TRUE(Reply({"BLE Procedure Complete"}, std::chrono::milliseconds(11)).release);
  EXPECT_TRUE(ledger.WireFree());
}

// The tethrin finishes a read of a link it no longer holds without its data: the read ends at
// once as unanswered instead of waiting for data that cannot come.
TEST_F(LedgerScript, AReadFinishedWithoutItsDataEndsUnanswered) {
  Write(1, Kind::Read, 1, {});
  EXPECT_EQ(Reply({"BLECHARREAD", "01", "11", "0"}, std::chrono::milliseconds(5)).kind, K::Progress);
  EXPECT_TRUE(Reply({"BLE Procedure Complete"}, std::chrono::milliseconds(6)).release);
  EXPECT_TRUE(Ended(1, Ledger::Outcome::Unanswered));
  EXPECT_TRUE(ledger.WireFree());
}

// While as many timed-out commands as the bound are owed replies, nothing new is written; after
// a long silence the ledger lets them go. Every line counts against that silence, an error reply
// or a garbled line too: a tethrin still talking may still answer what the ledger holds.
TEST_F(LedgerScript, AFullLedgerHoldsTheWireUntilTheTethrinHasLongBeenSilent) {
  struct Case {
    std::optional<std::chrono::milliseconds> heard;  // a line nobody is owed, e.g. a garbled one
    std::chrono::milliseconds drained;
  };
  for (const Case& c : {Case{std::nullopt, 7 * kT}, Case{5 * kT, 11 * kT}}) {
    SCOPED_TRACE(c.drained.count());
    Ledger small(kT, 2);
    small.Written(1, usbserial::OwedBy(model::commandOf(Kind::Version, 0)), at({}));
    small.Tick(at(kT), ended);
    small.Written(2, usbserial::OwedBy(model::commandOf(Kind::Version, 0)), at(kT));
    small.Tick(at(2 * kT), ended);
    if (c.heard) small.Heard(at(*c.heard));
    EXPECT_FALSE(small.WireFree());
    EXPECT_EQ(small.NextDeadline(), at(c.drained));
    small.Tick(at(c.drained - std::chrono::milliseconds(1)), ended);
    EXPECT_FALSE(small.WireFree());
    small.Tick(at(c.drained), ended);
    EXPECT_TRUE(small.WireFree());
    EXPECT_EQ(small.Size(), 0u);
  }
}

}  // namespace
}  // namespace bridge::testing
