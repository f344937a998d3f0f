// Received bytes as a log line shows them: printable text as it is, everything else escaped, and
// never more than the bound.
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace bridge::base {
namespace {

TEST(LogSafeText, EscapesWhatCouldForgeLinesOrIsNotText) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {R"({"command":"SCAN","parameters":{"observer":"10°"}})", R"({"command":"SCAN","parameters":{"observer":"10°"}})"},
      {"a\nb\r[SERVER] forged", "a\\x0ab\\x0d[SERVER] forged"},
      {std::string("\x16\x03\x01\0", 4), "\\x16\\x03\\x01\\x00"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xe2\x80\xa8", "\\xe2\\x80\\xa8"},  // U+2028, a line break to some log viewers
      {"\xc3", "\\xc3"},                    // a sequence cut short
      {"del\x7f", "del\\x7f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(LogSafeText(c.bytes, 64), c.shown);
  }
  EXPECT_EQ(LogSafeText(std::string(20, 'x'), 16), std::string(16, 'x') + "... (20 bytes)");
}

// The fast check for the common case: printable ASCII within the bound needs no copy.
TEST(LogSafe, IsPrintableAsciiWithinTheBound) {
  EXPECT_TRUE(LogSafe(R"({"command":"GETTETHRIN"})", 64));
  EXPECT_FALSE(LogSafe("10\xc2\xb0", 64));  // fine as it is, but not ASCII: LogSafeText decides
  EXPECT_FALSE(LogSafe("a\tb", 64));
  EXPECT_FALSE(LogSafe(std::string(65, 'x'), 64));
}

}  // namespace
}  // namespace bridge::base
