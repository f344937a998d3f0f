// Colour library benchmarks: a scan's integration under daylight and under a fluorescent
// illuminant, one CIEDE2000 comparison, and a network prediction of the size packages carry.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "colorkit/ann/ann_data.h"
#include "colorkit/lab_color.h"
#include "colorkit/spectral_curve.h"

namespace {

using bridge::colorkit::LabColor;
using bridge::colorkit::SpectralCurve;

// A smooth 400..700 nm reflectance, like a measured sample.
SpectralCurve scanCurve() {
  SpectralCurve curve{400, 10, {}};
  for (int i = 0; i < 31; ++i) curve.Spectrum.push_back(0.3 + 0.2 * std::sin(i * 0.3));
  return curve;
}

void integrate(benchmark::State& state, const char* illuminant) {
  const SpectralCurve curve = scanCurve();
  for (auto _ : state) {
    auto lab = curve.ToLab(illuminant, bridge::colorkit::TenDegree);
    benchmark::DoNotOptimize(lab);
  }
}

void BM_ToLabD65TenDegree(benchmark::State& state) { integrate(state, "d65"); }
BENCHMARK(BM_ToLabD65TenDegree);

void BM_ToLabF11TenDegree(benchmark::State& state) { integrate(state, "F11"); }
BENCHMARK(BM_ToLabF11TenDegree);

void BM_DeltaE2000(benchmark::State& state) {
  const LabColor reference{50, 2.5, 0};
  LabColor sample{73, 25, -18};
  for (auto _ : state) {
    benchmark::DoNotOptimize(sample);
    benchmark::DoNotOptimize(reference.DeltaE2000(sample));
  }
}
BENCHMARK(BM_DeltaE2000);

// 16 inputs, 32 sigmoid nodes, 31 linear outputs (one per 10 nm from 400 nm).
bridge::colorkit::ann::AnnData network() {
  bridge::colorkit::ann::AnnData net;
  net.LayerTypes = {"LinearLayer", "SigmoidLayer", "LinearLayer"};
  net.Shape = {16, 32, 31};
  const auto layer = [](std::size_t nodes, std::size_t inputs) {
    std::vector<std::vector<double>> weights(nodes, std::vector<double>(inputs));
    for (std::size_t j = 0; j < nodes; ++j) {
      for (std::size_t i = 0; i < inputs; ++i) weights[j][i] = std::sin(double(j * inputs + i));
    }
    return weights;
  };
  net.Weights = {layer(32, 16), layer(31, 32)};
  net.BiasWeights = {std::vector<double>(32, 0.1), std::vector<double>(31, -0.1)};
  return net;
}

void BM_Predict16x32x31(benchmark::State& state) {
  const auto net = network();
  const std::vector<double> input(16, 0.5);
  for (auto _ : state) {
    auto out = net.Predict(input);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Predict16x32x31);

}  // namespace

BENCHMARK_MAIN();
