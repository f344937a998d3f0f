// PeripheralRequest decoding.
#include "handlers/peripheral_request.h"

#include "base/json_reader.h"
#include "base/text.h"
#include "utils/errors.h"

namespace bridge::handlers {

base::Result<PeripheralRequest> NewPeripheralRequest(const Command& command) {
  auto object = json::ObjectReader::parse(command.Parameters);
  if (!object.ok()) return utils::ErrMalformedJSON;
  PeripheralRequest request;
  if (!object->text("serial", request.Serial)) return utils::ErrMalformedJSON;
  request.Serial = base::ToUpper(request.Serial);
  if (request.Serial.size() < 12) return utils::ErrInvalidParameters;
  return request;
}

}  // namespace bridge::handlers
