// Lab conversions, LCh, the normalised vector, batches and text forms.
#include "colorkit/lab_color.h"

#include <cmath>
#include <numbers>
#include <utility>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "colorkit/plain_text.h"
#include "colorkit/xyz_color.h"

namespace bridge::colorkit {

namespace {

// The inverse of the Lab companding for one of X and Z.
void nameOrNull(json::Writer& w, const std::string& name) {
  // Empty text stands for an absent name, so it becomes JSON null instead of "".
  if (!name.empty()) {
    w.string(name);
  } else {
    w.null();
  }
}

// Cubes f above the threshold and uses the straight segment below it; the branches meet at f =
// 6/29, so there is no jump. f = 0.5 gives 0.125, while f = 0.2 cubes to 0.008, below Epsilon, and
// gives 7.2 / Kappa, about 0.00797.
double inverseCompand(double f) {
  const double cube = std::pow(f, 3);
  return cube > Epsilon ? cube : (116 * f - 16) / Kappa;
}

}  // namespace

base::Result<XYZColor> LabColor::ToXYZWithObserver(std::string_view illuminant,
                                                   std::string_view observer) const {
  const std::optional<WhitePoint> white = whitePointRef(illuminant, observer);
  if (!white) return base::Error(ErrUnknownWhitePoint);
  const double fy = (L + 16) / 116;
  const double fx = A / 500 + fy;
  const double fz = fy - B / 200;
  const double xr = inverseCompand(fx);
  // L = 8 is the same threshold as Epsilon, since (24 / 116)³ = 216/24389, so Y switches branch
  // where inverseCompand does for X and Z.
  const double yr = L > 8 ? std::pow((L + 16) / 116, 3) : L / Kappa;
  const double zr = inverseCompand(fz);
  // The table's white has Y = 1, so the factor 100 puts it at Y = 100. The result carries the pair
  // passed in, not this value's own names.
  return XYZColor{xr * (100 * white->X), yr * (100 * white->Y), zr * (100 * white->Z),
                  colorkit::Illuminant(illuminant), colorkit::Observer(observer)};
}

base::Result<XYZColor> LabColor::ToXYZ(std::string_view illuminant) const {
  return ToXYZWithObserver(illuminant, TwoDegree);
}

base::Result<LabColor> LabColor::Adapt(std::string_view from, std::string_view to) const {
  const base::Result<XYZColor> xyz = ToXYZ(from);
  if (!xyz.ok()) return xyz.error();
  return xyz->AdaptationWithObserver(to, TwoDegree);
}

LCH LabColor::ToLCH() const {
  const double c = std::sqrt(A * A + B * B);
  // Must come before atan2, which gives 180 degrees for A = -0 and B = 0.
  if (c == 0) return LCH{L, 0, 0};
  double h = std::atan2(B, A) * (180 / std::numbers::pi);
  // atan2 covers -180 to 180; A = 0, B = -10 gives -90, which becomes 270.
  if (h < 0) h += 360;
  if (h >= 360) h = 0;  // a tiny negative angle plus 360 rounds to 360
  return LCH{L, c, h};
}

std::array<double, 3> LabColor::NormalizedVector() const {
  // 0.00390625 is exactly 1/256. Nothing is clamped: A = -128 gives 0 and A = 0 gives 0.5, but A =
  // 130 gives slightly more than 1.
  return {L / 100, (A + 128) * 0.00390625, (B + 128) * 0.00390625};
}

BatchedLab LabColor::WithBatch(std::string batch) const {
  return BatchedLab{*this, std::move(batch), 0};
}

std::string LabColor::String() const { return fmt::format("Lab({:.3f}, {:.3f}, {:.3f})", L, A, B); }

std::string BatchedLab::String() const {
  // Uses shortest digits and includes the names, unlike LabColor::String with its three decimals.
  return fmt::format("BatchLab({}, {})", plainText(LabColor), Batch);
}

void writeJson(json::Writer& w, const LabColor& lab) {
  w.beginObject();
  w.key("d50L");
  w.number(lab.L);
  w.key("d50a");
  w.number(lab.A);
  w.key("d50b");
  w.number(lab.B);
  w.key("illuminant");
  nameOrNull(w, lab.Illuminant);
  w.key("observer");
  nameOrNull(w, lab.Observer);
  w.endObject();
}

void writeJson(json::Writer& w, const LCH& lch) {
  w.beginObject();
  w.key("L");
  w.number(lch.L);
  w.key("C");
  w.number(lch.C);
  w.key("H");
  w.number(lch.H);
  w.endObject();
}

void writeJson(json::Writer& w, const BatchedLab& batched) {
  w.beginObject();
  w.key("device_lab");
  writeJson(w, batched.LabColor);
  w.key("device_batch");
  w.string(batched.Batch);
  w.endObject();
}

}  // namespace bridge::colorkit
