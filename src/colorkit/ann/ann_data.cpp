// Network evaluation and transfer functions.
#include "colorkit/ann/ann_data.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <fmt/format.h>

#include "colorkit/matrix/matrix.h"

namespace bridge::colorkit::ann {

namespace {

// Runs a fully connected network layer by layer, with each layer's weights packed in one block.
// Predict starts from the caller's input and feeds each computed layer's values into the next;
// evaluateLayer checks the record's lists against the layer before indexing them, and the first
// error ends the run. Evaluation only reads the record.
base::Error tooShort(std::size_t layer, std::string_view what) {
  return base::Error(fmt::format("ann: layer {} has no {}", layer, what));
}

// One computed layer: n node values from the previous layer's values.
base::Result<std::vector<double>> evaluateLayer(const AnnData& net, std::size_t layer,
                                                std::span<const double> current) {
  // Shape has an entry for the input while the bias and weight lists start at layer 1, so layer 2
  // needs three shape entries but only two of each list.
  if (layer >= net.Shape.size()) return tooShort(layer, "shape entry");
  if (layer > net.BiasWeights.size()) return tooShort(layer, "bias list");
  if (layer > net.Weights.size()) return tooShort(layer, "weight list");
  const std::int64_t count = net.Shape[layer];
  const std::vector<double>& biases = net.BiasWeights[layer - 1];
  const LayerWeights& weights = net.Weights[layer - 1];
  // Checked before the cast, which would turn -1 into a huge node count.
  if (count < 0) return tooShort(layer, "valid node count");
  const auto n = static_cast<std::size_t>(count);
  if (biases.size() < n) return tooShort(layer, "bias value for every node");
  if (weights.rows() < n) return tooShort(layer, "weight list for every node");

  const std::string& type = net.LayerTypes[layer];
  std::vector<double> next(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double z = matrix::Dot(weights.row(j), current) + biases[j];
    next[j] = applyTransferFunction(type, z);
  }
  return next;
}

}  // namespace

LayerWeights::LayerWeights(const std::vector<std::vector<double>>& rows) {
  for (const auto& row : rows) appendRow(row);
}

LayerWeights::LayerWeights(std::initializer_list<std::vector<double>> rows) {
  for (const auto& row : rows) appendRow(row);
}

void LayerWeights::appendRow(std::span<const double> row) {
  if (rows_ == 0) cols_ = row.size();
  if (rowStarts_.empty() && row.size() != cols_) {
    // The first row of another length: from now on every row's start is kept.
    rowStarts_.reserve(rows_ + 2);
    // After two rows of 3 this stores 0, 3, 6, the last being the new row's start; a new row of 2
    // then adds its end, 8, below.
    for (std::size_t j = 0; j <= rows_; ++j) rowStarts_.push_back(j * cols_);
  }
  values_.insert(values_.end(), row.begin(), row.end());
  ++rows_;
  if (!rowStarts_.empty()) rowStarts_.push_back(values_.size());
}

std::span<const double> LayerWeights::row(std::size_t j) const {
  const std::span<const double> all(values_);
  if (rowStarts_.empty()) return all.subspan(j * cols_, cols_);
  return all.subspan(rowStarts_[j], rowStarts_[j + 1] - rowStarts_[j]);
}

// Compares row by row, since equal totals can hide different row lengths.
bool LayerWeights::operator==(const LayerWeights& other) const {
  if (rows_ != other.rows_) return false;
  for (std::size_t j = 0; j < rows_; ++j) {
    const auto a = row(j);
    const auto b = other.row(j);
    if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) return false;
  }
  return true;
}

double applyTransferFunction(std::string_view layerType, double z) {
  if (layerType == "ReluLayer") return z > 0 ? z : 0;
  if (layerType == "SigmoidLayer") return 1 / (1 + std::exp(-z));
  return z;
}

base::Result<std::vector<double>> AnnData::Predict(std::span<const double> input) const {
  std::vector<double> result;
  std::span<const double> current = input;
  for (std::size_t layer = 1; layer < LayerTypes.size(); ++layer) {
    auto next = evaluateLayer(*this, layer, current);
    if (!next.ok()) return next.error();
    // The move frees the values that current viewed, so current must be pointed at result again
    // before the next layer.
    result = std::move(next).value();
    current = result;
  }
  return result;
}

}  // namespace bridge::colorkit::ann
