// SETCALIBRATION: checks a lumeno's white, green and blue tile scans against its manufacturer's
// tile spectra and, when all three pass, stores the white-tile readings on the peripheral and a new
// LED correction factor for later scans.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "handlers/calibration_request.h"
#include "handlers/command.h"
#include "utils/response.h"
#include "handlers/scan_context.h"

namespace bridge::handlers {

// One tile's comparison with its reference: what the user sees of the calibration.
struct TileCheck {
  const char* tile;
  double distance;
  double limit;
};

// The payload of a failed check: the request as the service understood it, and the tiles
// compared so far ("tile_checks", left out while there are none).
struct CalibrationRejected {
  CalibrationRequest request;
  std::vector<TileCheck> checks;
};
// The payload of a calibration that passed: "calibration_result", "serial", "tile_checks".
struct CalibrationPassed {
  std::string serial;
  std::vector<TileCheck> checks;
};
void writeJson(json::Writer& w, const CalibrationRejected& rejected);
void writeJson(json::Writer& w, const CalibrationPassed& passed);

// The largest CIEDE2000 distances that still pass; a distance equal to one passes.
inline constexpr double WhiteTileTolerance = 6.0;
inline constexpr double VerificationTileTolerance = 1.0;

// The range of white-tile values the stored calibration form can hold.
inline constexpr double MinStoredCalibrationValue = 0.2;
inline constexpr double MaxStoredCalibrationValue = 1.2;

// The handler of "SETCALIBRATION": writes exactly one reply. Nothing changes on the peripheral or
// in its record unless every check passes and the write to the peripheral succeeds.
asio::awaitable<void> SetCalibrationScans(const Command& command, utils::SocketResponse& response,
                         ScanContext& context);

// The stored calibration form: per value the 16-bit number round((value - 0.2) * 65535), halves
// away from zero, most significant byte first. REQUIRES: every value within [0.2, 1.2].
std::vector<std::uint8_t> EncodeCalibrationSenseValues(std::span<const double> values);

// Whether every value can be stored (lies within [0.2, 1.2]).
bool StorableCalibration(std::span<const double> values);

}  // namespace bridge::handlers
