// The measuring side of tethrin-cli, free of I/O: averaging readings with their repeatability,
// comparing a reading with a reference under a tolerance, and the sample's own colour for the
// swatch. Every colour difference comes from colorkit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/render.h"
#include "colorkit/lab_color.h"

namespace bridge::cli {

// The colorkit name of an illuminant as the service reports it ("d65" → "d65", "f11" → "F11")
// and of an observer ("TEN_DEGREE" → "10°").
std::string ColorkitIlluminant(std::string_view reported);
std::string ColorkitObserver(std::string_view reported);

colorkit::LabColor LabOf(const ScanView& scan);

// How well N readings of one sample agree: ΔE00 of each reading to their mean (mean and max) and
// the sample standard deviation of L*, a*, b* (0 for a single reading).
struct Repeatability {
  int count = 0;
  double mean_de00 = 0;
  double max_de00 = 0;
  double sd_L = 0, sd_a = 0, sd_b = 0;
};

// The mean reading (Lab and curve value by value; the rest from the first reading, the hex as the
// service computes it for the mean Lab) and the readings' repeatability. REQUIRES: readings is
// not empty and every curve has the first one's length.
struct Averaged {
  ScanView mean;
  Repeatability repeatability;
};
Averaged Average(const std::vector<ScanView>& readings);

enum class Metric { de00, de94, cmc, de76 };
// "de00", "de94", "cmc", "de76" (any letter case); nothing for anything else.
std::optional<Metric> ParseMetric(std::string_view name);
// "ΔE00", "ΔE94", "ΔE CMC(2:1)", "ΔE76".
std::string MetricName(Metric metric);
// "de00", "de94", "cmc", "de76": the name --metric takes and the files write.
std::string MetricKey(Metric metric);

// The difference of a sample from its reference: the metric's ΔE (CIE94 for graphic arts, CMC
// with l:c 2:1), the CIELAB ΔL*, ΔC*, ΔH* (sample minus reference; ΔH* takes the sign of the hue
// turn), and whether ΔE is within the tolerance (equal passes).
struct Verdict {
  Metric metric = Metric::de00;
  double tolerance = 0;
  double de = 0;
  double dL = 0, dC = 0, dH = 0;
  bool pass = false;
};
Verdict Judge(const colorkit::LabColor& reference, const colorkit::LabColor& sample, Metric metric,
              double tolerance);

// The sample's own colour: sRGB from its curve under D65 (2°), whatever illuminant its Lab is
// reported under, so one sample keeps one swatch. Nothing when the curve cannot be integrated.
std::optional<Rgb> SwatchColor(const Spectrum& spectrum);

// The colour of a Lab value relative to `illuminant` (a colorkit name; its 2° white point), for
// a reference that has no curve: Bradford-adapted to D50, where colorkit's sRGB matrix reads it.
std::optional<Rgb> LabSwatchColor(const colorkit::LabColor& lab, std::string_view illuminant);

// Whether a calibration tile's reading (under D65, 10°) looks like that tile: the white one light
// and nearly neutral, green and blue of their hue with some chroma. The dashboard asks the same.
// `tile` is "white", "green" or "blue"; TileLook says what a reading of it should be.
bool LooksLikeTile(std::string_view tile, const colorkit::LabColor& reading);
std::string_view TileLook(std::string_view tile);

// XYZ (Y of the white = 100) and LCh of the reading under its own conditions.
struct ExtraValues {
  double X = 0, Y = 0, Z = 0;
  double L = 0, C = 0, h = 0;
};
std::optional<ExtraValues> ExtraValuesOf(const ScanView& scan);

}  // namespace bridge::cli
