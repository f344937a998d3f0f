// Tests of json::Writer: number spellings, escapes, base64, times, raw echoed text, failure.
#include "base/json_writer.h"

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/env.h"

namespace bridge::json {
namespace {

// The text serves twice: as the expected spelling and as the label that names a failing row.
struct NumberCase {
  double value;
  const char* text;
};

TEST(JsonWriterTest, NumberSpellings) {
  // Plain decimals cover magnitudes from 1e-6 up to just below 1e21, and an exponent is used
  // outside that range: 1e20 prints all 21 digits while 1e21 becomes "1e+21", and 0.000001 stays
  // plain while the next power down becomes "1e-7". Negative zero keeps its sign.
  const NumberCase cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.234e-7, "-1.234e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
      {123.456789, "123.456789"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatNumber(c.value), c.text) << c.text;
    // The same value goes through the Writer too, so the free function and the method cannot drift
    // apart in spelling.
    Writer w;
    w.number(c.value);
    EXPECT_EQ(w.take(), c.text);
  }
}

TEST(JsonWriterTest, IntegersArePlain) {
  Writer w;
  w.beginArray();
  // The smallest 64-bit value is computed, because 9223372036854775808 on its own does not fit a
  // signed 64-bit literal.
  w.integer(-9223372036854775807 - 1);
  // This value is above the signed range and has more digits than a double holds, so it comes out
  // exact only if it stays an unsigned integer throughout.
  w.unsignedInteger(18446744073709551615u);
  w.integer(0);
  w.endArray();
  EXPECT_EQ(w.take(), "[-9223372036854775808,18446744073709551615,0]");
}

// JSON has no spelling for infinity or NaN, so one such value voids the whole text instead of
// leaving a gap in it.
TEST(JsonWriterTest, NonFiniteNumberFailsTheWholeText) {
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    Writer w;
    w.beginObject();
    w.key("a");
    w.number(bad);
    // Valid calls after the bad number must not clear the failure.
    w.key("b");
    w.number(1);
    w.endObject();
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.take(), "");
    // The writer is usable again after take().
    w.boolean(true);
    EXPECT_EQ(w.take(), "true");
  }
}

// Empty containers sit between other elements here, because closing one must still leave the outer
// array expecting a comma: 1,{},[],null.
TEST(JsonWriterTest, StructureAndSeparators) {
  Writer w;
  w.beginObject();
  w.key("event");
  w.string("x");
  w.key("list");
  w.beginArray();
  w.integer(1);
  w.beginObject();
  w.endObject();
  w.beginArray();
  w.endArray();
  w.null();
  w.endArray();
  w.key("nested");
  w.beginObject();
  w.key("t");
  w.boolean(true);
  w.key("f");
  w.boolean(false);
  w.endObject();
  w.endObject();
  EXPECT_EQ(w.take(), R"({"event":"x","list":[1,{},[],null],"nested":{"t":true,"f":false}})");
}

// Commas stay right at every depth, past the levels the writer keeps in one word too: level i is
// [i, level i+1, i], the innermost [i, i].
TEST(JsonWriterTest, SeparatorsAtEveryDepth) {
  // 63, 64 and 65 straddle the edge of a 64-bit word, and 130 goes past a second one.
  for (const int depth : {1, 63, 64, 65, 130}) {
    Writer w;
    std::string expected;
    for (int i = 0; i < depth; ++i) {
      w.beginArray();
      w.integer(i);
      expected += "[" + std::to_string(i) + ",";
    }
    // Unwinds from the innermost level. For depth 2 the first loop leaves "[0,[1," and this one
    // adds "1]," and then "0]", giving [0,[1,1],0].
    for (int i = depth - 1; i >= 0; --i) {
      w.integer(i);
      w.endArray();
      expected += std::to_string(i) + "]" + (i > 0 ? "," : "");
    }
    EXPECT_EQ(w.take(), expected) << depth;
  }
}

struct EscapeCase {
  std::string in;
  std::string out;  // without the quotes
};

TEST(JsonWriterTest, StringEscapes) {
  const EscapeCase cases[] = {
      {"plain", "plain"},
      {"a\"b\\c/", "a\\\"b\\\\c/"},
      {"\n\r\t", "\\n\\r\\t"},
      {std::string("\0\x01\b\f\x1f\x7f", 6), "\\u0000\\u0001\\u0008\\u000c\\u001f\x7f"},
      {"<a>&", "\\u003ca\\u003e\\u0026"},
      {"10\xC2\xB0", "10\xC2\xB0"},                                 // ° kept as UTF-8
      {"\xE2\x80\xA8|\xE2\x80\xA9", "\\u2028|\\u2029"},             // line/paragraph separators
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                     // 4-byte sequence kept
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                             // a real U+FFFD stays literal
  };
  for (const auto& c : cases) {
    std::string out;
    appendQuoted(out, c.in);
    EXPECT_EQ(out, "\"" + c.out + "\"") << c.out;
  }
}

TEST(JsonWriterTest, InvalidUtf8BytesEachBecomeReplacement) {
  // "a\xFF" and "b" are separate literals because a hex escape takes every hex digit that follows,
  // and b is one.
  const EscapeCase cases[] = {
      {"a\xFF" "b", "a\\ufffdb"},
      {"\x80", "\\ufffd"},                                  // stray continuation byte
      {"\xC0\x80", "\\ufffd\\ufffd"},                       // overlong NUL
      {"\xE2\x82", "\\ufffd\\ufffd"},                       // truncated 3-byte sequence
      {"\xE2\x82" "A", "\\ufffd\\ufffdA"},                  // ... followed by ASCII
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},            // encoded surrogate
      {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"}, // beyond U+10FFFF
      {"\xF0\x9F\x98", "\\ufffd\\ufffd\\ufffd"},            // truncated at the end
  };
  for (const auto& c : cases) {
    std::string out;
    appendQuoted(out, c.in);
    EXPECT_EQ(out, "\"" + c.out + "\"") << c.out;
  }
}

// The bytes are chosen to reach both + and / of the standard alphabet: 0xFB alone splits into 62
// and 48, which is "+w==".
TEST(JsonWriterTest, Base64LengthsZeroToFour) {
  const std::vector<std::uint8_t> data = {0xFB, 0xFF, 0x01, 0x80};
  const char* expected[] = {R"("")", R"("+w==")", R"("+/8=")", R"("+/8B")", R"("+/8BgA==")"};
  // n is both the prefix length and the index of its expected text, so the bound includes size().
  // Lengths 0 to 4 meet each padding case.
  for (std::size_t n = 0; n <= data.size(); ++n) {
    Writer w;
    w.bytes(std::span(data.data(), n));
    EXPECT_EQ(w.take(), expected[n]) << n;
  }
}

// Sets the process's zone for one test and restores it afterwards.
class ZoneGuard {
 public:
  // The old value is copied before TZ changes, since the pointer from getenv may not survive the
  // change. TZ belongs to the whole process, so no other thread should be using local time while a
  // guard lives.
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    bridge::testing::SetEnv("TZ", tz);
    bridge::testing::ReloadTimeZone();
  }
  ~ZoneGuard() {
    if (old_) {
      bridge::testing::SetEnv("TZ", old_->c_str());
    } else {
      bridge::testing::UnsetEnv("TZ");
    }
    bridge::testing::ReloadTimeZone();
  }

 private:
  // Empty means TZ was not set at all, which differs from set to an empty string and is restored
  // by unsetting it.
  std::optional<std::string> old_;
};

std::string writeTime(std::chrono::system_clock::time_point t) {
  Writer w;
  w.time(t);
  return w.take();
}

// Fractions lose their trailing zeros, and a whole second has no fraction: 500 ms is ".5" and 120
// µs is ".00012".
TEST(JsonWriterTest, TimesInUtc) {
  ZoneGuard zone("UTC0");
  using namespace std::chrono;
  const system_clock::time_point base{seconds{1700000000}};  // 2023-11-14T22:13:20Z
  EXPECT_EQ(writeTime(Writer::zeroTime()), R"("0001-01-01T00:00:00Z")");
  EXPECT_EQ(writeTime(base), R"("2023-11-14T22:13:20Z")");
  EXPECT_EQ(writeTime(base + milliseconds{500}), R"("2023-11-14T22:13:20.5Z")");
  EXPECT_EQ(writeTime(base + microseconds{120}), R"("2023-11-14T22:13:20.00012Z")");
  EXPECT_EQ(writeTime(base + duration_cast<system_clock::duration>(nanoseconds{123456789})),
            R"("2023-11-14T22:13:20.123456789Z")");
  // An instant before 1970 must borrow from the previous day rather than yield negative fields.
  EXPECT_EQ(writeTime(system_clock::time_point{seconds{-1}}), R"("1969-12-31T23:59:59Z")");
}

// POSIX TZ strings count hours west of Greenwich, so their sign is the reverse of the printed
// offset: "UTC-2" prints +02:00 and moves 22:13:20 to 00:13:20 the next day.
TEST(JsonWriterTest, TimesCarryTheLocalOffset) {
  using namespace std::chrono;
  const system_clock::time_point base{seconds{1700000000}};
  {
    ZoneGuard zone("UTC-2");  // two hours east of Greenwich
    EXPECT_EQ(writeTime(base + milliseconds{10}), R"("2023-11-15T00:13:20.01+02:00")");
    // The zero time is "no time", not a local instant.
    EXPECT_EQ(writeTime(Writer::zeroTime()), R"("0001-01-01T00:00:00Z")");
  }
  {
    // A western zone with a half hour checks the sign and the minutes together: 22:13:20 less 5:30
    // is 16:43:20.
    ZoneGuard zone("XYZ+5:30");
    EXPECT_EQ(writeTime(base), R"("2023-11-14T16:43:20-05:30")");
  }
}

struct RawCase {
  std::string in;
  std::string out;
};

TEST(JsonWriterTest, RawTextIsCompactedWithLiteralSpellingsKept) {
  // Numbers are copied as spelled, so 1.50 and 1e2 are not reformatted as number() would do.
  // Whitespace goes only outside strings, and blank input becomes null so that the slot still
  // holds a value.
  const RawCase cases[] = {
      {"", "null"},
      {"  \r\n", "null"},
      {"null", "null"},
      {"{ \"a\" : 1.50 ,\n\t\"b\" : [ 1e2 , -0.0 ] }", R"({"a":1.50,"b":[1e2,-0.0]})"},
      {R"({"s" : "x y\u00e9\"<&>"})", R"({"s":"x y\u00e9\"\u003c\u0026\u003e"})"},
      {"[\"\xE2\x80\xA8\", \"a\\\\\"]", R"(["\u2028","a\\"])"},
      {"\"\xFF\"", R"("\ufffd")"},
      {"  \"  keep  inner  spaces  \"  ", R"("  keep  inner  spaces  ")"},
  };
  for (const auto& c : cases) {
    Writer w;
    // The raw text sits inside an array with a 1 after it, to show that it counts as one element
    // and gets its comma.
    w.beginArray();
    w.raw(c.in);
    w.integer(1);
    w.endArray();
    EXPECT_EQ(w.take(), "[" + c.out + ",1]") << c.in;
  }
}

TEST(JsonWriterTest, CompactSurvivesTruncatedText) {
  // Not valid JSON, but the compactor must stay within the text.
  EXPECT_EQ(compact("\"abc\\"), "\"abc\\");
  // The two bytes of the cut-off sequence are replaced one by one, and the missing closing quote
  // is not supplied.
  EXPECT_EQ(compact("\"\xE2\x80"), "\"\\ufffd\\ufffd");
}

}  // namespace
}  // namespace bridge::json
