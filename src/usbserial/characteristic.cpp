// Characteristic text forms, JSON form and construction from a service list entry.
#include "usbserial/characteristic.h"

#include "base/text.h"
#include "usbserial/reply_numbers.h"
#include "utils/checksum.h"

namespace bridge::usbserial {

std::string Characteristic::HandleString() const { return handleString(Handle); }

// Replies are matched against this text after their index field is upper-cased, so "1e" matches
// index 30.
std::string Characteristic::IndexString() const { return utils::HexUpper(Index); }

std::string handleString(std::uint8_t handle) { return utils::HandleText(handle); }

Characteristic newCharacteristic(std::string_view handle, std::string_view index,
                                 std::string_view properties, std::string_view uuid,
                                 std::string_view serial) {
  Characteristic c;
  // The mask keeps the low byte: "10a" becomes 0x0a, handle 10.
  c.Handle = static_cast<std::uint8_t>(ParseHexNumber(handle).value_or(0) & 0xFFu);
  // The UINT32_MAX limit keeps the cast from cutting off high bits.
  c.Index = static_cast<std::uint32_t>(ParseHexNumber(index, UINT32_MAX).value_or(0));
  c.Properties = static_cast<std::uint32_t>(ParseHexNumber(properties, UINT32_MAX).value_or(0));
  c.UUID = UUIDFromHex(uuid).value_or(UUID{});
  c.Serial = base::ToUpper(serial);
  return c;
}

// The serial is left out of this object; WriteResponse writes it beside the characteristic, under
// its own key.
void WriteCharacteristicJson(json::Writer& w, const Characteristic& c) {
  w.beginObject();
  w.key("handle");
  w.unsignedInteger(c.Handle);
  w.key("index");
  w.unsignedInteger(c.Index);
  w.key("properties");
  w.unsignedInteger(c.Properties);
  w.key("uuid");
  w.string(UUIDString(c.UUID));
  w.endObject();
}

}  // namespace bridge::usbserial
