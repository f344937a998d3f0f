// SpectralCurve: a reflectance spectrum, and its integration into XYZ and Lab under an illuminant
// and observer with the built-in CIE tables.
//
// A curve sampled every 5 nm under a non-fluorescent illuminant is integrated properly: the
// illuminant's 10 nm table is brought onto the 5 nm grid by midpoints (as fluorescent curves are)
// and weighted with the 5 nm observer tables. Pairing the 5 nm observer tables with the raw 10 nm
// illuminant entries would weight each sample with the power of a different wavelength.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "colorkit/lab_color.h"

namespace bridge::json {
class Writer;
}  // namespace bridge::json

namespace bridge::colorkit {

inline constexpr const char* ErrInvalidStartingWavelength =
    "Invalid Starting Wavelength. Valid Range [ 340 - 830 ]";
inline constexpr const char* ErrZeroWavelengthStep = "spectral curve has a zero wavelength step";
inline constexpr const char* ErrEmptySpectrum = "spectral curve has no values";
inline constexpr const char* ErrNoSpectralTable = "no spectral table for this illuminant";
inline constexpr const char* ErrCurveOutsideTables =
    "spectral curve reaches past the end of the tables";
inline constexpr const char* ErrNoIlluminantWeight =
    "spectral curve lies where the illuminant and observer have no weight";
inline constexpr const char* ErrInterpolationCount = "interpolation count beyond the curve";

// JSON form: "start", "step", "curve".
struct SpectralCurve {
  int WavelengthStart = 0;          // nm of the first value
  int WavelengthStep = 0;           // nm between values
  std::vector<double> Spectrum;     // reflectance factors, 1.0 for a perfect white

  // Lab relative to the illuminant and observer (carried by the result), integrating the curve
  // against the illuminant's power and the observer's functions and normalising to Y = 100 of a
  // perfect white; the Lab step uses the fixed white points. Illuminants whose name starts with F
  // are integrated on the 5 nm grid with the curve taken as sampled every 10 nm (its step is not
  // consulted) and interpolated by midpoints. Steps other than 5 and 10 index the 10 nm tables
  // position by position. An F curve must also fit the illuminant's 10 nm table from its start
  // position, which counts 5 nm steps there: from 400 nm it takes at most 38 values (44 under
  // the other illuminants). Errors: a start below 340 nm by a whole step or more
  // (ErrInvalidStartingWavelength), a zero step, an empty curve, an illuminant without a table
  // ("E", unknown names), an unknown observer, a curve reaching past the tables, and a curve
  // where the weights sum to 0 (the normalisation would divide by zero).
  base::Result<LabColor> ToLab(std::string_view illuminant, std::string_view observer) const;

  // ToLab for every illuminant of AllIlluminants in order and, within each, every observer of
  // AllObservers: 16 values, "A"/"2°" first and "d50"/"10°" last.
  base::Result<std::vector<LabColor>> GenerateLabs() const;
};

// The JSON form as one object, and its members alone for records that embed a curve (a scan
// reading writes them first among its own).
void writeJson(json::Writer& w, const SpectralCurve& curve);
void writeJsonFields(json::Writer& w, const SpectralCurve& curve);

// Doubles a curve's resolution: even position i takes curve[i/2], odd i the mean of its two
// neighbours. With count = 2n − 1 a 10 nm curve of n values becomes a 5 nm curve over the same
// range. Fails when count reaches beyond that (count > 2n − 1).
base::Result<std::vector<double>> interpolate(std::span<const double> curve, std::size_t count);

}  // namespace bridge::colorkit
