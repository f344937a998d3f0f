// The demo lumeno's walk over its tiles and the chart.
#include "sim/demo_walk.h"

#include <memory>
#include <string>
#include <vector>

#include "sim/samples.h"
#include "sim/sensor_model.h"

namespace bridge::sim {

base::Error ApplyDemoSettings(std::string_view text, DemoSettings& settings) {
  // The walk has no settings of its own any more: every item is the sensor's.
  return ApplyRealismSettings(text, settings.sensor);
}

bool StartDemoWalk(Tethrin& tethrin, std::string_view serial) {
  std::vector<std::vector<double>> samples;
  for (const std::string& name : SampleNames()) {
    if (auto reflectance = FindSample(name)) samples.push_back(std::move(*reflectance));
  }
  if (samples.empty()) return false;
  struct Walk {
    std::vector<std::vector<double>> samples;
    std::size_t next = 0;
    bool scanned = false;   // the first scan reads where it starts, the white tile
    bool ledOff = false;    // the LED went off since the previous scan
  };
  auto walk = std::make_shared<Walk>();
  walk->samples = std::move(samples);
  return tethrin.withPeripheral(serial, [&](Peripheral& p) {
    // Without a living sensor (none installed) the walk reads through the ideal one.
    auto sensor = p.sensor() ? p.sensor() : std::make_shared<LiveSensor>(p.serial(), SensorRealism::Off());
    // Both run under the adapter's lock, so the walk's state needs none of its own.
    p.setSenseSource([sensor, walk] {
      if (walk->scanned && walk->ledOff) walk->next = (walk->next + 1) % walk->samples.size();
      walk->scanned = true;
      walk->ledOff = false;
      return sensor->Read(walk->samples[walk->next]);
    });
    p.setLedOffListener([walk] { walk->ledOff = true; });
  });
}

}  // namespace bridge::sim
