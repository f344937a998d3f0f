// Fuzzes the colour library with what could arrive from clients and packages: illuminant and
// observer names, spectral curves of any start, step and length, and networks as JSON text or as
// records of any shape. Every input must end in a value or an error, never outside a list.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "colorkit/ann/ann_data.h"
#include "colorkit/color.h"
#include "colorkit/spectral_curve.h"
#include "colorkit/spectral_tables.h"

namespace {

using namespace bridge::colorkit;

// Reads fixed-size values off the front of the input; zero once it runs out.
class Input {
 public:
  // Keeps a pointer into the caller's buffer without copying it, so the buffer must outlive this
  // object.
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Copies raw bytes, so T must be trivially copyable. When fewer than sizeof(T) bytes remain,
  // they fill the front of the value and the rest stays zero.
  template <class T>
  T take() {
    T value{};
    const std::size_t n = std::min(sizeof(T), size_);
    std::memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  std::string text(std::size_t maxLength) {
    // The first byte chooses the length: with maxLength 16, a byte of 20 gives 20 % 17 = 3
    // characters. std::min holds size_ by reference, so the cap is what remains after the length
    // byte has been taken.
    const std::size_t n = std::min<std::size_t>(take<std::uint8_t>() % (maxLength + 1), size_);
    std::string out(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    size_ -= n;
    return out;
  }
  std::string rest() { return text(size_); }
  // Replaces NaN and infinities by 0.5, but very large, tiny and negative values still pass
  // through.
  double finite() {
    const double v = take<double>();
    return std::isfinite(v) ? v : 0.5;
  }
  bool empty() const { return size_ == 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Two of the four choices give a known name and the other two give free text, so inputs get past
// name lookup often enough to reach the calculations. An observer's name can also turn up where an
// illuminant is expected.
std::string name(Input& in) {
  switch (in.take<std::uint8_t>() % 4) {
    case 0: return std::string(AllIlluminants[in.take<std::uint8_t>() % AllIlluminants.size()]);
    case 1: return std::string(AllObservers[in.take<std::uint8_t>() % AllObservers.size()]);
    default: return in.text(12);
  }
}

void names(Input& in) {
  const std::string text = in.text(16);
  (void)ParseObserver(text);
  (void)ParseIlluminant(text);
  const std::string ill = name(in);
  const std::string obs = name(in);
  // Braced initialisers are evaluated left to right, so the same input bytes always land in the
  // same components.
  const LabColor lab{in.finite(), in.finite(), in.finite()};
  if (auto xyz = lab.ToXYZWithObserver(ill, obs); xyz.ok()) {
    (void)xyz->AdaptationWithObserver(name(in), name(in));
    (void)xyz->ToRGB().ToHex();
  }
  (void)lab.Adapt(ill, obs);
  (void)SpectralIlluminantRef(ill);
  (void)SpectralIlluminantRef5nm(ill);
}

void curve(Input& in) {
  SpectralCurve c;
  c.WavelengthStart = in.take<std::int32_t>();
  c.WavelengthStep = in.take<std::int32_t>();
  if (in.take<std::uint8_t>() % 2 == 0) {  // keep some curves near the tables
    // The remainder keeps its sign, so the start falls in -299..899 and the step in -11..11, zero
    // and negatives included. A raw start of 1000 becomes 300 + 400 = 700.
    c.WavelengthStart = 300 + c.WavelengthStart % 600;
    c.WavelengthStep = c.WavelengthStep % 12;
  }
  const std::string illuminant = name(in);
  // Both names are read before the spectrum, because the loop below consumes input until it is
  // empty or 200 values are stored.
  const std::string observer = name(in);
  while (!in.empty() && c.Spectrum.size() < 200) c.Spectrum.push_back(in.finite());
  (void)c.ToLab(illuminant, observer);
  (void)interpolate(c.Spectrum, c.Spectrum.size() * 2);
  (void)interpolate(c.Spectrum, c.Spectrum.empty() ? 0 : c.Spectrum.size() * 2 - 1);
}

void networkText(Input& in) {
  const std::string text = in.rest();
  // Only text that parses reaches Predict, which then gets four inputs whatever input size the
  // network declares.
  auto net = ann::ParseAnnData(text);
  if (net.ok()) (void)net->Predict(std::vector<double>{0.1, 0.2, 0.3, 0.4});
}

// Builds the record directly, without the parser, and draws each count separately, so layer types,
// shape, weights and biases can contradict one another when Predict sees them.
void networkRecord(Input& in) {
  ann::AnnData net;
  const std::size_t layers = in.take<std::uint8_t>() % 5;
  for (std::size_t l = 0; l < layers; ++l) {
    net.LayerTypes.push_back(name(in));
    // A signed byte, so a layer size can be negative or zero.
    net.Shape.push_back(in.take<std::int8_t>());
  }
  const std::size_t lists = in.take<std::uint8_t>() % 5;
  for (std::size_t l = 0; l < lists; ++l) {
    std::vector<double> biases(in.take<std::uint8_t>() % 8);
    for (double& b : biases) b = in.finite();
    std::vector<std::vector<double>> nodes(in.take<std::uint8_t>() % 8);
    for (auto& node : nodes) {
      // Each node draws its own length, which makes ragged weight matrices with rows of 0 to 7
      // entries.
      node.resize(in.take<std::uint8_t>() % 8);
      for (double& w : node) w = in.finite();
    }
    net.BiasWeights.push_back(std::move(biases));
    net.Weights.push_back(std::move(nodes));
  }
  std::vector<double> input(in.take<std::uint8_t>() % 8);
  for (double& v : input) v = in.finite();
  (void)net.Predict(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // The remainder sends every first byte to one of the four targets; a byte of 6, for example,
  // selects networkText. The bytes after it are that target's input.
  switch (in.take<std::uint8_t>() % 4) {
    case 0: names(in); break;
    case 1: curve(in); break;
    case 2: networkText(in); break;
    default: networkRecord(in); break;
  }
  return 0;
}
