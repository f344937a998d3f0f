// AnnData: a small fully connected feed-forward network from a device package, and its evaluation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"

namespace bridge::colorkit::ann {

// The weights of one computed layer: one row per node, each holding one weight per node of the
// layer before. All rows sit back to back in one block of doubles (row-major), so a package costs
// one allocation per layer, not one per node. Rows normally share one length; a row of another
// length is kept as it was written (Predict gives such a node its bias alone), and only then is
// a list of row starts stored as well.
class LayerWeights {
 public:
  LayerWeights() = default;
  // From one list per node. Implicit so that a network can be written as nested lists.
  LayerWeights(const std::vector<std::vector<double>>& rows);  // NOLINT(google-explicit-constructor)
  LayerWeights(std::initializer_list<std::vector<double>> rows);

  // Room for `values` weights in all, so that filling the rows allocates once.
  void reserve(std::size_t values) { values_.reserve(values); }
  // Appends the next node's weights.
  void appendRow(std::span<const double> row);

  std::size_t rows() const { return rows_; }
  // Node j's weights, exactly as many as its list held. REQUIRES: j < rows().
  std::span<const double> row(std::size_t j) const;

  bool operator==(const LayerWeights& other) const;

 private:
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;               // the length of every row while rowStarts_ is empty
  std::vector<double> values_;         // the rows, back to back
  std::vector<std::size_t> rowStarts_;  // rows_ + 1 offsets into values_, once the lengths differ
};

// Layer 0 is the input; layers 1 .. LayerTypes.size()-1 are computed. Entry ℓ-1 of BiasWeights and
// Weights belongs to layer ℓ; Weights[ℓ-1].row(j) holds node j's weights, one per node of layer ℓ-1.
// LayerTypes[0] and Shape[0] describe the input and are not used by Predict.
struct AnnData {
  std::vector<std::string> LayerTypes;                  // "layerTypes"
  std::vector<std::vector<double>> BiasWeights;         // "biasWeights"
  std::vector<std::int64_t> Shape;                      // "shape"
  std::vector<LayerWeights> Weights;                    // "weights"

  // The outputs of the last layer for `input`. A record with fewer than two layer types gives an
  // empty list. A node whose weight list is not exactly as long as the previous layer's values
  // gets the transfer of its bias alone (not an error: stored models rely on it). Fails, without
  // reading past any list, when the record is too short for its own layer types and shape: a
  // missing shape entry, bias list, weight list, bias value or node weight list, or a negative
  // node count. Any number of threads may call it on one record.
  base::Result<std::vector<double>> Predict(std::span<const double> input) const;
};

// The transfer function named by a layer type, by exact match: "ReluLayer" max(z, 0),
// "SigmoidLayer" 1/(1+e^-z); every other name, "TanhLayer" and "GaussianLayer" included, passes z
// through unchanged. The models were trained against exactly this table.
double applyTransferFunction(std::string_view layerType, double z);

// Decodes the network of a package's JSON ("layerTypes", "biasWeights", "shape", "weights").
// Keys match case-insensitively (an exact match wins), absent or null members stay empty, null
// list elements read as 0, unknown keys are ignored. Every value's kind is checked: shape entries
// must be integral JSON numbers (16, not 16.0), weights and biases numbers. JSON null as a whole
// gives an empty record.
base::Result<AnnData> DecodeAnnData(json::Value value);

// The same from JSON text (read with strict strings, as package files are); fails on text that
// is not JSON.
base::Result<AnnData> ParseAnnData(std::string_view text);

}  // namespace bridge::colorkit::ann
