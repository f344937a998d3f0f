// The samples a simulated lumeno can be placed on: the colour checker patches and its own white,
// green and blue calibration tiles, as reflectances from 400 to 700 nm in 10 nm steps.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/colorchecker.h"

namespace bridge::sim {

// The grid of every reflectance below: what the lumeno's optics pass and what its models predict.
inline constexpr int kSampleStartNm = 400;
inline constexpr int kSampleStepNm = 10;
inline constexpr std::size_t kSampleBands = 31;  // 400 to 700 nm

enum class Tile { White, Green, Blue };

// The reflectance of one of the lumeno's calibration tiles (smooth glazed-ceramic curves).
std::vector<double> TileReflectance(Tile tile);

// The 400 to 700 nm part of a patch's reflectance.
std::vector<double> PatchReflectance(const ColorCheckerPatch& patch);

// A sample by name: "white tile", "green tile", "blue tile", a patch's name ("dark skin",
// "white 9.5 (.05 D)") or its chart number ("1" to "24"). Letter case does not matter and '_'
// stands for a blank, so "Dark_Skin" works on a command line. Nothing for an unknown name.
std::optional<std::vector<double>> FindSample(std::string_view name);

// Every name FindSample knows, tiles first, then the patches in chart order.
std::vector<std::string> SampleNames();

}  // namespace bridge::sim
