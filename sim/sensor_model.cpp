// The simulated lumeno sensor.
#include "sim/sensor_model.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace bridge::sim {

namespace {

double gaussian(double nm, double centre, double width) {
  const double x = (nm - centre) / width;
  return std::exp(-0.5 * x * x);
}

double bandNm(std::size_t k) { return kSampleStartNm + kSampleStepNm * static_cast<double>(k); }

}  // namespace

double LedPower(double nm) {
  return 0.08 + 1.0 * gaussian(nm, 450, 11) + 0.75 * gaussian(nm, 560, 50) +
         0.25 * gaussian(nm, 630, 35);
}

SensorModel::SensorModel(double firstCentreNm, double spacingNm, double widthNm)
    : response_(kLumenoChannels, std::vector<double>(kSampleBands)) {
  for (std::size_t i = 0; i < kLumenoChannels; ++i) {
    const double centre = firstCentreNm + spacingNm * static_cast<double>(i);
    double white = 0;
    for (std::size_t k = 0; k < kSampleBands; ++k) {
      response_[i][k] = gaussian(bandNm(k), centre, widthNm) * LedPower(bandNm(k));
      white += response_[i][k];
    }
    for (double& w : response_[i]) w *= kWhiteFullScale / white;
  }
}

std::vector<double> SensorModel::Read(std::span<const double> reflectance) const {
  std::vector<double> out(kLumenoChannels);
  const std::size_t bands = std::min(reflectance.size(), kSampleBands);
  for (std::size_t i = 0; i < kLumenoChannels; ++i) {
    double sum = 0;
    for (std::size_t k = 0; k < bands; ++k) sum += response_[i][k] * reflectance[k];
    out[i] = std::clamp(sum, 0.0, 1.0);
  }
  return out;
}

const SensorModel& DemoSensor() {
  static const SensorModel sensor(405, 19, 11);
  return sensor;
}

double Quantised(double senseValue) {
  return std::round(std::clamp(senseValue, 0.0, 1.0) * 65535.0) / 65535.0;
}

bool PlaceSample(Tethrin& tethrin, std::string_view serial, std::span<const double> reflectance) {
  // The reading is fixed while the sample stays put, so it is taken once here rather than under
  // the tethrin's lock at every scan.
  auto values = DemoSensor().Read(reflectance);
  return tethrin.setSenseSource(serial, [values = std::move(values)] { return values; });
}

bool PlaceSample(Tethrin& tethrin, std::string_view serial, std::string_view sampleName) {
  auto reflectance = FindSample(sampleName);
  return reflectance.has_value() && PlaceSample(tethrin, serial, *reflectance);
}

bool InstallDemoSensor(Tethrin& tethrin, std::string_view serial) {
  const auto white = DemoSensor().Read(TileReflectance(Tile::White));
  const bool found = tethrin.withPeripheral(
      serial, [&](Peripheral& p) { p.setStoredCalibration(white); });
  return found && PlaceSample(tethrin, serial, std::span<const double>(TileReflectance(Tile::White)));
}

}  // namespace bridge::sim
