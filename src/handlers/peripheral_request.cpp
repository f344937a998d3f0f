// PeripheralRequest decoding.
#include "handlers/peripheral_request.h"

#include "base/json_reader.h"
#include "base/text.h"
#include "utils/errors.h"

namespace bridge::handlers {

// Turns a command's parameters into a serial fit to be written into an adapter command. Decoding
// stops at the first failure: no parameters object, no serial text, or not twelve hexadecimal
// digits. Thus "a1b2c3d4e5f6" becomes "A1B2C3D4E5F6", while "a1:b2:c3:d4" is refused at its first
// colon despite having 11 characters.
bool IsPeripheralSerial(std::string_view serial) {
  constexpr std::size_t kSerialDigits = 12;
  if (serial.size() != kSerialDigits) return false;
  for (const char c : serial) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return true;
}

base::Result<PeripheralRequest> NewPeripheralRequest(const Command& command) {
  const std::optional<json::ObjectReader>& object = command.ParametersObject();
  if (!object) return utils::ErrMalformedJSON;
  PeripheralRequest request;
  if (!object->text("serial", request.Serial)) return utils::ErrMalformedJSON;
  // Checked on the client's own text: upper-casing could turn other characters into digits.
  if (!IsPeripheralSerial(request.Serial)) return utils::ErrInvalidParameters;
  request.Serial = base::ToUpper(request.Serial);
  return request;
}

}  // namespace bridge::handlers
