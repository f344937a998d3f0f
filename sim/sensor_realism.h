// What makes the simulated lumeno's sensor read like a real one: noise on every channel, a slow
// warm-up drift of its LED, and an LED that has aged since the device was fitted, so the white
// readings it stores differ from the fresh ones and the service's correction factor has work to do.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace bridge::sim {

struct SensorRealism {
  // Standard deviation of a channel's reading at full scale; a reading v gets noise · sqrt(v)
  // (photon shot noise dominates a photodiode at these levels).
  double noise = 0.0008;
  // Seeds each device's noise (combined with its serial, so two devices never share a stream).
  std::uint64_t seed = 1;
  // The LED's output is short by this fraction when the device is switched on and recovers as it
  // warms (more in the blue die's channels than in the phosphor's).
  double drift = 0.006;
  // Time constant of that recovery: after about three of them the drift is gone.
  std::chrono::milliseconds driftTime{std::chrono::seconds(60)};
  // How much of its output the LED has lost since the device was fitted, about; each device's
  // share follows from its serial, and the blue die loses more than the phosphor.
  double ageing = 0.03;

  // Everything off: the ideal sensor, for tests that need exact numbers.
  static SensorRealism Off() { return {0, 1, 0, std::chrono::seconds(60), 0}; }
};

// Applies one "key=value" (blanks or commas between several): noise=0.0008, seed=7, drift=0.006,
// drift-time=60 (seconds), ageing=0.03, or "off" for SensorRealism::Off(). Unknown keys and values
// that are not numbers in range are errors naming what was wrong.
base::Error ApplyRealismSettings(std::string_view text, SensorRealism& realism);

// Steady time, replaceable in tests.
using SimClock = std::function<std::chrono::steady_clock::time_point()>;

// One device's sensor as it lives: its own noise stream and warm-up since it was switched on.
// Not thread-safe: the Tethrin's lock serialises it (it is read inside scans and sense sources).
class LiveSensor {
 public:
  LiveSensor(std::string_view serial, SensorRealism realism, SimClock now = {});

  // What a scan of `reflectance` reports now: the demo sensor's reading through the aged, warming
  // LED, with noise, clipped to the converter's range.
  std::vector<double> Read(std::span<const double> reflectance);
  // The white tile through the aged LED, warmed up and without noise: what the device stored when
  // it was last calibrated.
  std::vector<double> StoredWhite() const;

  const SensorRealism& realism() const { return realism_; }
  // Takes new settings; a new seed restarts the noise stream, the warm-up keeps its time.
  void setRealism(const SensorRealism& realism);

  // Per-channel factors of the LED's output, for tests and the README's figures.
  std::vector<double> AgeingFactors() const;
  std::vector<double> DriftFactors() const;

 private:
  double gaussian();

  std::string serial_;
  SensorRealism realism_;
  SimClock now_;
  std::chrono::steady_clock::time_point switched_on_;
  std::mt19937_64 random_;
};

}  // namespace bridge::sim
