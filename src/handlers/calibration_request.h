// CalibrationRequest: the parameters of SETCALIBRATION, the sense values of the white, green and
// blue tile scans with the illuminant and observer of the comparison.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "colorkit/illuminant.h"
#include "handlers/command.h"
#include "handlers/scan_context.h"

namespace bridge::json {
class Writer;
}

namespace bridge::handlers {

struct SampleScans {
  std::vector<double> White;  // "white_sense_values"
  std::vector<double> Green;  // "green_sense_values"
  std::vector<double> Blue;   // "blue_sense_values"
};

struct CalibrationRequest {
  std::string Serial;  // upper-cased
  handlers::SampleScans SampleScans;
  colorkit::Illuminant TargetIlluminant;  // "d65" when missing or unknown
  colorkit::Observer TargetObserver;      // "10°" when missing or unknown
  // The connected lumeno the checks found (not a parameter, not echoed): the write goes to it.
  PeripheralSnapshot Peripheral;
};

// Decodes and checks the request, in this order: "ek-malformed-request" when the parameters do not
// decode (absent included), "ek-no-device-package" when no package for the serial was loaded at
// start-up, "ek-bluetooth-device-not-connected", "ek-not-implemented" for a peripheral that is not
// a lumeno, "ek-invalid-parameters" when a tile's list is empty.
base::Result<CalibrationRequest> NewCalibrationRequest(const Command& command,
                                                       const ScanContext& context);

// The request record as echoed on a failed check: "serial", "sample_scans" with the three lists,
// "illuminant", "observer".
void writeJson(json::Writer& w, const CalibrationRequest& request);
// The same keys without the braces around them, for a reply that adds keys of its own.
void writeJsonFields(json::Writer& w, const CalibrationRequest& request);

}  // namespace bridge::handlers
