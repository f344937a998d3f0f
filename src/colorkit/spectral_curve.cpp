// Spectral integration of a reflectance curve into XYZ and Lab.
#include "colorkit/spectral_curve.h"

#include <cstdint>

#include "base/json_writer.h"
#include "colorkit/matrix/matrix.h"
#include "colorkit/spectral_tables.h"
#include "colorkit/xyz_color.h"

namespace bridge::colorkit {

namespace {

// What one integration weighs: the samples R, the illuminant's power S at the same table
// positions, and the observer table positions and grid.
struct Weighting {
  std::vector<double> samples;
  std::span<const double> power;
  std::int64_t startIndex = 0;
  std::int64_t tableStep = 10;
};

base::Result<std::span<const double>> positions(std::span<const double> table,
                                                std::int64_t startIndex, std::size_t count) {
  if (table.empty()) return base::Error(ErrNoSpectralTable);
  if (static_cast<std::uint64_t>(startIndex) > table.size() ||
      count > table.size() - static_cast<std::size_t>(startIndex)) {
    return base::Error(ErrCurveOutsideTables);
  }
  return table.subspan(static_cast<std::size_t>(startIndex), count);
}

base::Result<Weighting> weighting(const SpectralCurve& curve, std::string_view illuminant) {
  const bool fluorescent = !illuminant.empty() && illuminant.front() == 'F';
  const std::int64_t step = fluorescent ? 5 : curve.WavelengthStep;
  if (step == 0) return base::Error(ErrZeroWavelengthStep);
  // Integer division truncates toward zero: 335 nm at 10 nm still counts as position 0.
  const std::int64_t startIndex =
      (static_cast<std::int64_t>(curve.WavelengthStart) - MinWavelength) / step;
  if (startIndex < 0) return base::Error(ErrInvalidStartingWavelength);
  if (curve.Spectrum.empty()) return base::Error(ErrEmptySpectrum);

  Weighting w;
  w.startIndex = startIndex;
  w.tableStep = step;
  std::span<const double> table;
  if (fluorescent) {
    // The 10 nm table bounds F curves as it bounds the others: n positions from the start
    // position, which here counts 5 nm steps, so a 400 nm curve takes at most 38 values although
    // the 5 nm table alone would hold 44.
    auto bound = positions(illuminantTable10nm(illuminant), startIndex, curve.Spectrum.size());
    if (!bound.ok()) return bound.error();
    auto samples = interpolate(curve.Spectrum, 2 * curve.Spectrum.size() - 1);
    w.samples = std::move(samples).value();  // 2n − 1 never reaches beyond the curve
    table = illuminantTable5nm(illuminant);
  } else {
    w.samples = curve.Spectrum;
    table = step == 5 ? illuminantMidpoints5nm(illuminant) : illuminantTable10nm(illuminant);
  }
  auto power = positions(table, startIndex, w.samples.size());
  if (!power.ok()) return power.error();
  w.power = *power;
  return w;
}

}  // namespace

base::Result<std::vector<double>> interpolate(std::span<const double> curve, std::size_t count) {
  if (count > 0 && (curve.empty() || count > 2 * curve.size() - 1)) {
    return base::Error(ErrInterpolationCount);
  }
  std::vector<double> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = i % 2 == 0 ? curve[i / 2] : (curve[(i - 1) / 2] + curve[(i + 1) / 2]) * 0.5;
  }
  return out;
}

base::Result<LabColor> SpectralCurve::ToLab(std::string_view illuminant,
                                            std::string_view observer) const {
  auto w = weighting(*this, illuminant);
  if (!w.ok()) return w.error();
  const auto stop = w->startIndex + static_cast<std::int64_t>(w->samples.size());
  auto xBar = XBar(observer, w->startIndex, stop, w->tableStep);
  auto yBar = YBar(observer, w->startIndex, stop, w->tableStep);
  auto zBar = ZBar(observer, w->startIndex, stop, w->tableStep);
  if (!xBar.ok()) return xBar.error();
  if (!yBar.ok()) return yBar.error();
  if (!zBar.ok()) return zBar.error();

  // Every list has the samples' length here, so the products cannot mismatch.
  const matrix::Vector n = matrix::VectorMultiplication(*yBar, w->power).value();
  const matrix::Vector rs = matrix::VectorMultiplication(w->samples, w->power).value();
  const matrix::Vector xv = matrix::VectorMultiplication(rs, *xBar).value();
  const matrix::Vector yv = matrix::VectorMultiplication(rs, *yBar).value();
  const matrix::Vector zv = matrix::VectorMultiplication(rs, *zBar).value();
  const double k = matrix::Sum(n);
  if (k == 0) return base::Error(ErrNoIlluminantWeight);
  const XYZColor xyz{matrix::Sum(xv) / k * 100, matrix::Sum(yv) / k * 100,
                     matrix::Sum(zv) / k * 100, colorkit::Illuminant(illuminant),
                     colorkit::Observer(observer)};
  return xyz.ToLab();
}

base::Result<std::vector<LabColor>> SpectralCurve::GenerateLabs() const {
  std::vector<LabColor> labs;
  for (std::string_view illuminant : AllIlluminants) {
    for (std::string_view observer : AllObservers) {
      auto lab = ToLab(illuminant, observer);
      if (!lab.ok()) return lab.error();
      labs.push_back(std::move(lab).value());
    }
  }
  return labs;
}

void writeJsonFields(json::Writer& w, const SpectralCurve& curve) {
  w.key("start");
  w.integer(curve.WavelengthStart);
  w.key("step");
  w.integer(curve.WavelengthStep);
  w.key("curve");
  w.beginArray();
  for (double v : curve.Spectrum) w.number(v);
  w.endArray();
}

void writeJson(json::Writer& w, const SpectralCurve& curve) {
  w.beginObject();
  writeJsonFields(w, curve);
  w.endObject();
}

}  // namespace bridge::colorkit
