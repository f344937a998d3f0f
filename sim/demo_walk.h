// The demo lumeno's walk: with no one to move it, the simulated instrument goes from its white,
// green and blue tiles on to the 24 chart patches and round again, so a client without hardware
// can calibrate with its first three readings and then see real colours.
//
// A reading may be a burst of scans (an averaged reading takes several in quick succession), and
// a person holds the instrument still for all of them. So the walk does not move on at every scan:
// it moves on when the lumeno has rested for at least `gap` since its previous scan, as it would
// while someone lifts it onto the next sample. Scans closer together than that read the same
// sample. A gap of zero moves on at every scan (scripted walks that read one scan per sample).
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"
#include "sim/sensor_realism.h"
#include "sim/tethrin.h"

namespace bridge::sim {

struct DemoSettings {
  SensorRealism sensor;
  std::chrono::milliseconds walkGap{1000};
};

// Applies "key=value" items (blanks or commas between them): walk-gap=SECONDS and every key
// ApplyRealismSettings knows. Nothing changes on an error.
base::Error ApplyDemoSettings(std::string_view text, DemoSettings& settings);

// Starts the walk on the lumeno `serial` (which InstallDemoSensor has set up), from the white
// tile. False when the tethrin has no such peripheral.
bool StartDemoWalk(Tethrin& tethrin, std::string_view serial, std::chrono::milliseconds gap,
                   SimClock now = {});

}  // namespace bridge::sim
