// LabColor (CIELAB), its LCh form and BatchedLab, with the Lab conversions and colour differences.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "colorkit/illuminant.h"

namespace bridge::json {
class Writer;
}  // namespace bridge::json

namespace bridge::colorkit {

struct XYZColor;
struct LCH;
struct BatchedLab;

// A CIELAB colour relative to the white point of Illuminant/Observer. Either name may be absent,
// written as empty text (no name is empty); the JSON form then has null.
// JSON form: "d50L", "d50a", "d50b", "illuminant", "observer" (the keys say d50 whatever the
// illuminant; clients read them that way).
struct LabColor {
  double L = 0;
  double A = 0;
  double B = 0;
  colorkit::Illuminant Illuminant = {};
  colorkit::Observer Observer = {};

  // Lab to XYZ (Y of the white = 100) relative to the given pair; the value's own illuminant and
  // observer are not consulted. Fails only for a pair without a white point.
  base::Result<XYZColor> ToXYZWithObserver(std::string_view illuminant,
                                           std::string_view observer) const;
  // ToXYZWithObserver(illuminant, "2°"): always the 2° white, whatever the value carries.
  base::Result<XYZColor> ToXYZ(std::string_view illuminant) const;
  // Reads the value as relative to `from` (2°) and re-expresses it relative to `to` (2°) by
  // Bradford adaptation.
  base::Result<LabColor> Adapt(std::string_view from, std::string_view to) const;
  // Lightness, chroma and hue in degrees [0, 360); zero chroma has hue 0.
  LCH ToLCH() const;
  // [L/100, (A+128)/256, (B+128)/256].
  std::array<double, 3> NormalizedVector() const;
  BatchedLab WithBatch(std::string batch) const;
  // "Lab(%0.3f, %0.3f, %0.3f)".
  std::string String() const;

  // Colour differences. The receiver is the reference (standard) colour, the argument the sample;
  // CIE94 and CMC are not symmetric. Only L, A, B take part. The constants are the service's own
  // (truncated radian conversions, a mean hue that always adds 360): stored results depend on
  // them, so they are not the textbook values.
  // Compare picks by exact name: "de_2000", "de_94_gfx", "de_94_textiles", "de_cmc_11",
  // "de_cmc_21"; any other name gives CIEDE2000.
  double Compare(std::string_view name, const LabColor& sample) const;
  double DeltaE76(const LabColor& sample) const;
  double DeltaE2000(const LabColor& sample) const;
  // application 1 is graphic arts, 2 textiles; K_L is the application number itself, so other
  // numbers give a formula without chroma weighting (0 divides by zero).
  double DelatE1994(const LabColor& sample, int application) const;
  double DeltaE1994GraphicArts(const LabColor& sample) const;
  double DeltaE1994Textiles(const LabColor& sample) const;
  // CMC l:c. REQUIRES: l and c non-zero.
  double DeltaECMC(const LabColor& sample, int l, int c) const;
  double DeltaECMC11(const LabColor& sample) const;
  double DeltaECMC21(const LabColor& sample) const;
};

// Lightness, chroma, hue angle in degrees. JSON form: "L", "C", "H".
struct LCH {
  double L = 0;
  double C = 0;
  double H = 0;
};

// A Lab value tagged with a production batch. JSON form: "device_lab", "device_batch"; Priority
// is never serialised.
struct BatchedLab {
  colorkit::LabColor LabColor;
  std::string Batch;
  int Priority = 0;

  // "BatchLab({L A B illuminant observer}, batch)".
  std::string String() const;
};

// The JSON forms named above, each as one object.
void writeJson(json::Writer& w, const LabColor& lab);
void writeJson(json::Writer& w, const LCH& lch);
void writeJson(json::Writer& w, const BatchedLab& batched);

// The CIE constants ε = 216/24389 and κ = 24389/27.
inline constexpr double Epsilon = 0.008856451679035631;
inline constexpr double Kappa = 903.2962962962963;

}  // namespace bridge::colorkit
