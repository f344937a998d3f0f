// The quick reader of plain packages against the full decoder: where it reads a package it must
// give the very same record, bit for bit; everything unusual it must leave to the full decoder.
#include "packagestore/plain_package.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace bridge::packagestore {
namespace {

// Every field of a package as text, numbers by their bits (so 0 and -0 differ).
std::string fingerprint(const FileInfo& info) {
  std::string out;
  auto numbers = [&](std::span<const double> values) {
    out += '[';
    for (double v : values) out += fmt::format("{:x} ", std::bit_cast<std::uint64_t>(v));
    out += ']';
  };
  out += info.Serial + "|" + info.Model + "|" + info.Name + "|" + info.Batch + "|";
  for (const auto& d : info.AnnDescriptions) {
    out += fmt::format("<{} {} {} ", d.OutputNodeShape, d.ApplyLedAdjustementAfterPredict, d.Name);
    for (const auto& t : d.Data.LayerTypes) out += t + ",";
    for (auto s : d.Data.Shape) out += fmt::format("{},", s);
    for (const auto& b : d.Data.BiasWeights) numbers(b);
    for (const auto& w : d.Data.Weights) {
      out += fmt::format("rows {}:", w.rows());
      for (std::size_t j = 0; j < w.rows(); ++j) numbers(w.row(j));
    }
    out += '>';
  }
  numbers(info.Verification.WhiteTile);
  numbers(info.Verification.GreenTile);
  numbers(info.Verification.BlueTile);
  return out;
}

// A package with `value` as its one white-tile value and `extra` spliced in after the serial.
std::string package(const std::string& value, const std::string& extra = "") {
  return R"({"serial": "S1")" + extra + R"(, "verification_tile_data": {"white_spectrum": [)" +
         value + "]}}";
}

constexpr const char* kPlainPackage = R"({
  "serial": "1E0000000002", "model": "LM-1", "name": "demo", "batch": "B7",
  "ann_descs": [
    {"output_node_shape": 3, "led_adjustment_after": true, "name": "first",
     "data": {"layerTypes": ["LinearLayer", "SigmoidLayer"], "shape": [2, 3],
              "weights": [[[1, -1], [0.25, 1e-3], [2.5E+2, -0.0]]], "biasWeights": [[0.5, -0, 7]]}},
    {"output_node_shape": -1, "led_adjustment_after": false, "name": "ragged",
     "data": {"weights": [[[1, 2], [], [3]], []], "biasWeights": [], "layerTypes": []}}
  ],
  "verification_tile_data": {"white_spectrum": [0.9, 0.30000000000000004, 5e-324],
                             "green_spectrum": [1.7976931348623157e308, 2.2250738585072014e-308],
                             "blue_spectrum": [-9223372036854775808, 9223372036854775807]}
}
)";

TEST(PlainPackageTest, ReadsPlainPackagesExactlyAsTheFullDecoderDoes) {
  const std::string cases[] = {
      kPlainPackage,
      package("0.1"),
      package("-0"),
      package("-0.0"),
      package("1.5e-7, 1E5, 123456789012345678, 0.1e1"),
      "\t{ \"serial\" :\"x\" }\r\n ",
      package("", R"(, "ann_descs": [])"),
  };
  for (const std::string& text : cases) {
    const auto plain = ReadPlainPackage(text);
    ASSERT_TRUE(plain.has_value()) << text;
    const auto full = DecodeFileInfo(nlohmann::json::parse(text));
    ASSERT_TRUE(full.ok()) << full.error().text();
    EXPECT_EQ(fingerprint(*plain), fingerprint(*full)) << text;
  }
}

TEST(PlainPackageTest, LeavesEverythingUnusualToTheFullDecoder) {
  const std::string cases[] = {
      package("1", R"(, "model": "caf\u00e9")"),    // escapes
      package("1", ", \"model\": \"caf\xC3\xA9\""),  // non-ASCII text
      package("1", R"(, "Model": "m")"),            // a key in another letter case
      package("1", R"(, "model": "a", "model": "b")"),
      package("1", R"(, "model": null)"),
      package("null"),
      package("1", R"(, "comment": "x")"),  // a key the record does not know
      package("1e999"),
      package("1e-400"),
      package("9223372036854775808"),
      package("01"),
      package("1."),
      package(".5"),
      package("+1"),
      package("1", R"(, "ann_descs": [{"output_node_shape": 1.0}])"),
      package("1", R"(, "ann_descs": [{"led_adjustment_after": 1}])"),
      package("1", R"(, "ann_descs": [{"data": {"shape": [2e0]}}])"),
      package("1", R"(, "ann_descs": [null])"),
      "\xEF\xBB\xBF" + package("1"),  // byte order mark
      package("1") + "x",
      package("1") + "{}",
      R"({"model": "no serial"})",
      R"({"serial": ""})",
      R"([{"serial": "S1"}])",
      package("1,"),
      package("1", ", "),
      package("1", ", \"name\": \"tab\tinside\""),  // a control character
      "",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(ReadPlainPackage(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace bridge::packagestore
