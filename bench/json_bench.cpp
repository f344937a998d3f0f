// Benchmarks of the JSON paths every scan takes (encoding the reply, decoding the client's line)
// and of decoding a device package, which every start-up pays once per package file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "packagestore/file_info.h"
#include "sim/demo_package.h"
#include "handlers/command.h"
#include "handlers/response_json.h"
#include "handlers/spectrum_reading.h"
#include "utils/response.h"

namespace {

using bridge::json::ObjectReader;
using bridge::json::Writer;

// The scale is the power of ten of the decimals to keep: with 1e6, 0.12345678 becomes 123456.78,
// rounds to 123457 and comes back as 0.123457.
double roundTo(double v, double scale) { return std::round(v * scale) / scale; }

// A scan reply as the service writes it: a 31-value curve, 16 sense values.
bridge::handlers::SpectrumReading typicalReading() {
  bridge::handlers::SpectrumReading r;
  r.Curve.WavelengthStart = 400;
  r.Curve.WavelengthStep = 10;
  for (int i = 0; i < 31; ++i) {
    const double s = std::sin(i * 0.173);
    // Squaring the sine keeps every value between 0.05 and 0.85, and six decimals bound the digits
    // the encoder has to print for each.
    r.Curve.Spectrum.push_back(roundTo(0.05 + 0.8 * s * s, 1e6));
  }
  r.Batch = "B-2023-11";
  r.Model = "LM-200";
  r.Serial = "0A1B2C3D4E5F";
  r.ScanCount = 1287;
  r.LabColor = {62.483917231, -12.30298341, 33.1029381, std::string("D65"), std::string("10°")};
  r.HexCode = "#8A9F4C";
  for (int i = 0; i < 16; ++i) r.SenseValues.push_back(1234.5678 + 97.31 * i);
  return r;
}

// Shared by the echo and the parse benchmarks. The parse loop dereferences the parameters and the
// nested lab object without testing them, so both must remain JSON objects here.
const char kParameters[] = R"({ "serial" : "0a1b2c3d4e5f", "lab" : { "illuminant" : "d65", "observer" : "10°" } })";

void BM_EncodeScanReply(benchmark::State& state) {
  // Built once before the loop, so filling the curve and the sense values stays out of the timing.
  const bridge::utils::Payload payload =
      std::make_shared<const bridge::handlers::SpectrumReading>(typicalReading());
  std::size_t bytes = 0;
  for (auto _ : state) {
    bridge::utils::Response r("SCAN");
    r.With(payload);
    std::string text = bridge::handlers::EncodeResponse(r);
    // Summed over the iterations because SetBytesProcessed takes the total for the run, not the
    // size of one reply.
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeScanReply);

void BM_EncodeEchoedParameters(benchmark::State& state) {
  const bridge::utils::Payload payload = bridge::utils::RawJsonPayload{kParameters};
  for (auto _ : state) {
    bridge::utils::Response r("SCAN");
    // The reply carries the request's own parameters as raw JSON together with an error key, so no
    // reading is encoded here.
    r.With(payload).WithError(bridge::base::Error("ek-bluetooth-device-not-connected"));
    benchmark::DoNotOptimize(bridge::handlers::EncodeResponse(r));
  }
}
BENCHMARK(BM_EncodeEchoedParameters);

void BM_ParseScanLine(benchmark::State& state) {
  // The carriage return is what a client ending its lines in CR LF leaves once the line has been
  // split at the LF; JSON counts it as whitespace.
  const std::string line = std::string(R"({"command":"SCAN","parameters":)") + kParameters + "}\r";
  for (auto _ : state) {
    // As the service reads it: the line decoded once, the request read from that document.
    bridge::handlers::Command command;
    (void)command.Decode(line);
    const auto& params = command.ParametersObject();
    std::string serial;
    params->text("serial", serial);
    std::optional<ObjectReader> lab;
    params->object("lab", lab);
    std::string illuminant;
    std::string observer;
    lab->text("illuminant", illuminant);
    lab->text("observer", observer);
    benchmark::DoNotOptimize(observer);
  }
  // The line never changes, so its length times the iterations gives the total without a running
  // sum.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_ParseScanLine);

void BM_ParseDevicePackage(benchmark::State& state) {
  // The package text is generated outside the loop; only parsing it is timed.
  const std::string text = bridge::sim::MakeDemoPackageText("1E0000000002");
  for (auto _ : state) {
    auto info = bridge::packagestore::ParseFileInfo(text);
    if (!info.ok()) state.SkipWithError(info.error().text().c_str());
    benchmark::DoNotOptimize(info);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseDevicePackage);

}  // namespace

BENCHMARK_MAIN();
