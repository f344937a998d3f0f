// The demo lumeno's walk over its tiles and the chart.
#include "sim/demo_walk.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/samples.h"
#include "sim/sensor_model.h"

namespace bridge::sim {

namespace {

std::optional<double> seconds(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !(value >= 0 && value <= 3600)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

base::Error ApplyDemoSettings(std::string_view text, DemoSettings& settings) {
  DemoSettings changed = settings;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find_first_of(" ,\t", start);
    const auto item = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (item.starts_with("walk-gap=")) {
      const auto value = seconds(item.substr(9));
      if (!value) return base::Error("bad demo setting \"" + std::string(item) + "\"");
      changed.walkGap = std::chrono::milliseconds(std::llround(*value * 1000));
    } else if (!item.empty()) {
      if (auto err = ApplyRealismSettings(item, changed.sensor)) return err;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  settings = changed;
  return {};
}

bool StartDemoWalk(Tethrin& tethrin, std::string_view serial, std::chrono::milliseconds gap,
                   SimClock now) {
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  std::vector<std::vector<double>> samples;
  for (const std::string& name : SampleNames()) {
    if (auto reflectance = FindSample(name)) samples.push_back(std::move(*reflectance));
  }
  return tethrin.withPeripheral(serial, [&](Peripheral& p) {
    // Without a living sensor (none installed) the walk reads through the ideal one.
    auto sensor = p.sensor() ? p.sensor() : std::make_shared<LiveSensor>(p.serial(), SensorRealism::Off());
    using TimePoint = std::chrono::steady_clock::time_point;
    p.setSenseSource([sensor, samples = std::move(samples), gap, now = std::move(now),
                      next = std::size_t{0}, last = std::optional<TimePoint>{}]() mutable {
      if (samples.empty()) return std::vector<double>{};
      const TimePoint t = now();
      // Moved on while it rested; the first scan reads where it starts, the white tile.
      if (last && t - *last >= gap) next = (next + 1) % samples.size();
      last = t;
      return sensor->Read(samples[next]);
    });
  });
}

}  // namespace bridge::sim
