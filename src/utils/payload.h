// Payload: what a Response can carry, as one closed set of kinds. The plain kinds (a table, raw
// JSON, bytes, sense values) are defined here; the records are defined with the layer that makes
// them (the tethrin's and the peripherals' records with the adapter link, the command replies
// with their handlers) and held here by pointer. A payload is read with std::get_if and written
// to JSON in one place, the client edge (handlers/response_json.h), which knows every kind.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace bridge::usbserial {
struct TethrinInfo;
class BluetoothDevice;
struct WriteResponse;
}  // namespace bridge::usbserial

namespace bridge::handlers {
struct SpectrumReading;
struct CalibrationRejected;
struct CalibrationPassed;
struct ConfigurationTable;
struct DiagnosticsReport;
}  // namespace bridge::handlers

namespace bridge::utils {

// A flat table of text and integer fields (a peripheral's serial, its signal strength, a
// disconnection code), written as an object with its keys in byte order, as every table sent to
// clients is.
class FieldsPayload {
 public:
  using Value = std::variant<std::string, std::int64_t>;
  FieldsPayload(std::initializer_list<std::pair<std::string, Value>> fields);
  // The fields, sorted by key.
  const std::vector<std::pair<std::string, Value>>& fields() const { return fields_; }
  // The field `key`, or null.
  const Value* find(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, Value>> fields_;  // sorted by key
};

// Raw JSON text echoed back to clients (a command's parameters), compacted when written; empty
// text is written as null.
struct RawJsonPayload {
  std::string text;
};

// A list of bytes, written as one base64 text.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};

// A peripheral's raw scan values on their way to the scan pipeline; never serialised, so the
// payload is written as an empty object.
struct SenseValuePayload {
  std::vector<double> SenseValues;
};

// A copy of the tethrin's record ("GetTethrin"), taken when the payload is made.
using TethrinInfoPayload = std::shared_ptr<const usbserial::TethrinInfo>;
// A live peripheral record ("DeviceConnected"), written with its contents when the message is
// encoded.
using BluetoothDevicePayload = std::shared_ptr<usbserial::BluetoothDevice>;
// A write acknowledgement ("BleWriteAck").
using WriteResponsePayload = std::shared_ptr<const usbserial::WriteResponse>;
// The replies of the command handlers: a scan's reading, a calibration's outcome, the
// configuration table and the diagnostics.
using SpectrumReadingPayload = std::shared_ptr<const handlers::SpectrumReading>;
using CalibrationRejectedPayload = std::shared_ptr<const handlers::CalibrationRejected>;
using CalibrationPassedPayload = std::shared_ptr<const handlers::CalibrationPassed>;
using ConfigurationPayload = std::shared_ptr<const handlers::ConfigurationTable>;
using DiagnosticsPayload = std::shared_ptr<const handlers::DiagnosticsReport>;

// Every payload there is; std::monostate is none ("payload" left out).
using Payload = std::variant<std::monostate, FieldsPayload, RawJsonPayload, BytesPayload, SenseValuePayload,
                             TethrinInfoPayload, BluetoothDevicePayload, WriteResponsePayload,
                             SpectrumReadingPayload, CalibrationRejectedPayload, CalibrationPassedPayload,
                             ConfigurationPayload, DiagnosticsPayload>;

}  // namespace bridge::utils
