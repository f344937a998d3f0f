// PeripheralRequest: the parameters of CONNECT and DISCONNECT, {"serial": "..."}.
#pragma once

#include <string>

#include "base/error.h"
#include "handlers/command.h"

namespace bridge::handlers {

struct PeripheralRequest {
  std::string Serial;  // upper-cased
};

// Decodes the command's parameters: "ek-malformed-request" when they do not decode (absent
// parameters included), "ek-invalid-parameters" when the serial is shorter than 12 bytes.
base::Result<PeripheralRequest> NewPeripheralRequest(const Command& command);

}  // namespace bridge::handlers
