// Sample reflectances: the calibration tiles and the 400 to 700 nm part of the chart's patches.
#include "sim/samples.h"

#include <cctype>
#include <cmath>

namespace bridge::sim {

namespace {

double bump(double nm, double centre, double width) {
  const double x = (nm - centre) / width;
  return std::exp(-0.5 * x * x);
}

double edge(double nm, double centre, double width) {
  return 1.0 / (1.0 + std::exp(-(nm - centre) / width));
}

// Reflectance at `nm` of each tile. The white tile loses a little in the violet like real glazed
// ceramic; green and blue are broad, smooth bands with a small red rise from the glaze.
double tileAt(Tile tile, double nm) {
  switch (tile) {
    case Tile::White: return 0.80 + 0.07 * edge(nm, 425, 12);
    case Tile::Green: return 0.07 + 0.36 * bump(nm, 525, 38) + 0.04 * edge(nm, 675, 15);
    case Tile::Blue: return 0.06 + 0.42 * bump(nm, 455, 34) + 0.05 * edge(nm, 680, 12);
  }
  return 0;
}

std::string normalised(std::string_view name) {
  std::string out;
  for (char c : name) {
    out += c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

struct NamedTile {
  std::string_view name;
  Tile tile;
};
constexpr NamedTile kTiles[] = {
    {"white tile", Tile::White}, {"green tile", Tile::Green}, {"blue tile", Tile::Blue}};

}  // namespace

std::vector<double> TileReflectance(Tile tile) {
  std::vector<double> out(kSampleBands);
  for (std::size_t k = 0; k < kSampleBands; ++k) {
    out[k] = tileAt(tile, kSampleStartNm + kSampleStepNm * static_cast<double>(k));
  }
  return out;
}

std::vector<double> PatchReflectance(const ColorCheckerPatch& patch) {
  constexpr std::size_t first = (kSampleStartNm - kCheckerStartNm) / kCheckerStepNm;
  static_assert(first + kSampleBands <= kCheckerBands);
  return {patch.reflectance.begin() + first, patch.reflectance.begin() + first + kSampleBands};
}

std::optional<std::vector<double>> FindSample(std::string_view name) {
  const std::string wanted = normalised(name);
  for (const auto& t : kTiles) {
    if (t.name == wanted) return TileReflectance(t.tile);
  }
  const auto patches = ColorCheckerPatches();
  for (std::size_t i = 0; i < patches.size(); ++i) {
    if (normalised(patches[i].name) == wanted || std::to_string(i + 1) == wanted) {
      return PatchReflectance(patches[i]);
    }
  }
  return std::nullopt;
}

std::vector<std::string> SampleNames() {
  std::vector<std::string> names;
  for (const auto& t : kTiles) names.emplace_back(t.name);
  for (const auto& p : ColorCheckerPatches()) names.emplace_back(p.name);
  return names;
}

}  // namespace bridge::sim
