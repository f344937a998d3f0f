// ScanRequest: the parameters of SCAN, {"serial": ..., "lab": {"illuminant": ..., "observer": ...}}.
#pragma once

#include <string>

#include "base/error.h"
#include "colorkit/illuminant.h"
#include "handlers/command.h"
#include "handlers/scan_context.h"

namespace bridge::handlers {

struct LabParams {
  colorkit::Illuminant Illuminant;  // a known name; "d50" when missing or unknown
  colorkit::Observer Observer;      // "2°" or "10°"; "2°" when missing or unknown
};

struct ScanRequest {
  std::string Serial;  // upper-cased
  handlers::LabParams LabParams;
  // The connected peripheral the checks found (not a parameter): the scan's write goes to it.
  PeripheralSnapshot Peripheral;
};

// Decodes and checks the request: "ek-malformed-request" when the parameters do not decode (absent
// included), "ek-invalid-parameters" for an empty serial, "ek-no-device-package" when no package
// for the serial was loaded at start-up, "ek-bluetooth-device-not-connected" when the peripheral
// is not connected. Unknown illuminant and observer names fall back to the defaults silently.
base::Result<ScanRequest> NewScanRequest(const Command& command, const ScanContext& context);

}  // namespace bridge::handlers
