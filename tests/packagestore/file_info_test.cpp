// Decoding device packages: the record's fields, lenient keys, and every kind of bad package.
#include "packagestore/file_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace bridge::packagestore {
namespace {

// Each test passes package text to ParseFileInfo and checks either the decoded record or the exact
// error text. The sample here holds the known fields plus one unknown member and serves the first
// test; the others build their texts inline, two of them as tables of cases run through one loop.
// The tests share no changing state, so they can run in any order. Success or failure is asserted
// before the record or the error is read, because only one of them is meaningful.
constexpr const char* kFullPackage = R"({
  "serial": "1E0000000002", "model": "LM-1", "name": "demo", "batch": "B7",
  "ann_descs": [
    {"output_node_shape": 3, "led_adjustment_after": true, "name": "first",
     "data": {"layerTypes": ["LinearLayer", "LinearLayer"], "shape": [2, 1],
              "weights": [[[1, -1]]], "biasWeights": [[0.5]]}},
    {"output_node_shape": 1, "led_adjustment_after": false, "name": "second", "data": null}
  ],
  "verification_tile_data": {"white_spectrum": [0.9, 0.91], "green_spectrum": [0.1],
                             "blue_spectrum": []},
  "unknown": {"ignored": true}
})";

TEST(FileInfoTest, DecodesEveryField) {
  auto info = ParseFileInfo(kFullPackage);
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ(info->Serial, "1E0000000002");
  EXPECT_EQ(info->Model, "LM-1");
  EXPECT_EQ(info->Name, "demo");
  EXPECT_EQ(info->Batch, "B7");
  // The size is asserted, not just expected, because the lines below index both entries.
  ASSERT_EQ(info->AnnDescriptions.size(), 2u);
  const auto& first = info->AnnDescriptions[0];
  EXPECT_EQ(first.OutputNodeShape, 3);
  EXPECT_TRUE(first.ApplyLedAdjustementAfterPredict);
  EXPECT_EQ(first.Name, "first");
  // Worked by hand from the sample's weights [1, -1] and bias 0.5: 3*1 + 1*(-1) + 0.5 = 2.5. These
  // values are exact in binary, so comparing doubles with == is sound here.
  const double input[] = {3, 1};
  auto out = first.Data.Predict(input);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, std::vector<double>{2.5});
  EXPECT_FALSE(info->AnnDescriptions[1].ApplyLedAdjustementAfterPredict);
  // The second entry has null data, which decodes to a network without layers instead of failing
  // the package.
  EXPECT_TRUE(info->AnnDescriptions[1].Data.LayerTypes.empty());
  EXPECT_EQ(info->Verification.WhiteTile, (std::vector<double>{0.9, 0.91}));
  EXPECT_EQ(info->Verification.GreenTile, std::vector<double>{0.1});
  EXPECT_TRUE(info->Verification.BlueTile.empty());
}

TEST(FileInfoTest, KeysMatchWithoutLetterCaseAndExactKeyWins) {
  // Both "Model" and "model" are present, and the spelling that matches exactly supplies the
  // value. "SERIAL" has no exact rival, so it is accepted for the serial.
  auto info = ParseFileInfo(
      R"({"SERIAL": "X1", "Model": "upper", "model": "exact", "Batch": null,
          "Verification_Tile_Data": {"WHITE_SPECTRUM": [1, null]}})");
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ(info->Serial, "X1");
  EXPECT_EQ(info->Model, "exact");
  EXPECT_EQ(info->Batch, "");
  // A null inside a number list reads as 0 and keeps its place, so the list stays two long.
  EXPECT_EQ(info->Verification.WhiteTile, (std::vector<double>{1, 0}));
}

TEST(FileInfoTest, RefusesBadPackagesNamingTheProblem) {
  // Shared start of the errors for a value of the wrong kind; each case appends the quoted key.
  // Only the innermost key is named, as with "green_spectrum" inside the tile data.
  const std::string wrong = "package: wrong kind of value in ";
  // An integer field takes no number written with a fraction, so 16.0 is refused just like 1.5.
  // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer. Problems inside
  // "data" carry the prefix "ann: " instead of "package: ". Text that is not valid JSON is refused
  // even where the fault sits in an unknown member such as "x".
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"serial": "X1",)", "package: not valid JSON"},
      {"{\"serial\": \"X1\", \"x\": \"\xFF\"}", "package: not valid JSON"},  // not UTF-8
      {R"({"serial": "X1", "x": "\udc00"})", "package: not valid JSON"},
      {R"(["X1"])", "package: not a JSON object"},
      {R"({"model": "m"})", "package: no serial"},
      {R"({"serial": ""})", "package: no serial"},
      {R"({"serial": 12})", wrong + R"("serial")"},
      // Fields are checked in the record's order, not the document's.
      {R"({"batch": 1, "serial": 2})", wrong + R"("serial")"},
      {R"({"serial": "X1", "batch": ["b"]})", wrong + R"("batch")"},
      {R"({"serial": "X1", "ann_descs": {}})", wrong + R"("ann_descs")"},
      {R"({"serial": "X1", "ann_descs": [1]})", wrong + R"("ann_descs")"},
      {R"({"serial": "X1", "ann_descs": [{"led_adjustment_after": 1}]})",
       wrong + R"("led_adjustment_after")"},
      {R"({"serial": "X1", "ann_descs": [{"output_node_shape": 1.5}]})",
       wrong + R"("output_node_shape")"},
      {R"({"serial": "X1", "ann_descs": [{"output_node_shape": 16.0}]})",
       wrong + R"("output_node_shape")"},
      {R"({"serial": "X1", "ann_descs": [{"output_node_shape": 18446744073709551615}]})",
       wrong + R"("output_node_shape")"},
      {R"({"serial": "X1", "ann_descs": [{"data": {"shape": [1.5]}}]})",
       R"(ann: wrong kind of value in "shape")"},
      {R"({"serial": "X1", "ann_descs": [{"data": [1]}]})", "ann: network is not a JSON object"},
      {R"({"serial": "X1", "verification_tile_data": []})", wrong + R"("verification_tile_data")"},
      {R"({"serial": "X1", "verification_tile_data": {"green_spectrum": ["0.1"]}})",
       wrong + R"("green_spectrum")"},
      {R"({"serial": "X1", "verification_tile_data": {"blue_spectrum": [true]}})",
       wrong + R"("blue_spectrum")"},
      {R"({"serial": "X1", "verification_tile_data": {"white_spectrum": [1e999]}})",
       "package: not valid JSON"},  // beyond a double: no number at all
      {R"({"serial": "X1", "x": -1E+400})", "package: not valid JSON"},
  };
  for (const auto& c : cases) {
    auto info = ParseFileInfo(c.text);
    // Stops at the first package wrongly accepted, since there would be no error to read on the
    // next line.
    ASSERT_FALSE(info.ok()) << c.text;
    EXPECT_EQ(info.error().text(), c.error) << c.text;
  }
}

// Packages written by hand or by other tools: escapes, other letter cases, duplicates, nulls,
// a byte order mark, odd numbers and deep unknown members all read as they always have.
TEST(FileInfoTest, ReadsUnusuallyWrittenPackages) {
  // 50000 arrays nested in each other, placed under an unknown key. Skipping them must not use
  // call stack for each level, or a long enough nesting would crash the process.
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  // Each extra starts with its own comma because it follows the serial directly. Of two equal keys
  // the last wins, so "a" then "b" gives "b". The "nul" model is built with an explicit length of
  // 4, as a plain literal would end at the zero byte. 1e-400 is too small for a double and reads
  // as 0, while 9223372036854775808 is 2^63, one past the signed 64-bit range, and reads as a
  // double.
  const struct {
    std::string extra;  // spliced in after the serial
    std::string white;  // the white spectrum's list
    std::string model;
    std::vector<double> spectrum;
  } cases[] = {
      {R"(, "model": "caf\u00e9")", "[1]", "caf\xC3\xA9", {1}},
      {", \"model\": \"caf\xC3\xA9\"", "[1]", "caf\xC3\xA9", {1}},
      {R"(, "model": "nul\u0000")", "[1]", std::string("nul\0", 4), {1}},
      {R"(, "Model": "m")", "[1]", "m", {1}},
      {R"(, "model": "a", "model": "b")", "[1]", "b", {1}},
      {R"(, "model": null)", "null", "", {}},
      {R"(, "comment": {"deep": )" + deep + "}", "[null, 1e-400, 9223372036854775808]", "",
       {0, 0, 9223372036854775808.0}},
  };
  for (const auto& c : cases) {
    // Every case is also run behind a UTF-8 byte order mark, which must change nothing in the
    // result.
    for (const std::string bom : {"", "\xEF\xBB\xBF"}) {
      const std::string text = bom + R"({"serial": "S1")" + c.extra +
                               R"(, "verification_tile_data": {"white_spectrum": )" + c.white +
                               "}}";
      auto info = ParseFileInfo(text);
      // Only the first 80 bytes are printed, because the deeply nested case is over 100000
      // characters long.
      ASSERT_TRUE(info.ok()) << text.substr(0, 80) << ": " << info.error().text();
      EXPECT_EQ(info->Model, c.model) << c.extra.substr(0, 60);
      EXPECT_EQ(info->Verification.WhiteTile, c.spectrum) << c.white;
    }
  }
  // An integral -0 reads as the integer 0; a -0.0 keeps its sign.
  auto zeros = ParseFileInfo(
      R"({"serial": "S1", "verification_tile_data": {"white_spectrum": [-0, -0.0]}})");
  ASSERT_TRUE(zeros.ok());
  // The sign has to be read with signbit: -0.0 == 0.0 is true, so an equality check could not tell
  // the two apart.
  EXPECT_FALSE(std::signbit(zeros->Verification.WhiteTile[0]));
  EXPECT_TRUE(std::signbit(zeros->Verification.WhiteTile[1]));
  // A null model entry is an empty model.
  auto empty = ParseFileInfo(R"({"serial": "S1", "ann_descs": [null]})");
  ASSERT_TRUE(empty.ok());
  // The null entry still counts as one, so positions in the list are kept.
  ASSERT_EQ(empty->AnnDescriptions.size(), 1u);
  EXPECT_TRUE(empty->AnnDescriptions[0].Data.LayerTypes.empty());
}

}  // namespace
}  // namespace bridge::packagestore
