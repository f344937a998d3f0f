// The simulated lumeno's spectral sensor: sixteen filtered photodiode channels under the device's
// white LED, so a scan's sense values follow from the reflectance of the sample under it; and the
// calls that put a sample under a simulated peripheral.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "sim/samples.h"
#include "sim/sensor_realism.h"
#include "sim/tethrin.h"

namespace bridge::sim {

inline constexpr std::size_t kLumenoChannels = 16;

// A linear sensor: channel i reads Σ_k Response()[i][k] · reflectance[k] over the sample grid
// (400 to 700 nm, 10 nm), clipped to [0, 1] as the 16-bit converter saturates. Each channel's
// gain puts a perfect white diffuser at kWhiteFullScale, leaving head-room above the white tile.
class SensorModel {
 public:
  static constexpr double kWhiteFullScale = 0.92;

  // Channels centred every `spacingNm` from `firstCentreNm`, Gaussian pass bands of `widthNm`
  // standard deviation.
  SensorModel(double firstCentreNm, double spacingNm, double widthNm);

  // The sense values for a reflectance on the sample grid. Bands beyond the given values count
  // as black; values beyond the grid are ignored.
  std::vector<double> Read(std::span<const double> reflectance) const;

  // kLumenoChannels rows of kSampleBands weights: pass band × LED power × gain.
  const std::vector<std::vector<double>>& Response() const { return response_; }

 private:
  std::vector<std::vector<double>> response_;
};

// The sensor of every simulated lumeno (built once, read-only).
const SensorModel& DemoSensor();

// Relative power of the lumeno's white LED (a blue die and a broad phosphor) at `nm`.
double LedPower(double nm);

// A value as the peripheral sends it: rounded to the 16-bit converter's steps.
double Quantised(double senseValue);

// Puts a sample under the lumeno `serial`: its following scans report what its live sensor reads
// of `reflectance` (DemoSensor() itself when none is installed). False when the tethrin has no such
// peripheral.
bool PlaceSample(Tethrin& tethrin, std::string_view serial, std::span<const double> reflectance);
// The same for a sample named as FindSample knows it; false also for an unknown name.
bool PlaceSample(Tethrin& tethrin, std::string_view serial, std::string_view sampleName);

// Makes `serial` a lumeno with the demo sensor as it lives with `realism` (noise, warm-up drift,
// LED ageing): its stored calibration holds its white tile's readings through its aged LED and it
// rests on that tile until PlaceSample moves it. `now` replaces the steady clock in tests.
bool InstallDemoSensor(Tethrin& tethrin, std::string_view serial, const SensorRealism& realism = {},
                       SimClock now = {});

}  // namespace bridge::sim
