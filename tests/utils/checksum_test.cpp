// Tests of the serial checksum, the hex text forms and the reply checksum test.
#include "utils/checksum.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace bridge::utils {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sum is the running total kept to 16 bits, and Get is its two's complement. The first case adds
// up to 315, or 0x13B, and 0x10000 - 0x13B gives 0xFEC5. With no bytes both are 0, because 0x10000
// does not fit in 16 bits.
TEST(SerialCheckSumTest, SumAndLineValue) {
  struct Case {
    Bytes bytes;
    std::uint16_t sum;
    std::uint16_t get;
  };
  // 257 bytes of 0xFF make 257 * 255 = 65535, which just fits. One more makes 65790, and 65790 -
  // 65536 leaves 254, or 0x00FE.
  const std::vector<Case> cases = {
      {{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, 0x13B, 0xFEC5},
      {{}, 0, 0},
      {{0x80, 0x80}, 0x100, 0xFF00},
      {Bytes(257, 0xFF), 0xFFFF, 0x0001},  // the largest sum before it wraps
      {Bytes(258, 0xFF), 0x00FE, 0xFF02},  // wraps modulo 65536
  };
  for (const Case& c : cases) {
    const SerialCheckSum sum = NewCheckSum(c.bytes);
    EXPECT_EQ(sum.Sum(), c.sum) << c.bytes.size() << " bytes";
    EXPECT_EQ(sum.Get(), c.get) << c.bytes.size() << " bytes";
    // Whatever the bytes, they and the checksum add up to 0 modulo 65536.
    EXPECT_EQ(static_cast<std::uint16_t>(sum.Sum() + sum.Get()), 0);
  }
}

// The total must not depend on how the bytes are fed in. These four add up to 0x1FE, so a carry
// out of the low byte has to survive between calls.
TEST(SerialCheckSumTest, AddValueAndAddAgree) {
  const Bytes bytes = {0x01, 0xFE, 0x80, 0x7F};
  SerialCheckSum one_by_one;
  for (std::uint8_t b : bytes) one_by_one.AddValue(b);
  SerialCheckSum split;
  // The second Add must go on from the first one's total instead of starting again.
  split.Add(std::span(bytes).first(1));
  split.Add(std::span(bytes).subspan(1));
  EXPECT_EQ(one_by_one.Get(), NewCheckSum(bytes).Get());
  EXPECT_EQ(split.Get(), NewCheckSum(bytes).Get());
}

// The forms differ in case and padding, so they are not interchangeable: 10 is "0a" from
// HandleText but " A", padded with a space, from Hex2Padded.
TEST(HexTextTest, TextForms) {
  EXPECT_EQ(CheckSumText(0), "0");
  EXPECT_EQ(CheckSumText(243), "F3");
  EXPECT_EQ(CheckSumText(0xFEC5), "FEC5");
  // Leading zeros are dropped, while the zeros after the F stay.
  EXPECT_EQ(CheckSumText(0x0F00), "F00");

  EXPECT_EQ(HandleText(0), "00");
  EXPECT_EQ(HandleText(10), "0a");
  EXPECT_EQ(HandleText(255), "ff");

  EXPECT_EQ(HexUpper(0), "0");
  EXPECT_EQ(HexUpper(30), "1E");
  EXPECT_EQ(HexUpper(0x12C), "12C");

  EXPECT_EQ(Hex2Padded(0), " 0");
  EXPECT_EQ(Hex2Padded(10), " A");
  EXPECT_EQ(Hex2Padded(59), "3B");
  EXPECT_EQ(Hex2Padded(100), "64");
  EXPECT_EQ(Hex2Padded(255), "FF");

  EXPECT_EQ(AsSerialArgs(Bytes{0x01, 0xAB}), "01,ab");
  EXPECT_EQ(AsSerialArgs(Bytes{0x00}), "00");
  EXPECT_EQ(AsSerialArgs(Bytes{}), "");
}

TEST(HexTextTest, DecodeHex) {
  struct Case {
    std::string text;
    bool ok;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"", true, {}},
      {"0aFF", true, {0x0A, 0xFF}},
      {"0A1B2C3D4E5F", true, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}},
      {"abc", false, {}},  // odd length
      {"0g", false, {}},
      {" 1", false, {}},
      {"-1", false, {}},
      {"0x01", false, {}},
  };
  for (const Case& c : cases) {
    const auto got = DecodeHex(c.text);
    // A mismatch ends the test here, so the value or error below is read only from a result known
    // to hold it.
    ASSERT_EQ(got.ok(), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(*got, c.bytes) << c.text;
    } else {
      EXPECT_FALSE(got.error().text().empty()) << c.text;
    }
  }
  // The prefix form keeps the whole pairs before the first bad one. "1G" ends the first text after
  // 0A, the C of "ABC" has no partner, and "zz" stops the last before 01 is reached.
  EXPECT_EQ(DecodeHexPrefix("0A1G"), (Bytes{0x0A}));
  EXPECT_EQ(DecodeHexPrefix("ABC"), (Bytes{0xAB}));
  EXPECT_EQ(DecodeHexPrefix("zz01"), Bytes{});
}

// The checksum is compared as text. Bytes 01 and 02 add up to 3, and 0x10000 - 3 is 0xFFFD, so
// "FFFD" passes. No fields give the text "0", which is why "00" fails.
TEST(ValidateCheckSumTest, Cases) {
  struct Case {
    std::vector<std::string> fields;
    std::string checksum;
    bool pass;
  };
  const std::vector<Case> cases = {
      {{"01", "02"}, "FFFD", true},
      {{"01", "02"}, "fffd", true},     // the received text is upper-cased
      {{"01", "02"}, "0FFFD", false},   // leading zeros never match
      {{"01", "02"}, "FFFE", false},
      {{"0102"}, "FFFD", true},         // a field may hold several bytes
      {{"", "01", "", "02"}, "FFFD", true},  // empty fields add nothing
      {{}, "0", true},
      {{}, "00", false},
      {{"1", "02"}, "FFFD", false},     // odd-length field
      {{"0x", "02"}, "FFFD", false},    // not a hex digit
      {{"01", "02"}, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateCheckSum(c.fields, c.checksum, nullptr), c.pass)
        << testing::PrintToString(c.fields) << " / " << c.checksum;
  }
}

TEST(ValidateCheckSumTest, UndecodableFieldIsLoggedOnlyWhenVerbose) {
  const std::vector<std::string> fields = {"1", "02"};
  std::ostringstream quiet_out;
  base::Log quiet(quiet_out, /*verbose=*/false);
  EXPECT_FALSE(ValidateCheckSum(fields, "FFFD", &quiet));
  EXPECT_EQ(quiet_out.str(), "");

  std::ostringstream out;
  base::Log verbose(out, /*verbose=*/true);
  EXPECT_FALSE(ValidateCheckSum(fields, "FFFD", &verbose));
  // Searching back from position 0 can match only at the very start, so this checks the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(out.str().rfind("[PROCESSOR] failed check sum validation ", 0), 0u) << out.str();
  EXPECT_EQ(out.str().back(), '\n');
}

}  // namespace
}  // namespace bridge::utils
