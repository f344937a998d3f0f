// predictSpectrum: the model chain of a device package that turns a peripheral's sense values into
// a reflectance spectrum, with the LED correction step; and the correction factor that brings a
// peripheral's own white-tile prediction onto its manufacturer's white-tile spectrum.
#pragma once

#include <span>
#include <vector>

#include "base/error.h"
#include "packagestore/file_info.h"

namespace bridge::handlers {

// Model-chain flags, combined by addition. A scan passes FlagLedCorrection; calibration passes
// FlagLedCorrection + FlagExitAfterCorrection for its green and blue tiles and
// FlagExitBeforeCorrection for its white tile, as does the correction factor.
inline constexpr int FlagLedCorrection = 4;         // multiply by the factor after a marked model
inline constexpr int FlagExitAfterCorrection = 8;   // stop after the first correction step
inline constexpr int FlagExitBeforeCorrection = 16; // stop right after the first marked model

// Runs the package's models in order over `input`. After each model marked for LED adjustment:
// with FlagExitBeforeCorrection the chain stops; without a factor (`correctionFactor` null) it
// goes on uncorrected; otherwise FlagLedCorrection multiplies value by value and
// FlagExitAfterCorrection stops. Every value is finally rounded to 6 places. With no models the
// result is the rounded input.
// Fails with ErrSpectrumComputation when a model cannot be evaluated or the factor is shorter than
// the spectrum it corrects; nothing is read outside a list.
base::Result<std::vector<double>> predictSpectrum(std::span<const double> input,
                                                  const packagestore::FileInfo& package,
                                                  const std::vector<double>* correctionFactor,
                                                  int flags);

// factor value i = whiteTile value i / predicted value i, for every i of `predicted`. Fails with
// ErrSpectrumComputation when the white tile is shorter than the prediction or a ratio is not
// finite (a prediction of 0 would turn every later scan into infinities).
base::Result<std::vector<double>> correctionFactorFor(std::span<const double> whiteTile,
                                                      std::span<const double> predicted);

// True when every value is finite.
bool allFinite(std::span<const double> values);

}  // namespace bridge::handlers
