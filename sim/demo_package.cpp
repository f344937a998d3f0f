// Fitting the demo lumeno's package. The model is a one-layer linear network, W · s + b, fitted by
// ridge-regularised least squares to sense values of a few thousand smooth random reflectances
// read through the demo sensor. The chart patches are kept out of the fit so the package's
// accuracy on them is a fair test. The calibration tiles are weighted in heavily, because the
// correction factor and the tile checks of a calibration lean on exactly those three predictions.
#include "sim/demo_package.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "sim/samples.h"
#include "sim/sensor_model.h"

namespace bridge::sim {

namespace {

using Matrix = std::vector<std::vector<double>>;

constexpr std::size_t kTrainingSpectra = 4000;
constexpr double kTileWeight = 200;   // each tile counts as this many random spectra
constexpr double kRidge = 1e-7;       // keeps the normal equations well conditioned
constexpr std::uint32_t kSeed = 20240611;

// Uniform in [lo, hi) from the raw 32-bit engine output: the standard library's distributions
// differ between implementations, the engine's sequence does not.
class Uniform {
 public:
  explicit Uniform(std::uint32_t seed) : engine_(seed) {}
  double operator()(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(engine_()) / 4294967296.0;
  }

 private:
  std::mt19937 engine_;
};

// A smooth reflectance: a flat base with a few bumps and edges, kept inside (0.01, 0.98).
std::vector<double> randomReflectance(Uniform& u) {
  const double base = u(0.02, 0.6);
  std::vector<double> r(kSampleBands, base);
  const int parts = 1 + static_cast<int>(u(0, 3));
  for (int p = 0; p < parts; ++p) {
    const bool isEdge = u(0, 1) < 0.5;
    const double centre = u(400, 700);
    const double width = isEdge ? u(6, 40) : u(15, 80);
    const double amp = u(-0.5, 0.7);
    for (std::size_t k = 0; k < kSampleBands; ++k) {
      const double x = (kSampleStartNm + kSampleStepNm * static_cast<double>(k) - centre) / width;
      r[k] += amp * (isEdge ? 1.0 / (1.0 + std::exp(-x)) : std::exp(-0.5 * x * x));
    }
  }
  for (double& v : r) v = std::clamp(v, 0.01, 0.98);
  return r;
}

// Sense values as a scan delivers them, with the constant input of the bias appended.
std::vector<double> features(const std::vector<double>& reflectance) {
  auto s = DemoSensor().Read(reflectance);
  for (double& v : s) v = Quantised(v);
  s.push_back(1.0);
  return s;
}

// Solves A x = b for each column of B in place (A symmetric positive definite, by Cholesky).
Matrix solveSymmetric(Matrix a, Matrix b) {
  const std::size_t n = a.size();
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t k = 0; k < j; ++k) a[j][j] -= a[j][k] * a[j][k];
    a[j][j] = std::sqrt(a[j][j]);
    for (std::size_t i = j + 1; i < n; ++i) {
      for (std::size_t k = 0; k < j; ++k) a[i][j] -= a[i][k] * a[j][k];
      a[i][j] /= a[j][j];
    }
  }
  for (auto& col : b) {
    for (std::size_t i = 0; i < n; ++i) {  // L y = b
      for (std::size_t k = 0; k < i; ++k) col[i] -= a[i][k] * col[k];
      col[i] /= a[i][i];
    }
    for (std::size_t i = n; i-- > 0;) {  // Lᵀ x = y
      for (std::size_t k = i + 1; k < n; ++k) col[i] -= a[k][i] * col[k];
      col[i] /= a[i][i];
    }
  }
  return b;
}

// Accumulates the weighted normal equations XᵀX and XᵀY (one column of XᵀY per band).
struct NormalEquations {
  Matrix xtx = Matrix(kLumenoChannels + 1, std::vector<double>(kLumenoChannels + 1, 0.0));
  Matrix xty = Matrix(kSampleBands, std::vector<double>(kLumenoChannels + 1, 0.0));

  void add(const std::vector<double>& reflectance, double weight) {
    const auto x = features(reflectance);
    for (std::size_t i = 0; i < x.size(); ++i) {
      for (std::size_t j = 0; j < x.size(); ++j) xtx[i][j] += weight * x[i] * x[j];
      for (std::size_t k = 0; k < kSampleBands; ++k) xty[k][i] += weight * x[i] * reflectance[k];
    }
  }
};

// Rows of the fitted map: for each band, the weights of the sixteen channels, then the bias.
Matrix fit() {
  NormalEquations eq;
  Uniform u(kSeed);
  for (std::size_t n = 0; n < kTrainingSpectra; ++n) eq.add(randomReflectance(u), 1.0);
  for (Tile t : {Tile::White, Tile::Green, Tile::Blue}) eq.add(TileReflectance(t), kTileWeight);
  const double scale = eq.xtx[0][0];
  for (std::size_t i = 0; i < kLumenoChannels; ++i) eq.xtx[i][i] += kRidge * scale;
  return solveSymmetric(std::move(eq.xtx), std::move(eq.xty));
}

nlohmann::ordered_json network(const Matrix& rows) {
  nlohmann::ordered_json weights = nlohmann::ordered_json::array();
  nlohmann::ordered_json biases = nlohmann::ordered_json::array();
  for (const auto& row : rows) {
    weights.push_back(std::vector<double>(row.begin(), row.begin() + kLumenoChannels));
    biases.push_back(row[kLumenoChannels]);
  }
  nlohmann::ordered_json net;
  net["layerTypes"] = {"LinearLayer", "LinearLayer"};
  net["biasWeights"] = nlohmann::ordered_json::array({biases});
  net["shape"] = {kLumenoChannels, kSampleBands};
  net["weights"] = nlohmann::ordered_json::array({weights});
  return net;
}

}  // namespace

nlohmann::ordered_json MakeDemoPackage(std::string_view serial) {
  nlohmann::ordered_json model;
  model["output_node_shape"] = kSampleBands;
  model["led_adjustment_after"] = true;
  model["name"] = "reflectance";
  model["data"] = network(fit());

  nlohmann::ordered_json package;
  package["serial"] = std::string(serial);
  package["model"] = "LMN-16 demo";
  package["name"] = "simulated lumeno " + std::string(serial);
  package["batch"] = "DEMO-1";
  package["ann_descs"] = nlohmann::ordered_json::array({model});
  package["verification_tile_data"] = {
      {"white_spectrum", TileReflectance(Tile::White)},
      {"green_spectrum", TileReflectance(Tile::Green)},
      {"blue_spectrum", TileReflectance(Tile::Blue)},
  };
  return package;
}

std::string MakeDemoPackageText(std::string_view serial) {
  return MakeDemoPackage(serial).dump(1) + "\n";
}

}  // namespace bridge::sim
