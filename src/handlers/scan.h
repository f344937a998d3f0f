// SCAN: makes a connected lumeno take a measurement and answers with the predicted spectrum, its
// Lab value under the requested illuminant and observer, the hex colour and the raw sense values.
#pragma once

#include <span>
#include <vector>

#include "base/error.h"
#include "handlers/command.h"
#include "utils/response.h"
#include "handlers/scan_context.h"
#include "handlers/scan_request.h"
#include "handlers/spectrum_reading.h"
#include "packagestore/file_info.h"

namespace bridge::handlers {

// How often a scan is tried when the peripheral's notification carries no sense values.
inline constexpr int MaxScanAttempts = 3;

// The handler of "SCAN": writes exactly one reply. Errors are answered with their code and the
// command's parameters as received (null when absent).
asio::awaitable<void> Scan(const Command& command, utils::SocketResponse& response, ScanContext& context);

// The reading of one scan: the package's models over the sense values with the peripheral's LED
// correction factor, integrated into Lab under the request's illuminant and observer, and its hex
// colour (from the 2° white point of the illuminant, read as D50-relative). Fails with
// ErrSpectrumComputation when the chain cannot be evaluated, the curve cannot be integrated or a
// value a client would see is not finite.
base::Result<SpectrumReading> MakeSpectrumReading(const ScanRequest& request,
                                                  std::span<const double> senseValues,
                                                  const packagestore::FileInfo& package,
                                                  const PeripheralSnapshot& peripheral);

// The LED correction factor for a peripheral whose stored white-tile readings are
// `calibrationSenseValues`: the package's white-tile spectrum divided by the models' prediction for
// those readings (up to and including the first model marked for LED adjustment). Fails with
// ErrSpectrumComputation when the prediction cannot be made or the white tile is too short.
base::Result<std::vector<double>> lumenoCorrectionFactor(const packagestore::FileInfo& package,
                                                         std::span<const double> calibrationSenseValues);

}  // namespace bridge::handlers
