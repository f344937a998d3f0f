// Network evaluation and transfer functions.
#include "colorkit/ann/ann_data.h"

#include <cmath>
#include <cstddef>

#include <fmt/format.h>

#include "colorkit/matrix/matrix.h"

namespace bridge::colorkit::ann {

namespace {

base::Error tooShort(std::size_t layer, std::string_view what) {
  return base::Error(fmt::format("ann: layer {} has no {}", layer, what));
}

// One computed layer: n node values from the previous layer's values.
base::Result<std::vector<double>> evaluateLayer(const AnnData& net, std::size_t layer,
                                                std::span<const double> current) {
  if (layer >= net.Shape.size()) return tooShort(layer, "shape entry");
  if (layer > net.BiasWeights.size()) return tooShort(layer, "bias list");
  if (layer > net.Weights.size()) return tooShort(layer, "weight list");
  const std::int64_t count = net.Shape[layer];
  const std::vector<double>& biases = net.BiasWeights[layer - 1];
  const auto& weights = net.Weights[layer - 1];
  if (count < 0) return tooShort(layer, "valid node count");
  const auto n = static_cast<std::size_t>(count);
  if (biases.size() < n) return tooShort(layer, "bias value for every node");
  if (weights.size() < n) return tooShort(layer, "weight list for every node");

  const std::string& type = net.LayerTypes[layer];
  std::vector<double> next(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double z = matrix::Dot(weights[j], current) + biases[j];
    next[j] = applyTransferFunction(type, z);
  }
  return next;
}

}  // namespace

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
    result = std::move(next).value();
    current = result;
  }
  return result;
}

}  // namespace bridge::colorkit::ann
