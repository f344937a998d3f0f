// Decoding device packages: the record's fields, lenient keys, and every kind of bad package.
#include "packagestore/file_info.h"

#include <gtest/gtest.h>

#include <string>

namespace bridge::packagestore {
namespace {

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
  ASSERT_EQ(info->AnnDescriptions.size(), 2u);
  const auto& first = info->AnnDescriptions[0];
  EXPECT_EQ(first.OutputNodeShape, 3);
  EXPECT_TRUE(first.ApplyLedAdjustementAfterPredict);
  EXPECT_EQ(first.Name, "first");
  const double input[] = {3, 1};
  auto out = first.Data.Predict(input);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, std::vector<double>{2.5});
  EXPECT_FALSE(info->AnnDescriptions[1].ApplyLedAdjustementAfterPredict);
  EXPECT_TRUE(info->AnnDescriptions[1].Data.LayerTypes.empty());
  EXPECT_EQ(info->Verification.WhiteTile, (std::vector<double>{0.9, 0.91}));
  EXPECT_EQ(info->Verification.GreenTile, std::vector<double>{0.1});
  EXPECT_TRUE(info->Verification.BlueTile.empty());
}

TEST(FileInfoTest, KeysMatchWithoutLetterCaseAndExactKeyWins) {
  auto info = ParseFileInfo(
      R"({"SERIAL": "X1", "Model": "upper", "model": "exact", "Batch": null,
          "Verification_Tile_Data": {"WHITE_SPECTRUM": [1, null]}})");
  ASSERT_TRUE(info.ok()) << info.error().text();
  EXPECT_EQ(info->Serial, "X1");
  EXPECT_EQ(info->Model, "exact");
  EXPECT_EQ(info->Batch, "");
  EXPECT_EQ(info->Verification.WhiteTile, (std::vector<double>{1, 0}));
}

TEST(FileInfoTest, RefusesBadPackages) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"not json", R"({"serial": "X1",)"},
      {"not an object", R"(["X1"])"},
      {"no serial", R"({"model": "m"})"},
      {"empty serial", R"({"serial": ""})"},
      {"serial as number", R"({"serial": 12})"},
      {"batch as list", R"({"serial": "X1", "batch": ["b"]})"},
      {"models as object", R"({"serial": "X1", "ann_descs": {}})"},
      {"model entry as number", R"({"serial": "X1", "ann_descs": [1]})"},
      {"flag as number", R"({"serial": "X1", "ann_descs": [{"led_adjustment_after": 1}]})"},
      {"shape as float", R"({"serial": "X1", "ann_descs": [{"output_node_shape": 1.5}]})"},
      {"shape negative beyond range",
       R"({"serial": "X1", "ann_descs": [{"output_node_shape": 18446744073709551615}]})"},
      {"bad network", R"({"serial": "X1", "ann_descs": [{"data": {"shape": [1.5]}}]})"},
      {"tiles as list", R"({"serial": "X1", "verification_tile_data": []})"},
      {"text in a spectrum",
       R"({"serial": "X1", "verification_tile_data": {"green_spectrum": ["0.1"]}})"},
      {"bool in a spectrum",
       R"({"serial": "X1", "verification_tile_data": {"blue_spectrum": [true]}})"},
      {"overflowing number",
       R"({"serial": "X1", "verification_tile_data": {"white_spectrum": [1e999]}})"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParseFileInfo(c.text).ok()) << c.name;
  }
}

}  // namespace
}  // namespace bridge::packagestore
