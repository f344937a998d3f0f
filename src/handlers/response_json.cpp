// The envelope and every payload, written as JSON.
#include "handlers/response_json.h"

#include <type_traits>

#include "handlers/calibration.h"
#include "handlers/get_configuration.h"
#include "handlers/get_diagnostics.h"
#include "handlers/spectrum_reading.h"
#include "usbserial/characteristics_io.h"
#include "usbserial/peripheral_registry.h"
#include "usbserial/tethrin_info.h"

namespace bridge::handlers {
namespace {

// Turns a response into one JSON object through a single writer that is handed down from the
// envelope to the payload. EncodeResponse writes the envelope members in a fixed order and leaves
// out the empty ones; WritePayload then picks an overload by the payload's type, which writes the
// value here or calls the record's own writer.
void writeTable(json::Writer& w, const utils::FieldsPayload& table) {
  w.beginObject();
  for (const auto& [key, value] : table.fields()) {
    w.key(key);
    if (const auto* text = std::get_if<std::string>(&value)) {
      w.string(*text);
    } else {
      w.integer(std::get<std::int64_t>(value));
    }
  }
  w.endObject();
}

// Writes one kind; the records go to the writer beside their type.
struct PayloadWriter {
  json::Writer& w;

  // Writes no value at all, so it must not be reached after a key; EncodeResponse asks HasPayload
  // before it writes "payload".
  void operator()(std::monostate) const {}
  void operator()(const utils::FieldsPayload& table) const { writeTable(w, table); }
  void operator()(const utils::RawJsonPayload& raw) const { w.raw(raw.text); }
  void operator()(const utils::BytesPayload& bytes) const { w.bytes(bytes.bytes); }
  void operator()(const utils::SenseValuePayload&) const {
    w.beginObject();
    w.endObject();
  }
  void operator()(const utils::TethrinInfoPayload& info) const { usbserial::WriteTethrinInfo(w, *info); }
  // A null peripheral still needs a value after the key, hence the explicit JSON null.
  void operator()(const utils::BluetoothDevicePayload& peripheral) const {
    if (peripheral) {
      peripheral->WriteJson(w);
    } else {
      w.null();
    }
  }
  void operator()(const utils::WriteResponsePayload& ack) const { usbserial::WriteJson(w, *ack); }
  void operator()(const utils::SpectrumReadingPayload& reading) const { writeJson(w, *reading); }
  void operator()(const utils::CalibrationRejectedPayload& rejected) const { writeJson(w, *rejected); }
  void operator()(const utils::CalibrationPassedPayload& passed) const { writeJson(w, *passed); }
  void operator()(const utils::ConfigurationPayload& table) const { writeJson(w, *table); }
  void operator()(const utils::DiagnosticsPayload& report) const { writeJson(w, *report); }
};

}  // namespace

void WritePayload(json::Writer& w, const utils::Payload& payload) {
  // The overloads have to cover the whole variant: a new payload kind that none of them accepts
  // stops the build here.
  std::visit(PayloadWriter{w}, payload);
}

std::string EncodeResponse(const utils::Response& response) {
  json::Writer w;
  w.beginObject();
  w.key("event");
  w.string(response.EventName);
  if (!response.Id.empty()) {
    w.key("id");
    // The id is already JSON text and goes out unquoted by this code: 7 stays a number, and "7"
    // keeps the quotes it holds. Writing it as a string would change its type for the client.
    w.raw(response.Id);
  }
  if (!response.ErrorCode.empty()) {
    w.key("error_code");
    w.string(response.ErrorCode);
  }
  if (response.HasPayload()) {
    w.key("payload");
    WritePayload(w, response.Payload);
  }
  w.endObject();
  return w.take();
}

}  // namespace bridge::handlers
