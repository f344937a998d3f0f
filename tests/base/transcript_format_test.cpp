// Transcript lines: every byte survives escaping, lines read back as the events they were, and
// what is not an event is told apart from a comment.
#include <gtest/gtest.h>

#include "base/transcript_format.h"

namespace bridge::base {
namespace {

TEST(TranscriptFormat, EventsSurviveTheRoundTrip) {
  std::string every_byte;
  // The counter is an int because a char cannot hold 256, so a char counter would never end the
  // loop.
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  const TranscriptEvent events[] = {
      {std::chrono::microseconds(1'004'484), TranscriptTag::Tx, "COM5", 0, "$VER$"},
      {std::chrono::microseconds(7), TranscriptTag::Rx, "/dev/my port", 0, "\x02VER,01,02,FFFD\x03\r\n\\x"},
      {std::chrono::microseconds(0), TranscriptTag::Rx, "COM5", 0, every_byte},
      {std::chrono::microseconds(3'000'000), TranscriptTag::In, "", 12, "{\"command\":\"SCAN\",\"o\":\"10\xC2\xB0\"}"},
      {std::chrono::microseconds(3'000'001), TranscriptTag::Out, "", 0, ""},
      {std::chrono::microseconds(4'000'000), TranscriptTag::Lost, "COM5", 0, "The handle is invalid."},
      {std::chrono::microseconds(5'000'000), TranscriptTag::Adopt, "COM5", 0, ""},
  };
  for (const TranscriptEvent& event : events) {
    const std::string line = FormatTranscriptLine(event);
    SCOPED_TRACE(line);
    // Where char is signed, bytes from 0x80 up are negative and fail the first half of the test;
    // where it is unsigned they fail the second.
    for (const char c : line) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "a byte a reader cannot see";
    std::string error;
    const auto back = ParseTranscriptLine(line, error);
    // This has to be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->time, event.time);
    EXPECT_EQ(back->tag, event.tag);
    EXPECT_EQ(back->port, event.port);
    EXPECT_EQ(back->connection, event.connection);
    EXPECT_EQ(back->text, event.text);
  }
  // The fraction is padded to six digits: 1004484 microseconds give 1.004484, and 7 give 0.000007
  // in the next line.
  EXPECT_EQ(FormatTranscriptLine(events[0]), "1.004484 tx COM5 $VER$");
  // A space ends the port field, so one inside a port name is written \x20. A backslash in the
  // data is doubled, so the two received characters \x are not read back as the start of a hex
  // escape.
  EXPECT_EQ(FormatTranscriptLine(events[1]), "0.000007 rx /dev/my\\x20port \\x02VER,01,02,FFFD\\x03\\r\\n\\\\x");
}

TEST(TranscriptFormat, WhatIsNotAnEventSaysWhy) {
  // An empty reason marks a line that is passed over without complaint: a comment, a blank line or
  // a diagnostics notice. The others expect the exact message.
  const std::pair<const char*, const char*> cases[] = {
      {"# options -simulate", ""},
      {"", ""},
      {"[WARNING] 3 diagnostics lines were dropped (log output full or failing)", ""},
      {"1.5 tx COM5 $VER$", "no time stamp (seconds with six decimals)"},
      {"x.000000 tx COM5 $VER$", "no time stamp (seconds with six decimals)"},
      {"1.000000 sent COM5 $VER$", "unknown tag \"sent\""},
      {"1.000000 in 7 {}", "an \"in\" line names its connection as cN"},
      {"1.000000 in c {}", "an \"in\" line names its connection as cN"},
      {"1.000000 tx", "no port name"},
      {"1.000000 open COM5 option", "\"open\" names only its port"},  // found by the fuzzer
      {"1.000000 rx COM5 \\x0", "a malformed escape (\\\\, \\r, \\n, \\t or \\xHH)"},
      {"1.000000 rx COM5 \\q", "a malformed escape (\\\\, \\r, \\n, \\t or \\xHH)"},
      {"1.000000 rx COM5 ends in \\", "a malformed escape (\\\\, \\r, \\n, \\t or \\xHH)"},
  };
  for (const auto& [line, why] : cases) {
    SCOPED_TRACE(line);
    // The error starts out non-empty, so the cases that expect an empty reason also show that the
    // parser clears it.
    std::string error = "unset";
    EXPECT_FALSE(ParseTranscriptLine(line, error));
    EXPECT_EQ(error, why);
  }
}

}  // namespace
}  // namespace bridge::base
