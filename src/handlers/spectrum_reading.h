// SpectrumReading: the payload of a SCAN reply (the predicted curve, the package's identity, the
// Lab value with its own JSON form LabJSON, the hex colour and the raw sense values), and the
// decimal rounding applied to every number a client sees in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "colorkit/illuminant.h"
#include "colorkit/lab_color.h"
#include "colorkit/rgb_color.h"
#include "colorkit/spectral_curve.h"
#include "base/json_writer.h"

namespace bridge::handlers {

// value rounded to `decimals` places: scaled, rounded to the nearest integer with halves away from
// zero, scaled back. The sign survives, so -0.000004 at 5 places is -0.
double roundDecimals(double value, int decimals);

// The Lab value of a reading. JSON form: "L", "a", "b" (each rounded to 5 places), "illuminant"
// (null when absent), "observer" ("TEN_DEGREE" for 10°, "TWO_DEGREE" otherwise).
struct LabJSON {
  double L = 0;
  double A = 0;
  double B = 0;
  std::optional<colorkit::Illuminant> Illuminant;
  std::optional<colorkit::Observer> Observer;

  static LabJSON From(const colorkit::LabColor& lab);
};

void writeJson(json::Writer& w, const LabJSON& lab);

// JSON form: "start", "step", "curve" (the embedded curve first), "batch", "model", "serial",
// "scan_count" (left out when 0), "lab", "hex", "sense_values" (left out when empty).
struct SpectrumReading {
  colorkit::SpectralCurve Curve;
  std::string Batch;
  std::string Model;
  std::string Serial;
  std::int64_t ScanCount = 0;
  LabJSON LabColor;
  colorkit::HexColor HexCode;
  std::vector<double> SenseValues;

  base::Result<colorkit::LabColor> ToLab(std::string_view illuminant,
                                         std::string_view observer) const {
    return Curve.ToLab(illuminant, observer);
  }
  base::Result<std::vector<colorkit::LabColor>> GenerateLabs() const { return Curve.GenerateLabs(); }
};

void writeJson(json::Writer& w, const SpectrumReading& reading);

}  // namespace bridge::handlers
