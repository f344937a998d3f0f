// Integer and boolean option values, and the quoting used in error lines and the usage listing.
#include "config/flag_values.h"

#include <gtest/gtest.h>

#include <limits>

namespace bridge::config {
namespace {

// An empty error marks a row that must parse. In the other rows value is a filler 0 that is not
// compared.
struct IntCase {
  const char* text;
  std::int64_t value;     // when error is empty
  std::string_view error;  // kParseError, kRangeError or empty
};

// The prefix picks the base, and a bare leading zero means octal: "010" is 8, and "08" fails
// because 8 is no octal digit. An underscore may stand between digits or right after a prefix, but
// not at the start, at the end or doubled.
TEST(ParseFlagInt, AcceptsEveryBaseAndRefusesWhatDoesNotParse) {
  // The negative range reaches one further than the positive, so 9223372036854775808 parses with a
  // minus sign and is a range error without it.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const IntCase cases[] = {
      {"9100", 9100, ""},
      {"+42", 42, ""},
      {"-42", -42, ""},
      {"0", 0, ""},
      {"-0", 0, ""},
      {"0x10", 16, ""},
      {"0XfF", 255, ""},
      {"010", 8, ""},
      {"0o17", 15, ""},
      {"0B101", 5, ""},
      {"-0b101", -5, ""},
      {"1_000", 1000, ""},
      {"0x_1F", 31, ""},
      {"0_10", 8, ""},
      {"9223372036854775807", kMax, ""},
      {"-9223372036854775808", kMin, ""},
      {"0x7fffffffffffffff", kMax, ""},
      {"9223372036854775808", 0, kRangeError},
      {"-9223372036854775809", 0, kRangeError},
      {"18446744073709551616", 0, kRangeError},
      // Overflow is seen before the bad character that follows it.
      {"99999999999999999999x", 0, kRangeError},
      {"", 0, kParseError},
      {"-", 0, kParseError},
      {"+-1", 0, kParseError},
      {"abc", 0, kParseError},
      {"12a", 0, kParseError},
      {" 1", 0, kParseError},
      {"1.5", 0, kParseError},
      {"08", 0, kParseError},
      {"0x", 0, kParseError},
      {"0b2", 0, kParseError},
      {"0xg", 0, kParseError},
      {"_1", 0, kParseError},
      {"1_", 0, kParseError},
      {"1__0", 0, kParseError},
      {"0x1_", 0, kParseError},
  };
  for (const auto& c : cases) {
    // Names the input in any failure below, which the result alone would not identify.
    SCOPED_TRACE(c.text);
    const auto result = ParseFlagInt(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().text();
      EXPECT_EQ(*result, c.value);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().text(), c.error);
    }
  }
}

// Matching is by exact spelling, not by ignoring case, so "tRUE" is refused. Surrounding space is
// not trimmed, and "2" is a parse error, not a range error.
TEST(ParseFlagBool, AcceptsTheTwelveSpellingsOnly) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    const auto r = ParseFlagBool(t);
    ASSERT_TRUE(r.ok()) << t;
    EXPECT_TRUE(*r) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    const auto r = ParseFlagBool(f);
    ASSERT_TRUE(r.ok()) << f;
    EXPECT_FALSE(*r) << f;
  }
  for (const char* bad : {"", "yes", "tRUE", "2", "on", " true"}) {
    const auto r = ParseFlagBool(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().text(), kParseError);
  }
}

TEST(QuoteFlagText, EscapesWhatATerminalWouldHide) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"localhost", R"("localhost")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl", R"("tab\there\nnl")"},
      {std::string_view("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"gr\xc3\xbc\xc3\x9f", "\"gr\xc3\xbc\xc3\x9f\""},  // valid UTF-8 stays as it is
      {"\xff" "a", R"("\xffa")"},                       // a stray byte
      {"\xc3", R"("\xc3")"},                            // a cut-off sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                    // an overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},            // a surrogate
      {"\xc2\x85", R"("\u0085")"},                      // a C1 control
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},          // four bytes, valid
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},        // beyond the last code point
  };
  for (const auto& [raw, quoted] : cases) {
    EXPECT_EQ(QuoteFlagText(raw), quoted);
  }
}

}  // namespace
}  // namespace bridge::config
