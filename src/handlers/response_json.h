// The client edge: a Response as the JSON line every client receives. The one writer of every
// payload kind (utils/payload.h), so the envelope's rules and each record's JSON form meet here.
#pragma once

#include <string>

#include "base/json_writer.h"
#include "utils/payload.h"
#include "utils/response.h"

namespace bridge::handlers {

// The JSON text of the envelope, no trailing newline: "event", "id" when the reply carries one,
// "error_code" when set, "payload" when present. Empty text when a payload number is not finite
// (the client then receives an empty line).
std::string EncodeResponse(const utils::Response& response);

// The payload's JSON value (the envelope's rules: tables with sorted keys, bytes as base64, raw
// JSON compacted, sense values as an empty object).
void WritePayload(json::Writer& w, const utils::Payload& payload);

}  // namespace bridge::handlers
