// The SCAN handler and the scan reading.
#include "handlers/scan.h"

#include <cmath>
#include <memory>
#include <utility>

#include "colorkit/xyz_color.h"
#include "handlers/predict_spectrum.h"
#include "usbserial/device_type.h"
#include "utils/errors.h"

namespace bridge::handlers {

namespace {

// The one byte written to the scan characteristic to take a measurement.
constexpr std::uint8_t ScanTrigger = 0x20;

void replyError(const Command& command, utils::SocketResponse& response, const base::Error& err) {
  response.WithError(err).With(utils::RawJsonPayload{std::string(command.Parameters())});
  response.Write();
}

bool finiteLab(const colorkit::LabColor& lab) {
  return std::isfinite(lab.L) && std::isfinite(lab.A) && std::isfinite(lab.B);
}

// Replied covers error replies as well as readings: in both cases the client has its answer and
// Scan must stop. Retry promises that nothing was written, which lets Scan start another pass.
enum class Attempt { Replied, Retry };

// One pass of the command: check, trigger, compute, reply. Retry when the notification carried no
// sense values (nothing has been sent to clients then).
asio::awaitable<Attempt> scanOnce(const Command& command, utils::SocketResponse& response,
                                 ScanContext& context) {
  auto request = NewScanRequest(command, context);
  if (!request.ok()) {
    replyError(command, response, request.error());
    co_return Attempt::Replied;
  }
  std::vector<std::uint8_t> trigger{ScanTrigger};  // named: see RefreshDeviceInfo
  auto written = co_await context.WriteCharacteristic(request->Peripheral, usbserial::SpectralScanChar,
                                                      std::move(trigger), utils::Cyan);
  if (!written.ok()) {
    replyError(command, response, written.error());
    co_return Attempt::Replied;
  }
  const auto* sense = std::get_if<utils::SenseValuePayload>(&written->Payload);
  if (!sense) co_return Attempt::Retry;

  // The write waited: the peripheral is looked up again, and may have gone.
  const auto package = context.Lookup(request->Serial);
  const auto peripheral = context.FindConnectedDevice(request->Serial);
  if (!package || !peripheral) {
    replyError(command, response, utils::ErrBluetoothDeviceNotConnected);
    co_return Attempt::Replied;
  }
  auto reading = MakeSpectrumReading(*request, sense->SenseValues, *package, *peripheral);
  if (!reading.ok()) {
    context.Log().always("[ERROR] scan of {} could not be computed\n", request->Serial);
    replyError(command, response, reading.error());
    co_return Attempt::Replied;
  }
  response.With(std::make_shared<const SpectrumReading>(std::move(reading).value()));
  response.Write();
  co_return Attempt::Replied;
}

}  // namespace

// Repeats scanOnce until a pass has replied, at most MaxScanAttempts times, and then answers with
// ErrScanFailed, so each command gets one reply. The three references must outlive the coroutine.
asio::awaitable<void> Scan(const Command& command, utils::SocketResponse& response, ScanContext& context) {
  for (int attempt = 1; attempt <= MaxScanAttempts; ++attempt) {
    if (co_await scanOnce(command, response, context) == Attempt::Replied) co_return;
    // The last attempt is left out, as no further one follows it.
    if (attempt < MaxScanAttempts) {
      context.Log().verboseLine("[ERROR] serial scan request failed, attempting again\n");
    }
  }
  // A peripheral that keeps answering without values would otherwise hold the client's command
  // (and the adapter line) for ever.
  replyError(command, response, utils::ErrScanFailed);
}

// Goes from sense values to spectrum, from spectrum to Lab, and from Lab to XYZ and the hex
// colour. Any step that fails or yields a non-finite spectrum or Lab value fails the whole
// reading, so no partly filled one is returned.
base::Result<SpectrumReading> MakeSpectrumReading(const ScanRequest& request,
                                                  std::span<const double> senseValues,
                                                  const packagestore::FileInfo& package,
                                                  const PeripheralSnapshot& peripheral) {
  // Points into the caller's snapshot without copying it, which is valid because `peripheral`
  // outlives this call. Null stands for "no factor".
  const std::vector<double>* factor =
      peripheral.LedCorrectionFactor ? &*peripheral.LedCorrectionFactor : nullptr;
  auto spectrum = predictSpectrum(senseValues, package, factor, FlagLedCorrection);
  if (!spectrum.ok()) return spectrum.error();
  // Checked before the colour steps, as a single NaN or infinity in the curve would spread into
  // the values computed from it.
  if (!allFinite(*spectrum)) return utils::ErrSpectrumComputation;

  SpectrumReading reading;
  reading.Curve = colorkit::SpectralCurve{400, 10, std::move(spectrum).value()};
  reading.Batch = package.Batch;
  reading.Model = package.Model;
  reading.Serial = package.Serial;
  reading.ScanCount = peripheral.ScanCount;
  reading.SenseValues.assign(senseValues.begin(), senseValues.end());

  const auto& lab_params = request.LabParams;
  // Works on the reading itself, so the curve must already be filled in. The client's illuminant
  // and observer apply here.
  auto lab = reading.ToLab(lab_params.Illuminant, lab_params.Observer);
  // The order matters: the Lab value may be dereferenced only once `ok()` has held.
  if (!lab.ok() || !finiteLab(*lab)) return utils::ErrSpectrumComputation;
  reading.LabColor = LabJSON::From(*lab);
  // Uses the same illuminant as the Lab conversion; with another one the hex colour would no
  // longer match the reported Lab values.
  auto xyz = lab->ToXYZ(lab_params.Illuminant);
  if (!xyz.ok()) return utils::ErrSpectrumComputation;
  reading.HexCode = xyz->ToRGB().ToHex();
  return reading;
}

// Every stage can fail: the size check, the prediction and the division. The caller then keeps no
// factor. The emptiness tests come first because `front()` on an empty list is undefined. The
// sizes are compared with std::cmp_not_equal, which is correct for mixed signedness, so a negative
// dimension matches no size.
base::Result<std::vector<double>> lumenoCorrectionFactor(const packagestore::FileInfo& package,
                                                         std::span<const double> calibrationSenseValues) {
  // Readings of another size than the first model's input (none at all, when the peripheral
  // keeps no calibration) would predict nothing but the models' biases.
  if (package.AnnDescriptions.empty() || package.AnnDescriptions.front().Data.Shape.empty() ||
      std::cmp_not_equal(calibrationSenseValues.size(),
                         package.AnnDescriptions.front().Data.Shape.front())) {
    return utils::ErrSpectrumComputation;
  }
  // No factor exists yet, so null is passed and the chain stops at the first marked model, before
  // any correction. The result is the spectrum this peripheral reports for a white tile on its
  // own, which is what the division below needs.
  auto white = predictSpectrum(calibrationSenseValues, package, nullptr, FlagExitBeforeCorrection);
  if (!white.ok()) return white.error();
  return correctionFactorFor(package.Verification.WhiteTile, *white);
}

}  // namespace bridge::handlers
