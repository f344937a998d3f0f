// The simulated sensor's noise, warm-up drift and LED ageing.
#include "sim/sensor_realism.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "sim/samples.h"
#include "sim/sensor_model.h"

namespace bridge::sim {

namespace {

// FNV-1a: a stable number from a serial on every platform (std::hash is not).
std::uint64_t serialHash(std::string_view serial) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : serial) {
    // The cast keeps the hash the same whether char is signed or unsigned.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// 0 for the first (violet) channel, 1 for the last (red) one.
double channelPosition(std::size_t i) {
  return static_cast<double>(i) / static_cast<double>(kLumenoChannels - 1);
}

// Takes the text only if all of it is one finite number: "0.5x" stops short of the end, and "inf"
// parses but is refused.
std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Applies one item, either "off" or "key=value". Each branch tests the range together with the
// key, so "noise=0.2" ends in the same error as an unknown key, and so does an item without '='.
base::Error applyOne(std::string_view item, SensorRealism& realism) {
  if (item == "off") {
    // This replaces every setting made so far, so "off noise=0.01" leaves noise on while
    // "noise=0.01 off" does not.
    realism = SensorRealism::Off();
    return {};
  }
  const auto eq = item.find('=');
  const std::string_view key = item.substr(0, eq);
  const auto value = eq == std::string_view::npos ? std::nullopt : number(item.substr(eq + 1));
  const auto bad = [&] { return base::Error("bad sensor setting \"" + std::string(item) + "\""); };
  if (!value || *value < 0) return bad();
  if (key == "noise" && *value <= 0.1) {
    realism.noise = *value;
  } else if (key == "seed" && *value == std::floor(*value) && *value < 1e18) {
    // The value is whole and below 1e18, so it fits 64 bits. It came through a double, so seeds
    // above 2^53 may be rounded.
    realism.seed = static_cast<std::uint64_t>(*value);
  } else if (key == "drift" && *value <= 0.5) {
    realism.drift = *value;
  } else if (key == "drift-time" && *value > 0 && *value <= 86400) {
    // Seconds become whole milliseconds: 1.5 gives 1500. Less than half a millisecond gives 0,
    // which DriftFactors treats as fully warmed up.
    realism.driftTime = std::chrono::milliseconds(std::llround(*value * 1000));
  } else if (key == "ageing" && *value <= 0.5) {
    realism.ageing = *value;
  } else {
    return bad();
  }
  return {};
}

}  // namespace

base::Error ApplyRealismSettings(std::string_view text, SensorRealism& realism) {
  // The items change a copy, so one bad item leaves the caller's settings as they were.
  SensorRealism changed = realism;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find_first_of(" ,\t", start);
    const auto item = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    // Neighbouring separators, as in ", ", give empty items, which are skipped.
    if (!item.empty()) {
      if (auto err = applyOne(item, changed)) return err;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  realism = changed;
  return {};
}

// Warm-up starts at construction. switched_on_ calls now_, so now_ must stay declared before it in
// the class. Mixing the serial's hash into the seed gives devices with the same seed different
// noise.
LiveSensor::LiveSensor(std::string_view serial, SensorRealism realism, SimClock now)
    : serial_(serial),
      realism_(realism),
      now_(now ? std::move(now) : SimClock([] { return std::chrono::steady_clock::now(); })),
      switched_on_(now_()),
      random_(realism.seed ^ serialHash(serial)) {}

void LiveSensor::setRealism(const SensorRealism& realism) {
  // Only a new seed restarts the noise sequence; other changes let it run on, and the warm-up
  // clock is never reset here.
  if (realism.seed != realism_.seed) random_.seed(realism.seed ^ serialHash(serial_));
  realism_ = realism;
}

std::vector<double> LiveSensor::AgeingFactors() const {
  // The device's share of the nominal ageing lies between a half and one and a half.
  const double share = 0.5 + static_cast<double>(serialHash(serial_) % 1001) / 1000.0;
  std::vector<double> out(kLumenoChannels);
  for (std::size_t i = 0; i < kLumenoChannels; ++i) {
    // The violet end ages most: with ageing 0.1 and a share of 1, the first channel keeps 0.86 and
    // the last 0.94.
    out[i] = 1.0 - realism_.ageing * share * (1.4 - 0.8 * channelPosition(i));
  }
  return out;
}

std::vector<double> LiveSensor::DriftFactors() const {
  const auto elapsed = std::chrono::duration<double>(now_() - switched_on_).count();
  const auto tau = std::chrono::duration<double>(realism_.driftTime).count();
  // The drift fades exponentially: after one drift time about 37% of it remains. The test also
  // avoids dividing by a zero drift time.
  const double remaining = tau > 0 ? std::exp(-elapsed / tau) : 0.0;
  std::vector<double> out(kLumenoChannels);
  for (std::size_t i = 0; i < kLumenoChannels; ++i) {
    // With drift 0.1 at switch-on, the first channel reads 0.87 of its warm value and the last
    // 0.93.
    out[i] = 1.0 - realism_.drift * remaining * (1.3 - 0.6 * channelPosition(i));
  }
  return out;
}

double LiveSensor::gaussian() {
  // Box-Muller on the engine's own bits: std::normal_distribution differs between standard
  // libraries, and a seed must give the same readings everywhere.
  constexpr double scale = 1.0 / 9007199254740992.0;  // 2^-53
  // Adding 1 keeps u1 above zero, where the logarithm would be infinite. The two draws are
  // separate statements so that their order is fixed.
  const double u1 = (static_cast<double>(random_() >> 11) + 1.0) * scale;
  const double u2 = static_cast<double>(random_() >> 11) * scale;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

std::vector<double> LiveSensor::Read(std::span<const double> reflectance) {
  auto values = DemoSensor().Read(reflectance);
  const auto ageing = AgeingFactors();
  const auto drift = DriftFactors();
  for (std::size_t i = 0; i < values.size(); ++i) {
    double v = values[i] * ageing[i] * drift[i];
    // Noise grows with the square root of the signal: a setting of 0.01 at a value of 0.25 gives a
    // standard deviation of 0.005. At zero noise the engine is not advanced.
    if (realism_.noise > 0) v += realism_.noise * std::sqrt(std::max(v, 0.0)) * gaussian();
    values[i] = std::clamp(v, 0.0, 1.0);
  }
  return values;
}

// Applies ageing but neither drift nor noise, so these are the readings of the warmed-up sensor,
// and scans during warm-up fall below them on average.
std::vector<double> LiveSensor::StoredWhite() const {
  auto values = DemoSensor().Read(TileReflectance(Tile::White));
  const auto ageing = AgeingFactors();
  for (std::size_t i = 0; i < values.size(); ++i) values[i] *= ageing[i];
  return values;
}

}  // namespace bridge::sim
