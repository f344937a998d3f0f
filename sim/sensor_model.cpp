// The simulated lumeno sensor.
#include "sim/sensor_model.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace bridge::sim {

namespace {

// Turns a reflectance curve into channel readings and connects them to a simulated peripheral. The
// SensorModel constructor works out each channel's weights from a Gaussian pass band and the LED
// power, so Read is only a clipped weighted sum. PlaceSample gives the peripheral a sense source,
// either its LiveSensor or a fixed ideal reading. InstallDemoSensor sets up the LiveSensor and
// then places the white tile.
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
    // Each row now sums to kWhiteFullScale, so a reflectance of 1 in every band reads 0.92 however
    // little LED light the channel gets.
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
  // The centres run from 405 nm to 405 + 15 * 19 = 690 nm, inside the sample grid.
  static const SensorModel sensor(405, 19, 11);
  return sensor;
}

double Quantised(double senseValue) {
  // For example, 0.5 gives 32767.5, rounds to 32768 and comes back as about 0.500008.
  return std::round(std::clamp(senseValue, 0.0, 1.0) * 65535.0) / 65535.0;
}

bool PlaceSample(Tethrin& tethrin, std::string_view serial, std::span<const double> reflectance) {
  return tethrin.withPeripheral(serial, [&](Peripheral& p) {
    if (auto sensor = p.sensor()) {
      // A living sensor reads anew at every scan (noise, warm-up); the source runs under the
      // tethrin's lock, which also serialises the sensor.
      std::vector<double> sample(reflectance.begin(), reflectance.end());
      // The source owns a copy of the sample, as the caller's span may be gone by the next scan.
      // It also holds this sensor, so one installed later takes effect only when a sample is
      // placed again.
      p.setSenseSource([sensor, sample = std::move(sample)] { return sensor->Read(sample); });
      return;
    }
    // The ideal sensor's reading is fixed while the sample stays put, so it is taken once here.
    auto values = DemoSensor().Read(reflectance);
    p.setSenseSource([values = std::move(values)] { return values; });
  });
}

bool PlaceSample(Tethrin& tethrin, std::string_view serial, std::string_view sampleName) {
  auto reflectance = FindSample(sampleName);
  return reflectance.has_value() && PlaceSample(tethrin, serial, *reflectance);
}

bool InstallDemoSensor(Tethrin& tethrin, std::string_view serial, const SensorRealism& realism,
                       SimClock now) {
  const bool found = tethrin.withPeripheral(serial, [&](Peripheral& p) {
    auto sensor = std::make_shared<LiveSensor>(p.serial(), realism, std::move(now));
    p.setStoredCalibration(sensor->StoredWhite());
    p.setSensor(std::move(sensor));
  });
  // This must follow setSensor: PlaceSample then finds the live sensor instead of fixing the ideal
  // reading.
  return found && PlaceSample(tethrin, serial, std::span<const double>(TileReflectance(Tile::White)));
}

}  // namespace bridge::sim
