// Benchmarks of a scan: the computation from sense values to the encoded reply line (models,
// correction, integration, hex colour, JSON), and whole SCAN commands from a TCP client through the
// service's real serial code to a simulated tethrin paced at 115200 baud, set against the time the
// same bytes need on the wire.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/configuration.h"
#include "handlers/response_json.h"
#include "handlers/scan.h"
#include "app/service.h"
#include "app/simulate.h"
#include "sim/demo.h"
#include "sim/pty_link.h"
#include "sim/samples.h"
#include "sim/sensor_model.h"
#include "sim/simulator.h"
#include "tests/support/line_client.h"
#include "utils/response.h"

namespace {

using namespace bridge;
using namespace std::chrono_literals;

// With ten bits on the wire per byte this gives 11520 bytes a second, or about 0.087 ms for each
// byte.
constexpr double kBaud = 115200.0;
constexpr double kBitsPerByte = 10.0;  // start bit, 8 data bits, stop bit

// The demo lumeno's package, a correction factor from its white tile, and a colour checker patch.
struct ScanInputs {
  packagestore::FileInfo package;
  handlers::PeripheralSnapshot peripheral;
  std::vector<double> sense;
  // Filled last in demoInputs, since it is built from the finished snapshot, correction factor
  // included.
  handlers::ScanRequest request;
};

ScanInputs demoInputs() {
  ScanInputs in;
  in.package = app::Simulation::DemoPackages().at(0);
  const auto white = sim::DemoSensor().Read(sim::TileReflectance(sim::Tile::White));
  in.peripheral.Serial = in.package.Serial;
  in.peripheral.Type = "lumeno";
  in.peripheral.ScanCount = 5001;
  // Derived from the white tile's reading and this package together, so a change to either changes
  // the factor and with it the computed scan.
  in.peripheral.LedCorrectionFactor = handlers::lumenoCorrectionFactor(in.package, white).value();
  // The sample is dereferenced directly, so the name must be one that FindSample knows.
  in.sense = sim::DemoSensor().Read(*sim::FindSample("dark skin"));
  in.request = {in.package.Serial, {"d65", colorkit::TenDegree}, in.peripheral};
  return in;
}

// Every iteration starts again from the same sense values and ends with the encoded text; no
// socket, serial link or service takes part.
void BM_ScanPipeline(benchmark::State& state) {
  const ScanInputs in = demoInputs();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reading = handlers::MakeSpectrumReading(in.request, in.sense, in.package, in.peripheral);
    utils::Response response("SCAN");
    response.With(std::make_shared<const handlers::SpectrumReading>(std::move(reading).value()));
    const std::string line = handlers::EncodeResponse(response);
    // Overwritten rather than summed: the inputs are fixed, so the last reply's size stands for
    // them all in the counter.
    bytes = line.size();
    benchmark::DoNotOptimize(line.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScanPipeline)->Unit(benchmark::kMicrosecond);

// A pseudo-terminal link that counts the bytes each way.
class CountingLink final : public sim::Link {
 public:
  // The counters belong to the caller and must outlive the link. Because they are only referenced,
  // the totals carry on if the opener builds another link.
  CountingLink(std::unique_ptr<sim::Link> inner, std::atomic<std::uint64_t>& in,
               std::atomic<std::uint64_t>& out)
      : inner_(std::move(inner)), in_(in), out_(out) {}
  // This is the simulator's end of the line, so what it reads is what the service sent to the
  // tethrin. A failed read adds nothing.
  base::Result<std::string> read(std::chrono::milliseconds timeout) override {
    auto bytes = inner_->read(timeout);
    if (bytes.ok()) in_ += bytes->size();
    return bytes;
  }
  base::Error write(std::string_view bytes) override {
    // Counted before the inner write, so the bytes are included even when that write returns an
    // error.
    out_ += bytes.size();
    return inner_->write(bytes);
  }
  void close() override { inner_->close(); }
  std::string path() const override { return inner_->path(); }

 private:
  std::unique_ptr<sim::Link> inner_;
  std::atomic<std::uint64_t>& in_;
  std::atomic<std::uint64_t>& out_;
};

// Sends a command and waits for the line whose event answers it.
std::optional<nlohmann::json> request(testing::LineClient& client, const nlohmann::json& command,
                                      const std::string& event) {
  // The protocol is one JSON document per line, so the newline is what completes the command.
  client.send(command.dump() + "\n");
  for (;;) {
    // The 30 seconds apply to each line, not to the whole wait: an unrelated line starts the time
    // again. Nothing is returned once a read yields no line.
    auto line = client.readLine(30s);
    if (!line) return std::nullopt;
    auto message = nlohmann::json::parse(*line, nullptr, false);
    // Text that is not JSON is marked as discarded instead of throwing, and lines with another
    // event are dropped. A reply that reports an error under the awaited event is returned as
    // well, so callers look for error_code themselves.
    if (!message.is_discarded() && message.value("event", "") == event) return message;
  }
}

void BM_ScanThroughSimulator(benchmark::State& state) {
  // Declared before the simulator so that they are destroyed after it and after the links that
  // refer to them.
  std::atomic<std::uint64_t> toTethrin{0}, fromTethrin{0};
  const sim::LinkOpener pty = sim::PtyLink::Opener("");
  // Wraps each pseudo-terminal as it is opened, so all traffic passes through the counters; a
  // failure to open is handed on unchanged.
  sim::Simulator simulator([&]() -> base::Result<std::unique_ptr<sim::Link>> {
    auto link = pty();
    if (!link.ok()) return link.error();
    return std::unique_ptr<sim::Link>(new CountingLink(std::move(link).value(), toTethrin, fromTethrin));
  });
  sim::AddDemoPeripherals(simulator.tethrin());
  // A pseudo-terminal has no real baud rate, so without pacing the measured scans could not be
  // compared with the wire time computed below.
  simulator.setPacing(true);
  if (!simulator.start().ok()) return state.SkipWithError("no pseudo-terminal");

  config::Configuration config;
  // Port 0 lets the system choose a free port, which the client then gets from service.Port().
  config.Port = 0;
  config.WebPort = 0;
  config.BindAddr = "127.0.0.1";
  config.SerialPort = simulator.path();
  config.Simulate = true;
  std::ostringstream log;
  app::Service service(config, log);
  service.SetDemoPackages(app::Simulation::DemoPackages());
  if (service.Start()) return state.SkipWithError("service did not start");
  service.RunInBackground();

  testing::LineClient client(service.Port());
  const std::string serial(sim::kDemoLumenoSerial);
  // Wait for the tethrin to be adopted, then connect the demo lumeno.
  for (int i = 0; i < 100; ++i) {
    // An error_code in the reply means trying again after 100 ms, up to 100 times, or about ten
    // seconds of sleeping plus the replies. If no try succeeds the setup still goes on, and the
    // scan before the loop is what shows whether the service answers.
    auto started = request(client, {{"command", "STARTBLUETOOTHDISCOVERY"}}, "STARTBLUETOOTHDISCOVERY");
    if (started && !started->contains("error_code")) break;
    std::this_thread::sleep_for(100ms);
  }
  request(client, {{"command", "STOPBLUETOOTHDISCOVERY"}}, "STOPBLUETOOTHDISCOVERY");
  request(client, {{"command", "CONNECT"}, {"parameters", {{"serial", serial}}}}, "DeviceConnected");
  const nlohmann::json scan = {{"command", "SCAN"}, {"parameters", {{"serial", serial}}}};
  // This scan is not measured; it comes before the byte counts are taken, so the traffic of a
  // first scan stays out of the averages.
  if (!request(client, scan, "SCAN")) return state.SkipWithError("scan failed");

  // Discovery, connecting and the first scan have already moved bytes, so the averages are taken
  // from the difference to these values.
  const std::uint64_t in0 = toTethrin, out0 = fromTethrin;
  for (auto _ : state) {
    auto reply = request(client, scan, "SCAN");
    if (!reply || reply->contains("error_code")) return state.SkipWithError("scan failed");
  }
  const double scans = static_cast<double>(state.iterations());
  const double sent = static_cast<double>(toTethrin - in0) / scans;
  const double received = static_cast<double>(fromTethrin - out0) / scans;
  // Both directions are added as if they never overlapped. For 200 bytes sent and 952 received,
  // 1152 bytes make 11520 bits, which take 0.1 s: wire_ms is 100 and the limit is 10 scans a
  // second.
  const double wireSeconds = (sent + received) * kBitsPerByte / kBaud;
  state.counters["bytes_to_tethrin"] = sent;
  state.counters["bytes_from_tethrin"] = received;
  state.counters["wire_ms"] = wireSeconds * 1000.0;
  state.counters["wire_limit_scans_per_s"] = 1.0 / wireSeconds;
  // A rate counter is divided by the elapsed time, here wall time, so it can be set beside
  // wire_limit_scans_per_s.
  state.counters["scans_per_s"] = benchmark::Counter(scans, benchmark::Counter::kIsRate);
  service.Stop();
  service.Link().Stop();
}
// The benchmark thread mostly waits for replies, so CPU time would say little; hence real time.
// The fixed count also spares repeating the whole setup while the library searches for a number of
// iterations.
BENCHMARK(BM_ScanThroughSimulator)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// Whole SCAN commands against -simulate (the in-memory link, no baud rate), without and with
// -record: what writing the transcript costs a scan when the wire does not hide it.
void BM_ScanSimulated(benchmark::State& state) {
  const bool record = state.range(0) != 0;
  auto simulation = app::Simulation::Start("off");
  if (!simulation.ok()) return state.SkipWithError("no simulation");
  config::Configuration config;
  config.Port = 0;
  config.BindAddr = "127.0.0.1";
  config.Simulate = true;
  // The process id keeps benchmark processes running at the same time from writing to one
  // transcript.
  const std::string transcript = (std::filesystem::temp_directory_path() /
                                  ("scan-bench-" + std::to_string(::getpid()) + ".transcript")).string();
  if (record) config.RecordFile = transcript;
  std::ostringstream log;
  // The simulation is attached and the demo packages are set before Start, so the service has both
  // from its first command.
  app::Service service(config, log);
  (*simulation)->Attach(service.Link());
  service.SetDemoPackages(app::Simulation::DemoPackages());
  if (service.Start()) return state.SkipWithError("service did not start");
  service.RunInBackground();

  testing::LineClient client(service.Port());
  const std::string serial(sim::kDemoLumenoSerial);
  request(client, {{"command", "STARTBLUETOOTHDISCOVERY"}}, "STARTBLUETOOTHDISCOVERY");
  request(client, {{"command", "STOPBLUETOOTHDISCOVERY"}}, "STOPBLUETOOTHDISCOVERY");
  request(client, {{"command", "CONNECT"}, {"parameters", {{"serial", serial}}}}, "DeviceConnected");
  const nlohmann::json scan = {{"command", "SCAN"}, {"parameters", {{"serial", serial}}}};
  // Checks that the setup led to an answered scan, and keeps that first scan out of the measured
  // loop.
  if (!request(client, scan, "SCAN")) return state.SkipWithError("scan failed");
  for (auto _ : state) {
    auto reply = request(client, scan, "SCAN");
    if (!reply || reply->contains("error_code")) return state.SkipWithError("scan failed");
  }
  state.counters["scans_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
  service.Stop();
  service.Link().Stop();
  std::error_code ec;
  // Removed only after the service and the link have stopped. Without recording there may be no
  // such file, and the error_code overload keeps the removal from throwing.
  std::filesystem::remove(transcript, ec);
}
// Runs once with record 0 and once with record 1, otherwise alike, so the difference between the
// two times is the cost of the transcript.
BENCHMARK(BM_ScanSimulated)->ArgName("record")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
