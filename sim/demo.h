// The demo peripherals: one of each type with fixed serials, used by tethrin-sim and by the
// service's simulated mode so client developers always find the same devices.
#pragma once

#include <string_view>

#include "sim/sensor_realism.h"
#include "sim/tethrin.h"

namespace bridge::sim {

inline constexpr std::string_view kDemoChromellSerial = "C4A000000001";
inline constexpr std::string_view kDemoLumenoSerial = "1E0000000002";
inline constexpr std::string_view kDemoCalorinSerial = "CA1000000003";

// The lumeno gets the demo sensor with `realism` (noise, warm-up, ageing; realistic by default).
void AddDemoPeripherals(Tethrin& tethrin, const SensorRealism& realism = {});

}  // namespace bridge::sim
