// The SETCALIBRATION handler: tile checks in order, then the write and the record update.
#include "handlers/calibration.h"

#include <cmath>
#include <memory>

#include "base/json_writer.h"
#include "colorkit/spectral_curve.h"
#include "handlers/calibration_request.h"
#include "handlers/predict_spectrum.h"
#include "usbserial/device_type.h"
#include "utils/errors.h"

namespace bridge::handlers {

namespace {

// Left out until a tile has been compared (a request whose white tile could not be predicted).
void writeChecks(json::Writer& w, const std::vector<TileCheck>& checks) {
  if (checks.empty()) return;
  w.key("tile_checks");
  w.beginArray();
  for (const TileCheck& check : checks) {
    w.beginObject();
    w.key("tile");
    w.string(check.tile);
    w.key("delta_e00");
    w.number(check.distance);
    w.key("limit");
    w.number(check.limit);
    w.key("passed");
    w.boolean(check.distance <= check.limit);
    w.endObject();
  }
  w.endArray();
}

}  // namespace

void writeJson(json::Writer& w, const CalibrationRejected& rejected) {
  w.beginObject();
  writeJsonFields(w, rejected.request);
  writeChecks(w, rejected.checks);
  w.endObject();
}

void writeJson(json::Writer& w, const CalibrationPassed& passed) {
  w.beginObject();
  w.key("calibration_result");
  w.string("success");
  w.key("serial");
  w.string(passed.serial);
  writeChecks(w, passed.checks);
  w.endObject();
}

namespace {

// A failed check: its code with the request record as payload.
void replyRejected(utils::SocketResponse& response, const CalibrationRequest& request,
                   const base::Error& err, std::vector<TileCheck> checks = {}) {
  response.WithError(err).With(
      std::make_shared<const CalibrationRejected>(CalibrationRejected{request, std::move(checks)}));
  response.Write();
}

void replyError(utils::SocketResponse& response, const base::Error& err) {
  response.WithError(err);
  response.Write();
}

// CIEDE2000 from the manufacturer's tile (the reference) to the sample, both sampled from 400 nm
// in 10 nm steps. Nothing when either curve cannot be integrated or the distance is not a number.
std::optional<double> tileDistance(const CalibrationRequest& request,
                                   const std::vector<double>& reference,
                                   const std::vector<double>& sample) {
  const colorkit::SpectralCurve refCurve{400, 10, reference};
  const colorkit::SpectralCurve sampleCurve{400, 10, sample};
  auto refLab = refCurve.ToLab(request.TargetIlluminant, request.TargetObserver);
  auto sampleLab = sampleCurve.ToLab(request.TargetIlluminant, request.TargetObserver);
  if (!refLab.ok() || !sampleLab.ok()) return std::nullopt;
  const double distance = refLab->Compare("de_2000", *sampleLab);
  if (std::isnan(distance)) return std::nullopt;
  return distance;
}

// The result of the three checks: the new factor, or the error that decides the reply. Each tile
// compared is added to `compared`, the failing one last.
base::Result<std::vector<double>> verifyTiles(const CalibrationRequest& request,
                                              const packagestore::FileInfo& package,
                                              std::vector<TileCheck>& compared) {
  const auto& tiles = package.Verification;
  auto white = predictSpectrum(request.SampleScans.White, package, nullptr, FlagExitBeforeCorrection);
  if (!white.ok()) return white.error();
  const auto whiteDistance = tileDistance(request, tiles.WhiteTile, *white);
  if (!whiteDistance) return utils::ErrSpectrumComputation;
  compared.push_back({"white", *whiteDistance, WhiteTileTolerance});
  if (*whiteDistance > WhiteTileTolerance) return utils::ErrWhiteTileCalibration;
  if (white->size() != tiles.WhiteTile.size()) return utils::ErrInvalidParameters;
  auto factor = correctionFactorFor(tiles.WhiteTile, *white);
  if (!factor.ok()) return factor.error();

  struct Check {
    const char* name;
    const std::vector<double>& senseValues;
    const std::vector<double>& tile;
    const base::Error& failure;
  };
  const Check checks[] = {{"green", request.SampleScans.Green, tiles.GreenTile, utils::ErrGreenTileVerification},
                          {"blue", request.SampleScans.Blue, tiles.BlueTile, utils::ErrBlueTileVerification}};
  for (const Check& check : checks) {
    auto sample = predictSpectrum(check.senseValues, package, &*factor,
                                  FlagLedCorrection + FlagExitAfterCorrection);
    if (!sample.ok()) return sample.error();
    const auto distance = tileDistance(request, check.tile, *sample);
    if (!distance) return utils::ErrSpectrumComputation;
    compared.push_back({check.name, *distance, VerificationTileTolerance});
    if (*distance > VerificationTileTolerance) return check.failure;
  }
  return factor;
}

}  // namespace

asio::awaitable<void> SetCalibrationScans(const Command& command, utils::SocketResponse& response,
                         ScanContext& context) {
  auto request = NewCalibrationRequest(command, context);
  if (!request.ok()) co_return replyError(response, request.error());
  const auto package = context.Lookup(request->Serial);
  if (!package) co_return replyError(response, utils::ErrNoDevicePackage);

  std::vector<TileCheck> checks;
  auto factor = verifyTiles(*request, *package, checks);
  if (!factor.ok()) co_return replyRejected(response, *request, factor.error(), std::move(checks));
  // The stored form keeps only 16 bits of the offset value: anything outside its range would come
  // back from the peripheral as a different reading.
  if (!StorableCalibration(request->SampleScans.White)) {
    co_return replyRejected(response, *request, utils::ErrInvalidParameters, checks);
  }
  // Nothing has waited since the request found the peripheral: the write goes to that record.
  auto written = co_await context.WriteCharacteristic(
      request->Peripheral, usbserial::CalibrationSenseValuesChar,
      EncodeCalibrationSenseValues(request->SampleScans.White), std::nullopt);
  if (!written.ok()) co_return replyError(response, written.error());

  // A peripheral that went away meanwhile has not kept the calibration: that is no success.
  if (!context.StoreCalibration(request->Serial, request->SampleScans.White,
                                std::move(factor).value())) {
    co_return replyRejected(response, *request, utils::ErrDeviceDisconnected, checks);
  }
  (void)co_await context.ReadCharacteristic(request->Serial, usbserial::LumenoScanCounts);
  response.With(std::make_shared<const CalibrationPassed>(CalibrationPassed{request->Serial, std::move(checks)}));
  response.Write();
}

std::vector<std::uint8_t> EncodeCalibrationSenseValues(std::span<const double> values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * 2);
  for (double v : values) {
    const auto number = static_cast<std::uint16_t>(std::lround((v - MinStoredCalibrationValue) * 65535.0));
    bytes.push_back(static_cast<std::uint8_t>(number >> 8));
    bytes.push_back(static_cast<std::uint8_t>(number & 0xFF));
  }
  return bytes;
}

bool StorableCalibration(std::span<const double> values) {
  for (double v : values) {
    if (!(v >= MinStoredCalibrationValue && v <= MaxStoredCalibrationValue)) return false;
  }
  return true;
}

}  // namespace bridge::handlers
