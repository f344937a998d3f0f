// SCAN request decoding.
#include "handlers/scan_request.h"

#include <optional>

#include "base/json_reader.h"
#include "base/text.h"
#include "utils/errors.h"

namespace bridge::handlers {

namespace {

// The "lab" member; false when it or one of its names has the wrong kind.
bool decodeLabParams(const json::ObjectReader& params, LabParams& out) {
  std::optional<json::ObjectReader> lab;
  if (!params.object("lab", lab)) return false;
  // A request without "lab" is still valid: the names in out stay as they were, and applyDefaults
  // settles them afterwards.
  if (!lab) return true;
  return lab->text("illuminant", out.Illuminant) && lab->text("observer", out.Observer);
}

// Runs only after decoding succeeded, so a "lab" of the wrong kind is refused while an unknown
// name is replaced. Each name is overwritten with the parser's result, not kept as the client sent
// it.
void applyDefaults(LabParams& lab) {
  auto observer = colorkit::ParseObserver(lab.Observer);
  lab.Observer = observer.ok() ? *observer : colorkit::Observer(colorkit::TwoDegree);
  auto illuminant = colorkit::ParseIlluminant(lab.Illuminant);
  lab.Illuminant = illuminant.ok() ? *illuminant : colorkit::Illuminant("d50");
}

}  // namespace

base::Result<ScanRequest> NewScanRequest(const Command& command, const ScanContext& context) {
  const std::optional<json::ObjectReader>& params = command.ParametersObject();
  if (!params) return utils::ErrMalformedJSON;
  ScanRequest request;
  if (!params->text("serial", request.Serial) || !decodeLabParams(*params, request.LabParams)) {
    return utils::ErrMalformedJSON;
  }
  if (request.Serial.empty()) return utils::ErrInvalidParameters;
  applyDefaults(request.LabParams);
  // Must precede both lookups, which get the serial in this form: "ab12" is looked up as "AB12".
  request.Serial = base::ToUpper(request.Serial);
  // Checked before the connection, so a serial with neither package nor peripheral reports the
  // missing package.
  if (!context.HasPackage(request.Serial)) return utils::ErrNoDevicePackage;
  std::optional<PeripheralSnapshot> peripheral = context.FindConnectedDevice(request.Serial);
  if (!peripheral) return utils::ErrBluetoothDeviceNotConnected;
  // Nothing in this function waits after the lookup, so the caller can still write to this
  // snapshot if it does not wait first either.
  request.Peripheral = std::move(*peripheral);
  return request;
}

}  // namespace bridge::handlers
