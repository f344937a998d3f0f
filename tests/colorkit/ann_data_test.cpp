// The network predictor: evaluation with its deliberate quirks, short records, JSON decoding.
#include "colorkit/ann/ann_data.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace bridge::colorkit::ann {
namespace {

using Values = std::vector<double>;

// Two inputs, one output node with weights [1, -1] and bias 0.5.
AnnData tinyNetwork(const std::string& outputType) {
  // The lists run in the order layer types, biases, shape, weights. The first type stands for the
  // input, so there is one bias list and one weight list fewer than there are types. Input {1, 3}
  // gives z = 1 - 3 + 0.5 = -1.5, and {3, 1} gives 2.5.
  return AnnData{{"LinearLayer", outputType}, {{0.5}}, {2, 1}, {{{1, -1}}}};
}

// Unwraps a prediction for the comparisons below. A failed one is reported as a non-fatal failure
// and then yields an empty list, so a test that expects an empty result still fails when Predict
// returned an error.
Values predict(const AnnData& net, const Values& input) {
  auto out = net.Predict(input);
  // GoogleTest evaluates the streamed text only when the check fails, so error() is not called on
  // a successful result.
  EXPECT_TRUE(out.ok()) << out.error().text();
  return out.ok() ? *out : Values{};
}

TEST(AnnDataTest, TransferFunctionsByLayerType) {
  // z = -1.5 is cut to 0 by the relu, while z = 2.5 on the next line passes unchanged. Both sums
  // are exact in binary, which allows comparison without a tolerance.
  EXPECT_EQ(predict(tinyNetwork("ReluLayer"), {1, 3}), Values{0});
  EXPECT_EQ(predict(tinyNetwork("ReluLayer"), {3, 1}), Values{2.5});
  EXPECT_EQ(predict(tinyNetwork("SigmoidLayer"), {1, 3}), Values{1 / (1 + std::exp(1.5))});
  // The stored models were trained with these passing z through unchanged.
  for (const char* type : {"TanhLayer", "GaussianLayer", "LinearLayer", "relulayer", ""}) {
    // "relulayer" and the empty name show that type names compare with their letter case and that
    // an unknown one is no error: z = -1.5 comes back as it is.
    EXPECT_EQ(predict(tinyNetwork(type), {1, 3}), Values{-1.5}) << type;
  }
}

TEST(AnnDataTest, MismatchedWeightListGivesTheBiasAlone) {
  // Three inputs meet two weights, so the weighted sum is dropped whole, not computed over the
  // common part. The transfer function still runs on what remains: the sigmoid case with no input
  // gives 1 / (1 + e^-0.5).
  EXPECT_EQ(predict(tinyNetwork("LinearLayer"), {1, 2, 3}), Values{0.5});
  EXPECT_EQ(predict(tinyNetwork("SigmoidLayer"), {}), Values{1 / (1 + std::exp(-0.5))});
}

// Rows of unequal length are packed with their own starts; a node whose row does not match the
// input still gets its bias alone while its neighbours compute.
TEST(AnnDataTest, NodesWithRowsOfAnotherLengthGiveTheirBiasAloneAmongFullRows) {
  const AnnData net{{"In", "LinearLayer"}, {{10, 20, 30, 40}}, {2, 4}, {{{1, 1}, {5}, {2, 2}, {}}}};
  // Full rows: 10 + 1 + 2 = 13 and 30 + 2 + 4 = 36. The rows {5} and {} do not fit two inputs and
  // leave 20 and 40.
  EXPECT_EQ(predict(net, {1, 2}), (Values{13, 20, 36, 40}));
  // With a single input only the row {5} fits: 20 + 5 * 4 = 40. The other nodes fall back to 10,
  // 30 and 40.
  EXPECT_EQ(predict(net, {4}), (Values{10, 40, 30, 40}));
}

TEST(AnnDataTest, LayerWeightsKeepEveryRowAsWritten) {
  // No rows at all and one empty row are different cases: the first must report 0 rows, the second
  // 1. Empty rows also stand at the start and in the middle, where two neighbouring rows begin at
  // the same place.
  const std::vector<std::vector<Values>> cases = {
      {},
      {{}},
      {{1, 2, 3}, {4, 5, 6}},
      {{1, 2}, {3}, {}, {4, 5, 6}},
      {{}, {7}},
  };
  for (const auto& rows : cases) {
    const LayerWeights weights(rows);
    // Fatal on purpose: the loop below indexes both sides up to rows.size().
    ASSERT_EQ(weights.rows(), rows.size());
    for (std::size_t j = 0; j < rows.size(); ++j) {
      const auto row = weights.row(j);
      EXPECT_EQ(Values(row.begin(), row.end()), rows[j]) << "row " << j;
    }
  }
  EXPECT_EQ(LayerWeights({{1, 2}, {3}}), LayerWeights({{1, 2}, {3}}));
  // Both hold the values 1, 2, 3 in the same order and differ only in where the rows split, so
  // equality has to look at the row bounds as well as the numbers.
  EXPECT_FALSE(LayerWeights({{1, 2}, {3}}) == LayerWeights({{1}, {2, 3}}));
}

TEST(AnnDataTest, FewerThanTwoLayerTypesGiveAnEmptyResult) {
  // With no layer after the input there is nothing to compute. That counts as success with an
  // empty list, not as an error and not as the input handed back.
  EXPECT_EQ(predict(AnnData{{"LinearLayer"}, {}, {2}, {}}, {1, 2}), Values{});
  EXPECT_EQ(predict(AnnData{}, {1, 2}), Values{});
}

TEST(AnnDataTest, LayersChainAndTheInputSizeIsNotChecked) {
  // 2 → 2 (relu) → 1 (linear); Shape[0] says 5 but is not consulted.
  const AnnData net{{"LinearLayer", "ReluLayer", "LinearLayer"},
                    {{0, -10}, {1}},
                    {5, 2, 1},
                    {{{1, 1}, {1, 1}}, {{2, 3}}}};
  // Hidden nodes for {1, 2}: 1 + 2 + 0 = 3, and 1 + 2 - 10 = -7, which the relu turns into 0. The
  // output is 2 * 3 + 3 * 0 + 1 = 7.
  EXPECT_EQ(predict(net, {1, 2}), Values{2 * 3 + 0 + 1});
}

TEST(AnnDataTest, RecordsTooShortForTheirLayersAreErrors) {
  struct Case {
    const char* what;
    AnnData net;
  };
  // Each record breaks one length that the layer types or the shape call for. A missing row of
  // node weights is an error, unlike a row of the wrong length, which gives the bias alone. In the
  // last case the first layer is complete, so the error has to come from the second.
  const std::vector<Case> cases = {
      {"no shape entry", {{"In", "ReluLayer"}, {{0}}, {2}, {{{1, 1}}}}},
      {"no bias list", {{"In", "ReluLayer"}, {}, {2, 1}, {{{1, 1}}}}},
      {"no weight list", {{"In", "ReluLayer"}, {{0}}, {2, 1}, {}}},
      {"bias list too short", {{"In", "ReluLayer"}, {{0}}, {2, 2}, {{{1, 1}, {1, 1}}}}},
      {"too few node weights", {{"In", "ReluLayer"}, {{0, 0}}, {2, 2}, {{{1, 1}}}}},
      {"negative node count", {{"In", "ReluLayer"}, {{0}}, {2, -1}, {{{1, 1}}}}},
      {"second layer missing", {{"In", "ReluLayer", "ReluLayer"}, {{0}}, {2, 1, 1}, {{{1, 1}}}}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.net.Predict(Values{1, 2}).ok()) << c.what;
  }
}

TEST(AnnDataTest, DecodesPackageJson) {
  // The unknown key "extra" must not make decoding fail. The decoded network is the relu form of
  // tinyNetwork, so {3, 1} gives 2.5 again.
  auto net = ParseAnnData(R"({"layerTypes":["LinearLayer","ReluLayer"],"biasWeights":[[0.5]],
                              "shape":[2,1],"weights":[[[1,-1]]],"extra":true})");
  ASSERT_TRUE(net.ok()) << net.error().text();
  EXPECT_EQ(predict(*net, {3, 1}), Values{2.5});

  auto ragged = ParseAnnData(R"({"weights":[[[1,2],[3],null,[null,4]],[]]})");
  ASSERT_TRUE(ragged.ok()) << ragged.error().text();
  ASSERT_EQ(ragged->Weights.size(), 2u);
  // A null row becomes an empty row and a null number becomes 0. Neither is skipped, so the later
  // rows and weights keep their positions.
  EXPECT_EQ(ragged->Weights[0], LayerWeights({{1, 2}, {3}, {}, {0, 4}}));
  EXPECT_EQ(ragged->Weights[1].rows(), 0u);
}

TEST(AnnDataTest, DecodingMatchesKeysWithoutLetterCaseAndExactKeysWin) {
  auto net = ParseAnnData(R"({"LAYERTYPES":["a","b"],"Shape":[1,1],"shape":[7,3]})");
  ASSERT_TRUE(net.ok()) << net.error().text();
  // "LAYERTYPES" is taken because no exact key is present. For the shape both spellings are
  // present, and the values of the exact "shape" are the ones kept.
  EXPECT_EQ(net->LayerTypes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(net->Shape, (std::vector<std::int64_t>{7, 3}));
}

TEST(AnnDataTest, DecodingNullsLeaveFieldsEmpty) {
  auto net = ParseAnnData(R"({"layerTypes":null,"biasWeights":[[1,null]],"weights":null})");
  ASSERT_TRUE(net.ok()) << net.error().text();
  EXPECT_TRUE(net->LayerTypes.empty());
  // Inside a list null keeps its place as 0, whereas a null in place of a whole field leaves that
  // field empty. A document that is just null also decodes without error.
  EXPECT_EQ(net->BiasWeights, (std::vector<Values>{{1, 0}}));
  EXPECT_TRUE(ParseAnnData("null").ok());
}

TEST(AnnDataTest, DecodingChecksEveryValuesKind) {
  // The shape takes integers that fit 64 signed bits: 16.0 fails although its value is whole, and
  // 18446744073709551615 is 2^64 - 1, above the signed maximum. 1e999 is beyond the range of a
  // double. The last two texts are a list where an object is needed and a document that breaks
  // off.
  for (const char* text : {
           R"({"shape":[16.0]})",            // integral only
           R"({"shape":[1.5]})",
           R"({"shape":[true]})",
           R"({"shape":[18446744073709551615]})",
           R"({"shape":"2"})",
           R"({"layerTypes":[1]})",
           R"({"biasWeights":[["0.5"]]})",
           R"({"biasWeights":[0.5]})",       // one level of lists too few
           R"({"weights":[[1]]})",
           R"({"weights":[[[1e999]]]})",
           R"([1,2])",
           R"({"shape":)",
       }) {
    EXPECT_FALSE(ParseAnnData(text).ok()) << text;
  }
  // Decoding checks the kind of a value and not its sense, so a negative size passes here. Predict
  // is what turns a negative node count into an error.
  auto negative = ParseAnnData(R"({"shape":[-3]})");
  ASSERT_TRUE(negative.ok());
  EXPECT_EQ(negative->Shape, (std::vector<std::int64_t>{-3}));
}

}  // namespace
}  // namespace bridge::colorkit::ann
