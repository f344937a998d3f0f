// Tests of json::ObjectReader (what parses, key matching, duplicates, kinds and literal spans) and
// of the Document under it (walking values, strict strings, number conversion, package members).
#include "base/json_reader.h"

#include <bit>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace bridge::json {
namespace {

// A failed parse is recorded but does not end the test: the caller goes on with an empty reader.
// The message, including r.error(), is built only when the expectation fails.
ObjectReader parseOk(std::string_view text) {
  auto r = ObjectReader::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error().text();
  return r.ok() ? std::move(r).value() : ObjectReader{};
}

TEST(JsonReaderTest, RejectsWhatIsNotOneObjectOrNull) {
  // The inputs are cut short, carry something after the value, break the grammar inside the
  // object, or are valid JSON whose top level is neither an object nor null.
  const char* bad[] = {
      "",        "   ",       "{",           "{\"a\":1",   "{\"a\" 1}", "{\"a\":1,}", "{,}",
      "{} x",    "{}{}",      "nul",         "null x",     "[]",        "\"text\"",   "12",
      "true",    "{'a':1}",   "{\"a\":01}",  "{\"a\":1.}", "{\"a\":-}", "{\"a\":.5}", "{\"a\":\"\x01\"}",
      "{\"a\":\"\\x\"}",      "{\"a\":\"\\u12G4\"}",        "{a:1}",     "{\"a\":[1,]}", "{\"a\":tru}",
      "{\"a\":\"unterminated}",
  };
  for (const char* text : bad) {
    auto r = ObjectReader::parse(text);
    EXPECT_FALSE(r.ok()) << text;
    // A refusal must also explain itself, so an error with empty text counts as a failure here.
    EXPECT_FALSE(r.error().text().empty()) << text;
  }
}

TEST(JsonReaderTest, ErrorTextsNameTheProblem) {
  // Empty input and an object cut off after its colon give the same text. A stray character is
  // named together with what the parser was doing when it met it.
  EXPECT_EQ(ObjectReader::parse("").error().text(), "unexpected end of JSON input");
  EXPECT_EQ(ObjectReader::parse("{\"a\":").error().text(), "unexpected end of JSON input");
  EXPECT_EQ(ObjectReader::parse("{} x").error().text(), "invalid character 'x' after top-level value");
  EXPECT_EQ(ObjectReader::parse("{\"a\":?}").error().text(),
            "invalid character '?' looking for beginning of value");
}

TEST(JsonReaderTest, AcceptsObjectsAndNullWithSurroundingSpace) {
  // A bare null parses, and only isNull() tells it from {}, which has no members either.
  EXPECT_TRUE(parseOk("null").isNull());
  EXPECT_TRUE(parseOk(" \t null\r\n").isNull());
  // A carriage return is JSON white space, so a line that ended in CRLF and was split at the
  // newline still parses.
  const ObjectReader empty = parseOk("{}\r");
  EXPECT_FALSE(empty.isNull());
  EXPECT_TRUE(empty.members().empty());
  EXPECT_EQ(parseOk("\r\n{ \"a\" : 1 }\r").members().size(), 1u);
}

TEST(JsonReaderTest, MembersKeepDocumentOrderDuplicatesAndLiteralText) {
  const ObjectReader r =
      parseOk(R"({"command":"SCAN", "parameters": { "a" : 1.50 }, "command" : "x", "k\u00e9y":[1, 2] })");
  ASSERT_EQ(r.members().size(), 4u);
  EXPECT_EQ(r.members()[0].key, "command");
  EXPECT_EQ(r.members()[0].raw, "\"SCAN\"");
  EXPECT_EQ(r.members()[1].raw, R"({ "a" : 1.50 })");
  EXPECT_EQ(r.members()[2].raw, "\"x\"");
  EXPECT_EQ(r.members()[3].key, "k\xC3\xA9y");
  EXPECT_EQ(r.members()[3].raw, "[1, 2]");
  // Lookup by name ignores case, although members() keeps the key's own spelling.
  EXPECT_EQ(r.raw("PARAMETERS"), R"({ "a" : 1.50 })");
  EXPECT_EQ(r.raw("command"), "\"x\"");  // the last one
  EXPECT_EQ(r.raw("missing"), std::nullopt);
}

// The exact spelling gets no preference here: with "serial":"b" followed by "SERIAL":"a" the
// result is "a". Value::member, tested further down, picks by other rules.
TEST(JsonReaderTest, KeysMatchWithoutRegardToCaseAndLaterWins) {
  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"({"serial":"a"})", "a"},
      {R"({"SERIAL":"a"})", "a"},
      {R"({"Serial":"a","serial":"b"})", "b"},
      {R"({"serial":"b","SERIAL":"a"})", "a"},
      {R"({"serial":"a","serial":null})", "a"},  // null leaves the field as it is
      {"{\"\xC5\xBF" "erial\":\"a\"}", "a"},      // U+017F long s folds to s
      {R"({"seria":"a"})", "keep"},
      {R"({"serial ":"a"})", "keep"},
      {R"({"serialx":"a"})", "keep"},
  };
  for (const auto& c : cases) {
    // The call succeeds even when no member matches, so the starting text is what shows whether
    // anything was stored.
    std::string out = "keep";
    EXPECT_TRUE(parseOk(c.json).text("serial", out)) << c.json;
    EXPECT_EQ(out, c.want) << c.json;
  }
}

TEST(JsonReaderTest, EqualFold) {
  EXPECT_TRUE(equalFold("command", "COMMAND"));
  EXPECT_TRUE(equalFold("k", "\xE2\x84\xAA"));                 // KELVIN SIGN
  EXPECT_TRUE(equalFold("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"));  // été / ÉTÉ
  EXPECT_TRUE(equalFold("\xCF\x83", "\xCE\xA3"));              // σ / Σ
  EXPECT_TRUE(equalFold("\xD0\xB4", "\xD0\x94"));              // д / Д
  // These two differ only in bit 0x20 (0x40 and 0x60), just as 'A' and 'a' do. A comparison that
  // masked that bit without checking for letters would match them; the same goes for '[' and '{'
  // below.
  EXPECT_FALSE(equalFold("@", "`"));  // only letters fold in ASCII
  EXPECT_FALSE(equalFold("[", "{"));
  EXPECT_FALSE(equalFold("a", "ab"));
  EXPECT_FALSE(equalFold("i", "\xC4\xB1"));  // dotless i has no simple folding to i
}

TEST(JsonReaderTest, WrongKindFails) {
  const ObjectReader r = parseOk(
      R"({"t":"x","n":1.5,"i":7,"b":true,"o":{"a":1},"l":[1,2],"z":null})");
  std::string s;
  double d = 0;
  std::int64_t i = 0;
  bool b = false;
  std::vector<double> v;
  std::optional<ObjectReader> o;
  // Each list leaves out the members whose kind the getter accepts, along with the null one. The
  // member "i" is missing from the number() list because an integer literal is also a number, but
  // 1.5 is not an integer.
  for (const char* name : {"n", "i", "b", "o", "l"}) EXPECT_FALSE(r.text(name, s)) << name;
  for (const char* name : {"t", "b", "o", "l"}) EXPECT_FALSE(r.number(name, d)) << name;
  for (const char* name : {"t", "n", "b", "o", "l"}) EXPECT_FALSE(r.integer(name, i)) << name;
  for (const char* name : {"t", "n", "i", "o", "l"}) EXPECT_FALSE(r.boolean(name, b)) << name;
  for (const char* name : {"t", "n", "i", "b", "o"}) EXPECT_FALSE(r.numbers(name, v)) << name;
  for (const char* name : {"t", "n", "i", "b", "l"}) EXPECT_FALSE(r.object(name, o)) << name;
  // Absent and null succeed and change nothing.
  s = "keep";
  for (const char* name : {"z", "absent"}) {
    EXPECT_TRUE(r.text(name, s));
    EXPECT_TRUE(r.number(name, d));
    EXPECT_TRUE(r.integer(name, i));
    EXPECT_TRUE(r.boolean(name, b));
    EXPECT_TRUE(r.numbers(name, v));
    EXPECT_TRUE(r.object(name, o));
  }
  EXPECT_EQ(s, "keep");
  // The same variable went through the failed object() calls above, so this also shows that a
  // wrong kind leaves it unset.
  EXPECT_FALSE(o.has_value());
  // A wrong kind anywhere fails even when a later duplicate has the right kind.
  EXPECT_FALSE(parseOk(R"({"t":1,"t":"x"})").text("t", s));
}

TEST(JsonReaderTest, TypedValues) {
  const ObjectReader r = parseOk(
      R"({"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\ud800x","n":-1.25e2,"i":-42,"b":false,)"
      R"("l":[1, -0.5 ,null,2e0],"o":{"illuminant":"d65","observer":"10\u00b0"},"e":[]})");
  std::string s;
  ASSERT_TRUE(r.text("s", s));
  EXPECT_EQ(s, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx");
  double d = 0;
  ASSERT_TRUE(r.number("n", d));
  EXPECT_EQ(d, -125.0);
  // An integer literal can be read as a double too.
  ASSERT_TRUE(r.number("i", d));
  EXPECT_EQ(d, -42.0);
  std::int64_t i = 0;
  ASSERT_TRUE(r.integer("i", i));
  EXPECT_EQ(i, -42);
  bool b = true;
  ASSERT_TRUE(r.boolean("b", b));
  EXPECT_FALSE(b);
  // The old element shows that numbers() replaces the vector instead of appending to it. A null
  // inside the list becomes 0 and keeps its place, so later positions do not shift.
  std::vector<double> v = {9};
  ASSERT_TRUE(r.numbers("l", v));
  EXPECT_EQ(v, (std::vector<double>{1, -0.5, 0, 2}));
  // An empty array is a value, unlike null, so it clears the four numbers read before.
  ASSERT_TRUE(r.numbers("e", v));
  EXPECT_TRUE(v.empty());
  std::optional<ObjectReader> o;
  ASSERT_TRUE(r.object("o", o));
  ASSERT_TRUE(o.has_value());
  // Nested readers ignore the case of keys as the outer one does.
  ASSERT_TRUE(o->text("OBSERVER", s));
  EXPECT_EQ(s, "10\xC2\xB0");
}

TEST(JsonReaderTest, InvalidUtf8InStringsDecodesAsReplacement) {
  // The literal is split after \xFF because a hex escape takes in all hex digits that follow, and
  // b is one.
  const ObjectReader r = parseOk("{\"s\":\"a\xFF" "b\"}");
  std::string s;
  ASSERT_TRUE(r.text("s", s));
  EXPECT_EQ(s, "a\xEF\xBF\xBD" "b");
}

// The spelling decides, not the value: 1.0 and 1e2 are whole numbers but have a fraction or an
// exponent, so they fail. The lowest value is written as a subtraction because 9223372036854775808
// alone does not fit the signed type.
TEST(JsonReaderTest, IntegerBounds) {
  struct Case {
    const char* json;
    bool ok;
    std::int64_t want;
  };
  const Case cases[] = {
      {R"({"i":9223372036854775807})", true, 9223372036854775807},
      {R"({"i":-9223372036854775808})", true, -9223372036854775807 - 1},
      {R"({"i":9223372036854775808})", false, 0},
      {R"({"i":1.0})", false, 0},
      {R"({"i":1e2})", false, 0},
      {R"({"i":-0})", true, 0},
  };
  for (const auto& c : cases) {
    // Starting from 5 lets the -0 case show that a 0 was really stored.
    std::int64_t i = 5;
    EXPECT_EQ(parseOk(c.json).integer("i", i), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(i, c.want) << c.json;
    }
  }
}

// Too large and too small are treated differently: 1e400 has no finite double and fails, also
// inside a list, while 1e-400 rounds to 0 and succeeds. The smallest subnormal, 5e-324, must not
// be flushed to 0.
TEST(JsonReaderTest, NumberRange) {
  double d = 3;
  EXPECT_FALSE(parseOk(R"({"n":1e400})").number("n", d));
  std::vector<double> v;
  EXPECT_FALSE(parseOk(R"({"n":[1e400]})").numbers("n", v));
  ASSERT_TRUE(parseOk(R"({"n":1e-400})").number("n", d));
  EXPECT_EQ(d, 0.0);
  ASSERT_TRUE(parseOk(R"({"n":5e-324})").number("n", d));
  EXPECT_EQ(d, 5e-324);
}

// Later objects are laid over earlier ones field by field: "d65" replaces "a", while the observer
// survives from the first object because the second does not mention it. Taking only the last
// object would lose it.
TEST(JsonReaderTest, RepeatedObjectsMergeLikeOneRecord) {
  const ObjectReader r = parseOk(R"({"lab":{"illuminant":"a","observer":"2°"},"LAB":{"illuminant":"d65"}})");
  std::optional<ObjectReader> lab;
  ASSERT_TRUE(r.object("lab", lab));
  std::string illuminant;
  std::string observer;
  ASSERT_TRUE(lab->text("illuminant", illuminant));
  ASSERT_TRUE(lab->text("observer", observer));
  EXPECT_EQ(illuminant, "d65");
  EXPECT_EQ(observer, "2°");
}

// Nesting depth is chosen by whoever writes the input, so a parser that used one stack frame per
// level could crash here. The raw text is the 200000 opening and 200000 closing brackets.
TEST(JsonReaderTest, DeepNestingDoesNotExhaustTheStack) {
  const std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  const ObjectReader r = parseOk(deep);
  EXPECT_EQ(r.raw("a")->size(), 400000u);
  // Depth must not weaken the matching: here a brace arrives while 200000 arrays are still open.
  EXPECT_FALSE(ObjectReader::parse("{\"a\":" + std::string(200000, '[') + "}").ok());
}

// The Document under ObjectReader, as device packages use it directly.

TEST(JsonDocumentTest, WalksNestedValuesByTheirLiteralText) {
  const std::string text = R"( {"a": [1, [2.5, -3], {"b": null}, []], "c": "x\ty", "d": {}} )";
  auto doc = Document::parse(text, Strings::Strict);
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  const Value root = doc->root();
  ASSERT_EQ(root.kind(), Value::Kind::Object);
  EXPECT_EQ(root.size(), 3u);
  std::vector<std::string> keys;
  // keys() walks the key strings, and memberValue() steps from a key to its value. The raw text of
  // a key keeps its quotes, and here its escapes would stay undecoded too.
  for (Value key : root.keys()) keys.push_back(std::string(key.raw()) + "=" +
                                                std::string(Value::memberValue(key).raw()));
  EXPECT_EQ(keys, (std::vector<std::string>{R"("a"=[1, [2.5, -3], {"b": null}, []])",
                                            R"("c"="x\ty")", R"("d"={})"}));
  const Value a = *root.member("a");
  // Only direct elements count: 1, the inner array, the object and the empty array. Stepping to
  // the next element must therefore skip the whole of a nested value.
  ASSERT_EQ(a.size(), 4u);
  std::vector<Value::Kind> kinds;
  for (Value e : a.elements()) kinds.push_back(e.kind());
  EXPECT_EQ(kinds, (std::vector<Value::Kind>{Value::Kind::Number, Value::Kind::Array,
                                             Value::Kind::Object, Value::Kind::Array}));
  const Value inner = *std::next(a.elements().begin());
  std::vector<double> values;
  for (Value e : inner.elements()) {
    double d = 0;
    ASSERT_TRUE(e.number(d));
    values.push_back(d);
  }
  EXPECT_EQ(values, (std::vector<double>{2.5, -3}));
  EXPECT_TRUE((*std::next(a.elements().begin(), 2)).member("b")->isNull());
  std::string s;
  ASSERT_TRUE(root.member("c")->text(s));
  EXPECT_EQ(s, "x\ty");
  EXPECT_EQ(root.member("d")->size(), 0u);
  // An absent member gives an empty optional, whereas a member that is null gives a value whose
  // isNull() holds, as "b" above does.
  EXPECT_FALSE(root.member("e").has_value());
  EXPECT_FALSE(a.member("a").has_value());  // not an object
  // Asking for the keys of an array or the elements of an object gives an empty range, so a loop
  // over the wrong kind simply does nothing.
  EXPECT_EQ(a.keys().begin(), a.keys().end());
  EXPECT_EQ(root.elements().begin(), root.elements().end());
}

// Package files are strict JSON: what a strict JSON reader refuses is refused, and nothing else.
TEST(JsonDocumentTest, StrictStringsRefuseWhatStrictJsonRefuses) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The list holds no verdicts, since the other parser supplies them below. It pairs near
  // neighbours, such as a surrogate pair and a lone half, or 1 followed by 300 zeros, which fits a
  // double, and by 400, which does not. The strings with a length contain a NUL byte, at which a
  // plain literal would end.
  const std::string cases[] = {
      R"({"a":"\u0000"})",
      R"({"a":"\ud83d\ude00"})",
      R"({"a":"\ud800"})",
      R"({"a":"\ud800x"})",
      R"({"a":"\ud800\u0041"})",
      R"({"a":"\udc00"})",
      R"({"a":"\ud800\ud800"})",
      "{\"a\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"}",
      "{\"a\":\"\xFF\"}",
      "{\"a\":\"\xC0\x80\"}",          // overlong
      "{\"\xED\xA0\x80\":1}",          // an encoded surrogate, in a key
      "{\"a\":\"\xF4\x90\x80\x80\"}",  // beyond U+10FFFF
      "{\"a\":\"\xE2\x82\"}",          // cut short
      "{\"a\":\"\x7F\"}",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB\xBF",
      "\xEF\xBB{}",
      " \xEF\xBB\xBF{}",
      "[1e-999, 18446744073709551616, -0, 1.5E+300]",
      "[1e999]",
      "-1E+309",
      "1" + std::string(400, '0'),
      "1" + std::string(300, '0'),
      deep,
      deep + "]",
      "{} {}",
      std::string("{} \0 x", 5),
      std::string("[1,\0]", 5),
      std::string("[\"\0\"]", 5),
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(Document::parse(text, Strings::Strict).ok(), nlohmann::json::accept(text))
        << text.substr(0, 40);
  }
  // Client lines keep decoding such strings as U+FFFD, and know no byte order mark.
  EXPECT_TRUE(Document::parse("{\"a\":\"\xFF\\ud800\"}", Strings::Lenient).ok());
  EXPECT_FALSE(Document::parse("\xEF\xBB\xBF{}", Strings::Lenient).ok());
}

// finiteNumber converts as a reader of integers and doubles does: bit for bit, -0 as 0.
TEST(JsonDocumentTest, FiniteNumbersMatchAnIntegerFirstReaderBitForBit) {
  const char* spellings[] = {
      "0", "-0", "-0.0", "0.1", "0.30000000000000004", "1e-7", "1.5E+2", "2.5e-3", "5e-324",
      "2e-324", "3e-324", "1e-400", "-1e-400", "2.2250738585072014e-308",
      "1.7976931348623157e308", "9007199254740993", "-9007199254740993",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616",
      "123456789012345678901234567890", "0.1e1", "100000000000000000000000e-10",
  };
  // The spellings sit where rounding or the choice of type matters. 9007199254740993 is 2^53 + 1
  // and rounds to the even neighbour 9007199254740992. 2e-324 is below half the smallest subnormal
  // and becomes 0, while 3e-324 rounds up to it. "-0" is an integer and loses its sign, but "-0.0"
  // is a double and keeps it.
  for (const char* text : spellings) {
    auto doc = Document::parse(text, Strings::Strict);
    ASSERT_TRUE(doc.ok()) << text;
    double got = 1;
    ASSERT_TRUE(doc->root().finiteNumber(got)) << text;
    const double want = nlohmann::json::parse(text).get<double>();
    // Comparing the doubles with == would treat -0 and 0 as equal, so the bits are compared.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << text;
  }
  for (const char* text : {"1e999", "-1e400", "\"1\"", "true", "null", "[1]"}) {
    // The strict mode refuses an overflowing number while parsing, as the cases above show for
    // 1e999. The lenient mode lets it through, so that finiteNumber() itself has to turn it down.
    auto doc = Document::parse(text, Strings::Lenient);
    double d = 7;
    EXPECT_FALSE(doc->root().finiteNumber(d)) << text;
    // A refused conversion leaves the caller's default in place.
    EXPECT_EQ(d, 7) << text;
  }
}

// Packages pick one member per field: the exact key, else the case-insensitive match whose key
// sorts last by bytes, whatever the document order.
TEST(JsonDocumentTest, MemberPicksTheExactKeyElseTheLastSortingMatch) {
  const struct {
    const char* json;
    const char* name;
    const char* want;  // the raw value, or "" for none
  } cases[] = {
      {R"({"model":1})", "model", "1"},
      {R"({"MODEL":1})", "model", "1"},
      {R"({"Model":1,"model":2,"MODEL":3})", "model", "2"},
      {R"({"model":1,"model":2})", "model", "2"},
      {R"({"mod\u0065l":1,"Model":2})", "model", "1"},  // escapes count as what they stand for
      {R"({"MODEL":1,"Model":2})", "model", "2"},  // "Model" sorts after "MODEL"
      {R"({"Model":2,"MODEL":1})", "model", "2"},
      {R"({"Model":1,"Model":2,"MODEL":3})", "model", "2"},
      {"{\"ma\xC5\xBF\":1,\"mAs\":2}", "mas", "1"},  // U+017F long s sorts after 'S'
      {"{\"\xE2\x84\xAA" "ey\":1}", "key", "1"},  // U+212A Kelvin sign
      {R"({"models":1,"mode":2})", "model", ""},
  };
  // Bytes decide among inexact matches: 'o' (0x6F) is above 'O' (0x4F), so "Model" beats "MODEL"
  // in either order. Among members with equal keys the later one wins. A key that merely starts
  // like the name, or is shorter, does not match.
  for (const auto& c : cases) {
    auto doc = Document::parse(c.json, Strings::Strict);
    ASSERT_TRUE(doc.ok()) << c.json;
    const auto m = doc->root().member(c.name);
    // The empty text can stand for "no member" because the raw text of a JSON value has at least
    // one character.
    EXPECT_EQ(m ? std::string(m->raw()) : std::string(), c.want) << c.json;
  }
}

}  // namespace
}  // namespace bridge::json
