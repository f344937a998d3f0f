/*
 * Turns reported scans into colorkit values and computes means, verdicts and swatch colours from
 * them. LabOf is the way in for a scan: it translates the reported conditions into colorkit's
 * names, and Average and ExtraValuesOf build on it. Swatches pass through D50: SwatchColor
 * integrates the curve to a D65 Lab, LabSwatchColor adapts that, and SrgbOf makes the bytes.
 * Nothing is kept between calls.
 */
#include "cli/measurement.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "colorkit/illuminant.h"
#include "colorkit/spectral_curve.h"
#include "colorkit/xyz_color.h"

namespace bridge::cli {

// A name colorkit cannot parse is passed on unchanged, so the later conversion decides about it.
std::string ColorkitIlluminant(std::string_view reported) {
  auto parsed = colorkit::ParseIlluminant(reported);
  return parsed.ok() ? *parsed : std::string(reported);
}

// Unlike the illuminant, an observer that cannot be parsed becomes 2°.
std::string ColorkitObserver(std::string_view reported) {
  auto parsed = colorkit::ParseObserver(reported);
  return parsed.ok() ? *parsed : std::string(colorkit::TwoDegree);
}

colorkit::LabColor LabOf(const ScanView& scan) {
  return colorkit::LabColor{scan.L, scan.a, scan.b, ColorkitIlluminant(scan.illuminant),
                            ColorkitObserver(scan.observer)};
}

namespace {

// Divides by n - 1, so fewer than two values return 0 before that division. For 1, 2, 3 the mean
// is 2, the squares sum to 2, and the result is sqrt(2 / 2) = 1.
double SampleSd(const std::vector<double>& values) {
  if (values.size() < 2) return 0;
  double mean = 0;
  for (double v : values) mean += v / static_cast<double>(values.size());
  double sum = 0;
  for (double v : values) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / static_cast<double>(values.size() - 1));
}

}  // namespace

Averaged Average(const std::vector<ScanView>& readings) {
  Averaged out;
  // Copying the first reading brings along its serial, name, conditions and curve grid. The fields
  // that are summed below must then start from zero, or the first reading would count twice.
  out.mean = readings.front();
  const auto n = static_cast<double>(readings.size());
  out.mean.L = out.mean.a = out.mean.b = 0;
  std::fill(out.mean.spectrum.values.begin(), out.mean.spectrum.values.end(), 0.0);
  std::vector<double> Ls, as, bs;
  for (const auto& r : readings) {
    out.mean.L += r.L / n;
    out.mean.a += r.a / n;
    out.mean.b += r.b / n;
    for (std::size_t i = 0; i < out.mean.spectrum.values.size() && i < r.spectrum.values.size(); ++i) {
      out.mean.spectrum.values[i] += r.spectrum.values[i] / n;
    }
    Ls.push_back(r.L);
    as.push_back(r.a);
    bs.push_back(r.b);
  }
  // The hex as the service computes it, so an averaged reading's hex means what a single one's does.
  const auto mean_lab = LabOf(out.mean);
  if (auto xyz = mean_lab.ToXYZ(mean_lab.Illuminant); xyz.ok()) out.mean.hex = xyz->ToRGB().ToHex();

  Repeatability& rep = out.repeatability;
  rep.count = static_cast<int>(readings.size());
  // A second pass is needed because the differences are taken to the finished mean, which is known
  // only after the first loop.
  for (const auto& r : readings) {
    const double de = mean_lab.DeltaE2000(LabOf(r));
    rep.mean_de00 += de / n;
    rep.max_de00 = std::max(rep.max_de00, de);
  }
  rep.sd_L = SampleSd(Ls);
  rep.sd_a = SampleSd(as);
  rep.sd_b = SampleSd(bs);
  return out;
}

std::optional<Metric> ParseMetric(std::string_view name) {
  std::string lower(name);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // of non-ASCII text can be.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "de00") return Metric::de00;
  if (lower == "de94") return Metric::de94;
  if (lower == "cmc") return Metric::cmc;
  if (lower == "de76") return Metric::de76;
  return std::nullopt;
}

std::string MetricName(Metric metric) {
  switch (metric) {
    case Metric::de00: return "ΔE00";
    case Metric::de94: return "ΔE94";
    case Metric::cmc: return "ΔE CMC(2:1)";
    case Metric::de76: return "ΔE76";
  }
  return "";
}

std::string MetricKey(Metric metric) {
  switch (metric) {
    case Metric::de00: return "de00";
    case Metric::de94: return "de94";
    case Metric::cmc: return "cmc";
    case Metric::de76: return "de76";
  }
  return "";
}

Verdict Judge(const colorkit::LabColor& reference, const colorkit::LabColor& sample, Metric metric,
              double tolerance) {
  Verdict v;
  v.metric = metric;
  v.tolerance = tolerance;
  // The reference has to stay on the left: CIE94 and CMC weight the difference by the reference's
  // chroma, so swapping the two changes the result.
  switch (metric) {
    case Metric::de00: v.de = reference.DeltaE2000(sample); break;
    case Metric::de94: v.de = reference.DeltaE1994GraphicArts(sample); break;
    case Metric::cmc: v.de = reference.DeltaECMC21(sample); break;
    case Metric::de76: v.de = reference.DeltaE76(sample); break;
  }
  const auto ref = reference.ToLCH();
  const auto smp = sample.ToLCH();
  v.dL = sample.L - reference.L;
  v.dC = smp.C - ref.C;
  // ΔH* is what is left of ΔE*ab after lightness and chroma; its sign follows the hue's turn.
  const double de76 = reference.DeltaE76(sample);
  // With ΔE*ab 5, ΔL* 3 and ΔC* 0 this leaves 25 - 9 = 16, a ΔH* of 4. Rounding can push the rest
  // slightly below zero, and max keeps the square root from giving NaN.
  const double dH2 = std::max(0.0, de76 * de76 - v.dL * v.dL - v.dC * v.dC);
  // Takes the short way round the hue circle: from 350° to 10° the plain difference is -340, the
  // remainder +20, so ΔH* is positive.
  const double turn = std::remainder(smp.H - ref.H, 360.0);
  v.dH = std::copysign(std::sqrt(dH2), turn);
  v.pass = v.de <= tolerance;
  return v;
}

std::optional<Rgb> SwatchColor(const Spectrum& spectrum) {
  if (spectrum.values.empty()) return std::nullopt;
  const colorkit::SpectralCurve curve{static_cast<int>(std::lround(spectrum.start)),
                                      static_cast<int>(std::lround(spectrum.step)), spectrum.values};
  auto lab = curve.ToLab("d65", colorkit::TwoDegree);
  if (!lab.ok()) return std::nullopt;
  // colorkit's sRGB conversion reads XYZ as D50-relative; adapting the D65 value there first gives
  // the sRGB of the sample as D65 shows it.
  return LabSwatchColor(*lab, "d65");
}

namespace {

std::optional<Rgb> SrgbOf(const colorkit::LabColor& d50) {
  auto xyz = d50.ToXYZ("d50");
  if (!xyz.ok()) return std::nullopt;
  const auto rgb = xyz->ToRGB();
  // Colours outside sRGB can leave the 0 to 255 range. Without the clamp the cast would wrap,
  // turning 260 into 4.
  auto channel = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  return Rgb{channel(rgb.R), channel(rgb.G), channel(rgb.B)};
}

}  // namespace

std::optional<Rgb> LabSwatchColor(const colorkit::LabColor& lab, std::string_view illuminant) {
  auto d50 = lab.Adapt(illuminant, "d50");
  if (!d50.ok()) return std::nullopt;
  return SrgbOf(*d50);
}

// Neither hue range crosses 0°, so plain comparisons are enough. A tile name not listed here is
// accepted. TileLook states the same limits in words, so change both together.
bool LooksLikeTile(std::string_view tile, const colorkit::LabColor& reading) {
  const auto lch = reading.ToLCH();
  if (tile == "white") return lch.L >= 80 && lch.C <= 8;
  if (tile == "green") return lch.C >= 15 && lch.H >= 100 && lch.H <= 200;
  if (tile == "blue") return lch.C >= 15 && lch.H >= 220 && lch.H <= 320;
  return true;
}

std::string_view TileLook(std::string_view tile) {
  if (tile == "white") return "L* 80 or more, nearly neutral";
  if (tile == "green") return "a green: hue 100° to 200°, C* 15 or more";
  if (tile == "blue") return "a blue: hue 220° to 320°, C* 15 or more";
  return "";
}

// Passes the Lab's own illuminant and observer back in, so a 10° reading gets its XYZ for 10°.
// Nothing is returned when that conversion fails.
std::optional<ExtraValues> ExtraValuesOf(const ScanView& scan) {
  const auto lab = LabOf(scan);
  auto xyz = lab.ToXYZWithObserver(lab.Illuminant, lab.Observer);
  if (!xyz.ok()) return std::nullopt;
  const auto lch = lab.ToLCH();
  return ExtraValues{xyz->X, xyz->Y, xyz->Z, lch.L, lch.C, lch.H};
}

}  // namespace bridge::cli
