// Replaying a transcript: which port is played, how its events become steps, and what happens to a
// command that is not the one the transcript has next.
#include <gtest/gtest.h>

#include <sstream>

#include "sim/replay.h"

namespace bridge::sim {
namespace {

constexpr const char* kTranscript =
    "# tethrin-bridge 0.3.5 transcript, format 1\n"
    "# options -serial_port COM5 -command_timeout_ms 1000\n"
    "0.100000 open COM3\n"
    "0.600000 tx COM3 $VER$\n"
    "0.601000 rx COM3 \\x13noise\n"
    "1.100000 close COM3\n"
    "1.200000 open COM5\n"
    "1.700000 tx COM5 $VER$\n"
    "1.700500 rx COM5 \\x02VER,01,02,FFFD\\x03\n"
    "1.700600 adopt COM5\n"
    "1.700700 tx COM5 $BLECHECKCONNECTIONS$\n"
    "1.701000 rx COM5 \\x02BLECHECKCONNECTIONS\\x03\n"
    "1.800000 in c1 {\"command\":\"GETTETHRIN\"}\n"
    "2.000000 lost COM5 End of file\n"
    "2.000100 close COM5\n"
    "5.000000 open COM5\n"
    "5.500000 tx COM5 $VER$\n"
    "5.500400 rx COM5 \\x02VER,01,02,FFFD\\x03\n"
    "not an event\n";

ReplayScript load(const std::string& text) {
  std::istringstream in(text);
  auto script = LoadReplayScript(in);
  // A failed load is recorded without ending the test, since a fatal assertion cannot be used in a
  // function that returns a value; the caller then goes on with an empty script.
  EXPECT_TRUE(script.ok()) << script.error().text();
  return script.ok() ? std::move(script).value() : ReplayScript{};
}

TEST(ReplayScript, PlaysTheAdoptedPortWithItsUnplugAndReplug) {
  const ReplayScript script = load(kTranscript);
  EXPECT_EQ(script.port, "COM5");
  EXPECT_EQ(script.options, (std::vector<std::string>{"-serial_port", "COM5", "-command_timeout_ms", "1000"}));
  // An unreadable line costs a warning, not the load.
  EXPECT_EQ(script.warnings, std::vector<std::string>{"line 19: no time stamp (seconds with six decimals)"});
  ASSERT_EQ(script.steps.size(), 3u);
  EXPECT_EQ(script.steps[0].command, "$VER$");
  EXPECT_EQ(script.steps[0].line, 8u);
  ASSERT_EQ(script.steps[0].actions.size(), 1u);
  EXPECT_EQ(script.steps[0].actions[0].bytes, "\x02VER,01,02,FFFD\x03");
  // Delays count from the command's own tx: 1.700500 - 1.700000 s is 500 µs.
  EXPECT_EQ(script.steps[0].actions[0].after, std::chrono::microseconds(500));
  // After the connection check: its answer, the unplug, and the replug ahead of the service's open.
  const auto& check = script.steps[1].actions;
  ASSERT_EQ(check.size(), 3u);
  EXPECT_EQ(check[1].kind, ReplayAction::Kind::Unplug);
  // From the tx at 1.700700 to the loss at 2.000000 s.
  EXPECT_EQ(check[1].after, std::chrono::microseconds(299'300));
  EXPECT_EQ(check[2].kind, ReplayAction::Kind::Replug);
  // 1.700700 + 2.799300 = 4.500000 s, half a second before the recorded open at 5.000000.
  EXPECT_EQ(check[2].after, std::chrono::microseconds(2'799'300));

  std::istringstream in(kTranscript);
  // Naming a port overrides the choice by adoption: COM3 was never adopted, yet its single command
  // is played.
  auto other = LoadReplayScript(in, "COM3");
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other->steps.size(), 1u);
  EXPECT_EQ(other->steps[0].actions[0].bytes, "\x13noise");

  // Client input alone gives no port to play, so loading fails.
  std::istringstream none("# nothing\n1.000000 in c1 {}\n");
  EXPECT_FALSE(LoadReplayScript(none).ok());
}

TEST(ReplayCursor, ACommandNotNextIsLookedForAheadOrLeftUnanswered) {
  const ReplayScript script = load(kTranscript);
  ReplayCursor cursor(script);
  auto answer = cursor.take("$VER$");
  EXPECT_TRUE(answer.matched);
  EXPECT_TRUE(answer.report.empty());

  answer = cursor.take("RGBOFF$");
  EXPECT_FALSE(answer.matched);
  EXPECT_TRUE(answer.actions.empty());
  EXPECT_EQ(answer.report,
            "the service wrote \"RGBOFF$\" where the transcript has \"$BLECHECKCONNECTIONS$\" (line 11): not answered");

  // The replugged tethrin's probe skips the connection check the service left out.
  answer = cursor.take("$VER$");
  EXPECT_TRUE(answer.matched);
  EXPECT_EQ(answer.report,
            "line 17: the service wrote \"$VER$\", found 1 commands later than \"$BLECHECKCONNECTIONS$\" (line 11): "
            "the transcript's commands in between are skipped");
  EXPECT_TRUE(cursor.finished());

  answer = cursor.take("$VER$");
  EXPECT_FALSE(answer.matched);
  EXPECT_EQ(answer.report, "the service wrote \"$VER$\" after the end of the transcript");
  // Both matched $VER$ commands count as answered, including the one reached by skipping.
  EXPECT_EQ(cursor.answered(), 2u);
  // RGBOFF$ and the $VER$ past the end; the skipped connection check is not counted.
  EXPECT_EQ(cursor.unexpected(), 2u);
}

}  // namespace
}  // namespace bridge::sim
