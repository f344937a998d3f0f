// PeripheralRequest: the parameters of CONNECT and DISCONNECT, {"serial": "..."}.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "handlers/command.h"

namespace bridge::handlers {

struct PeripheralRequest {
  std::string Serial;  // upper-cased
};

// Whether `serial` can name a peripheral: exactly 12 ASCII hexadecimal digits in either case,
// the 6-byte address the adapter reports. Anything else could put other adapter commands on the
// line once it is written into one (a comma or "$" ends the field and starts the next).
bool IsPeripheralSerial(std::string_view serial);

// Decodes the command's parameters: "ek-malformed-request" when they do not decode (absent
// parameters included), "ek-invalid-parameters" when the serial is not a peripheral serial
// (IsPeripheralSerial). The serial is upper-cased.
base::Result<PeripheralRequest> NewPeripheralRequest(const Command& command);

}  // namespace bridge::handlers
