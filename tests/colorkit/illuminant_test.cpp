// Parsing the illuminant and observer names clients send, and the white point table.
#include "colorkit/illuminant.h"

#include <gtest/gtest.h>

namespace bridge::colorkit {
namespace {

TEST(IlluminantTest, ParseObserverAcceptsNamesInAnyLetterCase) {
  struct Case {
    const char* text;
    std::string_view want;
  };
  // Both the word form and the short form with the degree sign, the UTF-8 bytes C2 B0, are
  // accepted, and both lead to the same constant.
  for (const Case& c : {Case{"two_degree", TwoDegree}, Case{"TWO_DEGREE", TwoDegree},
                        Case{"Two_Degree", TwoDegree}, Case{"2\xC2\xB0", TwoDegree},
                        Case{"ten_degree", TenDegree}, Case{"tEN_dEGREE", TenDegree},
                        Case{"10\xC2\xB0", TenDegree}}) {
    auto got = ParseObserver(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(IlluminantTest, ParseObserverRejectsEverythingElse) {
  // Dotless i and long s upper-case to ASCII letters, but not to any letter of the names.
  for (const char* text : {"2", "10", "2deg", "", "two degree", "two_degree ", "2\xC2",
                           "\xC5\xBFwo_degree", "t\xC4\xB1wo_degree", "2\xC2\xBA", "1\xC2\xB0"}) {
    auto got = ParseObserver(text);
    // The error is read on the next line, so the test must stop here if parsing unexpectedly
    // succeeded.
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().text(), "invalid observer");
  }
}

TEST(IlluminantTest, ParseIlluminantReturnsTheListsSpelling) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Letter case is ignored on input, but the result has the spelling of the list, "d65" in lower
  // case and "A" in upper. Later lookups compare bytes and depend on that.
  for (const Case& c : {Case{"d65", "d65"}, Case{"D65", "d65"}, Case{"d50", "d50"},
                        Case{"a", "A"}, Case{"b", "B"}, Case{"C", "C"}, Case{"f7", "F7"},
                        Case{"f11", "F11"}, Case{"F2", "F2"}}) {
    auto got = ParseIlluminant(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.want);
  }
  // The whole name must match: "d6" and "d650" fail, and the space in " A" is not trimmed. "E" is
  // refused here although the white point table has it, so a client cannot choose it by name.
  for (const char* text : {"E", "e", "D55", "", "d6", "d650", "F1", " A"}) {
    auto got = ParseIlluminant(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().text(), "invalid illuminant");
  }
}

TEST(IlluminantTest, WhitePointsOfEveryListedPairAndOfE) {
  for (std::string_view ill : AllIlluminants) {
    for (std::string_view obs : AllObservers) {
      auto white = whitePointRef(ill, obs);
      ASSERT_TRUE(white.has_value()) << ill;
      // White points are scaled to Y = 1 exactly, so code that works on the 0..100 scale has to
      // multiply them by 100.
      EXPECT_EQ(white->Y, 1.0);
    }
  }
  EXPECT_EQ(whitePointRef("A", TenDegree)->Z, 0.3519978);
  EXPECT_EQ(whitePointRef("E", TwoDegree)->X, 1.0);
  // "2" without the degree sign is no observer. The lookup returns an empty optional rather than a
  // default white, so callers must test it before dereferencing.
  EXPECT_FALSE(whitePointRef("d65", "2").has_value());
  EXPECT_FALSE(whitePointRef("D65", TwoDegree).has_value());  // names compare byte for byte
}

}  // namespace
}  // namespace bridge::colorkit
