// Request → reply round trips over loopback TCP through the whole client path: line reassembly,
// a task per line, decoding, routing, GETCONFIGURATION, encoding and the broadcast.
#include <benchmark/benchmark.h>

#include <sstream>

#include "app/service.h"
#include "support/line_client.h"

namespace {

using namespace bridge;

config::Configuration benchConfig() {
  config::Configuration c;
  c.BindAddr = "127.0.0.1";
  c.Port = 0;
  c.WebPort = 0;
  c.SerialPort = "/nonexistent/tethrin";  // no adapter: the monitor finds nothing
  return c;
}

void BM_RoundTrip(benchmark::State& state) {
  std::ostringstream log;
  app::Service service(benchConfig(), log);
  if (service.Start()) {
    state.SkipWithError("service did not start");
    return;
  }
  service.RunInBackground();
  const int clients = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<testing::LineClient>> others;
  for (int i = 1; i < clients; ++i) others.push_back(std::make_unique<testing::LineClient>(service.Port()));
  testing::LineClient client(service.Port());
  const std::string request = "{\"command\":\"GETCONFIGURATION\"}\n";
  for (auto _ : state) {
    client.send(request);
    auto reply = client.readLine();
    if (!reply) {
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  // Every other client got every reply; drain so the server never sees them as slow.
  for (auto& other : others) {
    while (other->readLine(std::chrono::milliseconds(50))) {
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTrip)->Arg(1)->Arg(10)->Iterations(2000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
