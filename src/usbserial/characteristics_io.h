// Characteristic reads and writes through the tethrin, and the replies that carry peripheral data
// ("BLE_DATA") and write acknowledgements ("BLECHARWRITE").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/asio.h"

#include "base/error.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/peripheral_registry.h"
#include "utils/led_color.h"
#include "utils/payload.h"
#include "utils/response.h"

namespace bridge::usbserial {

class Device;
class SerialLink;

// Payload of "BleWriteAck": {"serial":..,"characteristic":{..},"data":"<base64>"}.
struct WriteResponse {
  std::string Serial;
  usbserial::Characteristic Characteristic;
  std::vector<std::uint8_t> Data;
};
void WriteJson(json::Writer& w, const WriteResponse& ack);

// Writes `data` to the characteristic `uuid` of the connected peripheral `serial` and waits for the
// reply that completes it: "BleWriteAck", or, for a notify/indicate characteristic, the response
// built from its next data ("Scan" for SpectralScanChar). With `led`, the LED is switched off once
// the write completes. Errors: "serial port closed" without a tethrin,
// "ek-bluetooth-device-not-connected", "ek-characteristic-missing", and those of Write.
asio::awaitable<base::Result<utils::Response>> WriteCharacteristic(SerialLink& link, std::string serial,
                                                  UUID uuid, std::vector<std::uint8_t> data,
                                                  std::optional<utils::LedColor> led = std::nullopt);
// The same for a peripheral record the caller has just looked up (no wait since): the write
// addresses it without looking it up again.
asio::awaitable<base::Result<utils::Response>> WriteCharacteristic(SerialLink& link,
                                                  const BluetoothDevice& peripheral, UUID uuid,
                                                  std::vector<std::uint8_t> data,
                                                  std::optional<utils::LedColor> led = std::nullopt);

// Reads the characteristic `uuid` of the connected peripheral `serial`; returns once its "BLE_DATA"
// reply has been decoded into the record. Errors as for WriteCharacteristic.
asio::awaitable<base::Result<utils::Response>> ReadCharacteristic(SerialLink& link, std::string serial,
                                                 UUID uuid);

// The commands themselves (text and completion test), for the characteristic `c`.
SerialCommand CharacteristicWriteCommand(const Characteristic& c, const std::vector<std::uint8_t>& data);
SerialCommand CharacteristicReadCommand(const Characteristic& c);

// "BLE_DATA,<handle>,<index>,_,<offset>,_,<data>,<checksum>": decodes the data into the record or
// into an event of its own ("ButtonDidPress", "Scan", "BluetoothData").
std::optional<utils::Response> handleBluetoothData(Device& device, const Fields& fields);
// "BLECHARWRITE,<handle>,<index>,<data>...": "BleWriteAck", or nothing for a notify/indicate
// characteristic (its data completes the write).
std::optional<utils::Response> handleBleWriteCharacteristic(Device& device, const Fields& fields);

}  // namespace bridge::usbserial
