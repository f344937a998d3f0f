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
#include "utils/response.h"

namespace {

using bridge::json::ObjectReader;
using bridge::json::Writer;

// Here scale is a power of ten, one zero for each decimal kept: roundTo(62.483917231, 1e5) rounds
// 6248391.7231 to 6248392 and returns 62.48392. std::round takes halves away from zero, so
// negative values mirror positive ones.
double roundTo(double v, double scale) { return std::round(v * scale) / scale; }

struct Reading {
  std::vector<double> curve;
  // Has no initializer, so it holds indeterminate values until typicalReading() sets all three
  // elements.
  double lab[3];
  std::vector<double> sense;
};

Reading typicalReading() {
  Reading r;
  for (int i = 0; i < 31; ++i) {
    // Squaring the sine keeps s * s within 0..1, so the curve stays between 0.05 and 0.85. The 31
    // points must agree with the start of 400 and step of 10 that writeReading() emits, which put
    // the last one at 700.
    const double s = std::sin(i * 0.173);
    r.curve.push_back(roundTo(0.05 + 0.8 * s * s, 1e6));
  }
  r.lab[0] = roundTo(62.483917231, 1e5);
  r.lab[1] = roundTo(-12.30298341, 1e5);
  r.lab[2] = roundTo(33.1029381, 1e5);
  // Left unrounded, unlike the curve and lab values, so the writer also has to format sums such as
  // 1234.5678 + 97.31 * 15 as they come out in binary.
  for (int i = 0; i < 16; ++i) r.sense.push_back(1234.5678 + 97.31 * i);
  return r;
}

// The writer is driven as a stream: each key() must be followed by exactly one value, and each
// begin call needs its matching end, so the order of calls here is the order of members in the
// reply.
void writeReading(Writer& w, const Reading& r) {
  w.beginObject();
  w.key("start");
  w.number(400);
  w.key("step");
  w.number(10);
  w.key("curve");
  w.beginArray();
  for (double v : r.curve) w.number(v);
  w.endArray();
  w.key("batch");
  w.string("B-2023-11");
  w.key("model");
  w.string("LM-200");
  w.key("serial");
  w.string("0A1B2C3D4E5F");
  w.key("scan_count");
  w.integer(1287);
  w.key("lab");
  w.beginObject();
  w.key("L");
  w.number(r.lab[0]);
  w.key("a");
  w.number(r.lab[1]);
  w.key("b");
  w.number(r.lab[2]);
  w.key("illuminant");
  w.string("D65");
  w.key("observer");
  w.string("TEN_DEGREE");
  w.endObject();
  w.key("hex");
  w.string("#8A9F4C");
  w.key("sense_values");
  w.beginArray();
  for (double v : r.sense) w.number(v);
  w.endArray();
  w.endObject();
}

// Shared by two benchmarks, as the echoed payload and as the parameters of a SCAN line.
// BM_ParseScanLine dereferences what it looks up, so the text must stay valid JSON with a lab
// object inside.
const char kParameters[] = R"({ "serial" : "0a1b2c3d4e5f", "lab" : { "illuminant" : "d65", "observer" : "10°" } })";

void BM_EncodeScanReply(benchmark::State& state) {
  const Reading reading = typicalReading();
  // The lambda holds a reference to reading, which is declared first and therefore outlives the
  // payload. Both are made once, outside the timed loop.
  auto payload = std::make_shared<bridge::utils::FunctionPayload>(
      [&reading](Writer& w) { writeReading(w, reading); });
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new Response per iteration puts its construction and encoding in the measurement, while
    // the shared payload object is reused.
    bridge::utils::Response r("SCAN");
    r.With(payload);
    std::string text = r.Bytes();
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeScanReply);

void BM_EncodeEchoedParameters(benchmark::State& state) {
  auto payload = std::make_shared<bridge::utils::RawJsonPayload>(kParameters);
  for (auto _ : state) {
    bridge::utils::Response r("SCAN");
    r.With(payload).WithError(bridge::base::Error("ek-bluetooth-device-not-connected"));
    benchmark::DoNotOptimize(r.Bytes());
  }
}
BENCHMARK(BM_EncodeEchoedParameters);

void BM_ParseScanLine(benchmark::State& state) {
  // The line ends in a carriage return, which JSON counts as whitespace, as left behind when a
  // CRLF line is split at the line feed.
  const std::string line = std::string(R"({"command":"SCAN","parameters":)") + kParameters + "}\r";
  for (auto _ : state) {
    auto command = ObjectReader::parse(line);
    std::string name;
    command->text("command", name);
    // Decoding is done in two passes: the outer object gives up the raw text of its parameters,
    // and that text is parsed again as an object of its own.
    auto params = ObjectReader::parse(*command->raw("parameters"));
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
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_ParseScanLine);

void BM_ParseDevicePackage(benchmark::State& state) {
  // The package text is generated before the loop, so the timing covers parsing but not building
  // the demo package.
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
