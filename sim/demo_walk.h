// The demo lumeno's walk: with no one to move it, the simulated instrument goes from its white,
// green and blue tiles on to the 24 chart patches and round again, so a client without hardware
// can calibrate with its first three readings and then see real colours.
//
// A reading may be a burst of scans (an averaged reading takes several at once), and a person
// holds the instrument still for all of them. The walk moves on as the instrument shows it: a scan
// reads the next sample when the tethrin's LED has been switched off since the previous scan. The
// service switches the LED off after every scan, queued behind the commands already waiting, so
// a client that waits for each reply before its next scan moves one sample per scan, while the
// scans of a burst sent all at once go out back to back with the light on and read one sample.
// No clock is involved: the same commands walk the same way on any machine, however loaded.
#pragma once

#include <string_view>

#include "base/error.h"
#include "sim/sensor_realism.h"
#include "sim/tethrin.h"

namespace bridge::sim {

struct DemoSettings {
  SensorRealism sensor;
};

// Applies "key=value" items (blanks or commas between them): every key ApplyRealismSettings
// knows. Nothing changes on an error.
base::Error ApplyDemoSettings(std::string_view text, DemoSettings& settings);

// Starts the walk on the lumeno `serial` (which InstallDemoSensor has set up), from the white
// tile. False when the tethrin has no such peripheral.
bool StartDemoWalk(Tethrin& tethrin, std::string_view serial);

}  // namespace bridge::sim
