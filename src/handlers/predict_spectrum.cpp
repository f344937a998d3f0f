// The package model chain and the LED correction factor.
#include "handlers/predict_spectrum.h"

#include <cmath>

#include "handlers/spectrum_reading.h"
#include "utils/errors.h"

namespace bridge::handlers {

namespace {

// Each flag is a bit of its own, so adding different flags combines them: 4 + 8 = 12 contains 4
// and 8 but not 16. Adding the same flag twice would produce a different one.
bool has(int flags, int flag) { return (flags & flag) != 0; }

}  // namespace

// Each model's output is the next one's input, starting from a copy of `input`. A null factor is
// accepted as long as no correction is reached: with no marked model, without FlagLedCorrection,
// or with FlagExitBeforeCorrection.
base::Result<std::vector<double>> predictSpectrum(std::span<const double> input,
                                                  const packagestore::FileInfo& package,
                                                  const std::vector<double>* correctionFactor,
                                                  int flags) {
  std::vector<double> spectrum(input.begin(), input.end());
  for (const packagestore::AnnDescription& model : package.AnnDescriptions) {
    auto predicted = model.Data.Predict(spectrum);
    if (!predicted.ok()) return utils::ErrSpectrumComputation;
    spectrum = std::move(predicted).value();
    if (!model.ApplyLedAdjustementAfterPredict) continue;
    // Must precede the correction, because the white-tile prediction is made with no factor at
    // hand; models after the marked one are not run.
    if (has(flags, FlagExitBeforeCorrection)) break;
    if (has(flags, FlagLedCorrection)) {
      // A spectrum that needs the LED correction is meaningless without it: never report one.
      if (correctionFactor == nullptr) return utils::ErrSpectrumComputation;
      // A longer factor is accepted and its surplus values ignored; a shorter one would be read
      // past its end.
      if (correctionFactor->size() < spectrum.size()) return utils::ErrSpectrumComputation;
      for (std::size_t i = 0; i < spectrum.size(); ++i) spectrum[i] *= (*correctionFactor)[i];
    }
    if (has(flags, FlagExitAfterCorrection)) break;
  }
  // Rounds once, after the chain, so the models and the correction work on full precision.
  for (double& v : spectrum) v = roundDecimals(v, 6);
  return spectrum;
}

// For example, a white tile of 0.9 against a prediction of 0.6 gives 1.5, and a later scan value
// of 0.4 becomes 0.6. Surplus white-tile values are ignored, and an empty prediction succeeds with
// an empty factor.
base::Result<std::vector<double>> correctionFactorFor(std::span<const double> whiteTile,
                                                      std::span<const double> predicted) {
  if (whiteTile.size() < predicted.size()) return utils::ErrSpectrumComputation;
  std::vector<double> factor(predicted.size());
  for (std::size_t i = 0; i < predicted.size(); ++i) factor[i] = whiteTile[i] / predicted[i];
  // Catches division by zero after the fact: 0.9 / 0 gives infinity and 0 / 0 gives NaN, and both
  // are refused here.
  if (!allFinite(factor)) return utils::ErrSpectrumComputation;
  return factor;
}

// True for an empty list, so callers that need values must check the size themselves.
bool allFinite(std::span<const double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace bridge::handlers
