// SETCALIBRATION request decoding and its echoed JSON form.
#include "handlers/calibration_request.h"

#include <optional>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "utils/errors.h"

namespace bridge::handlers {

namespace {

// Turns the raw parameters of a calibration command into a checked request and writes such a
// request back as JSON. The decode step settles only the shape of the JSON; NewCalibrationRequest
// then normalizes the fields in place and applies the checks that need the scan context. The first
// failing step decides the error.
bool decodeSampleScans(const json::ObjectReader& params, SampleScans& out) {
  std::optional<json::ObjectReader> scans;
  if (!params.object("sample_scans", scans)) return false;
  // Without a sample_scans object the three lists stay empty and decoding succeeds; the emptiness
  // check in NewCalibrationRequest refuses them later, after the package and connection checks.
  if (!scans) return true;
  return scans->numbers("white_sense_values", out.White) &&
         scans->numbers("green_sense_values", out.Green) &&
         scans->numbers("blue_sense_values", out.Blue);
}

base::Result<CalibrationRequest> decode(const Command& command) {
  const std::optional<json::ObjectReader>& params = command.ParametersObject();
  if (!params) return utils::ErrMalformedJSON;
  CalibrationRequest request;
  if (!params->text("serial", request.Serial) || !decodeSampleScans(*params, request.SampleScans) ||
      !params->text("illuminant", request.TargetIlluminant) ||
      !params->text("observer", request.TargetObserver)) {
    return utils::ErrMalformedJSON;
  }
  return request;
}

void numbers(json::Writer& w, const std::vector<double>& values) {
  w.beginArray();
  for (double v : values) w.number(v);
  w.endArray();
}

}  // namespace

base::Result<CalibrationRequest> NewCalibrationRequest(const Command& command,
                                                       const ScanContext& context) {
  auto request = decode(command);
  if (!request.ok()) return request.error();
  request->Serial = base::ToUpper(request->Serial);
  if (!context.HasPackage(request->Serial)) return utils::ErrNoDevicePackage;
  std::optional<PeripheralSnapshot> peripheral = context.FindConnectedDevice(request->Serial);
  if (!peripheral) return utils::ErrBluetoothDeviceNotConnected;
  auto illuminant = colorkit::ParseIlluminant(request->TargetIlluminant);
  request->TargetIlluminant = illuminant.ok() ? *illuminant : colorkit::Illuminant("d65");
  auto observer = colorkit::ParseObserver(request->TargetObserver);
  request->TargetObserver = observer.ok() ? *observer : colorkit::Observer(colorkit::TenDegree);
  if (peripheral->Type != usbserial::LumenoType) return utils::ErrNotImplemented;
  request->Peripheral = std::move(*peripheral);
  const SampleScans& scans = request->SampleScans;
  if (scans.White.empty() || scans.Green.empty() || scans.Blue.empty()) {
    return utils::ErrInvalidParameters;
  }
  return request;
}

void writeJson(json::Writer& w, const CalibrationRequest& request) {
  w.beginObject();
  writeJsonFields(w, request);
  w.endObject();
}

// The caller must have opened the object and closes it afterwards, which lets it append keys such
// as the tile checks.
void writeJsonFields(json::Writer& w, const CalibrationRequest& request) {
  w.key("serial");
  w.string(request.Serial);
  w.key("sample_scans");
  w.beginObject();
  w.key("white_sense_values");
  numbers(w, request.SampleScans.White);
  w.key("green_sense_values");
  numbers(w, request.SampleScans.Green);
  w.key("blue_sense_values");
  numbers(w, request.SampleScans.Blue);
  w.endObject();
  // An empty value drops its key instead of writing an empty string.
  if (!request.TargetIlluminant.empty()) {
    w.key("illuminant");
    w.string(request.TargetIlluminant);
  }
  if (!request.TargetObserver.empty()) {
    w.key("observer");
    w.string(request.TargetObserver);
  }
}

}  // namespace bridge::handlers
