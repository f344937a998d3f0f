// The in-process simulated tethrin of -simulate.
#include "app/simulate.h"

#include "packagestore/file_info.h"
#include "sim/demo.h"
#include "sim/demo_package.h"
#include "sim/samples.h"
#include "sim/sensor_model.h"
#include "sim/simulator.h"

#if defined(__unix__) || defined(__APPLE__)
#include "sim/pty_link.h"
#endif

namespace bridge::app {

namespace {

// A pseudo-terminal where the platform has them. Elsewhere the simulator would run on an in-memory
// link handed to the adapter link through its port-opener seam; until that port exists, -simulate
// reports that it cannot start.
sim::LinkOpener linkOpener() {
#if defined(__unix__) || defined(__APPLE__)
  return sim::PtyLink::Opener("");
#else
  return []() -> base::Result<std::unique_ptr<sim::Link>> {
    return base::Error("simulation needs a pseudo-terminal on this platform");
  };
#endif
}

// The demo lumeno's scans walk through its white, green and blue tiles and then the colour checker
// patches, over and over, so a client without hardware can calibrate with its first three scans
// and then see real colours.
sim::SenseSource cycleThroughSamples() {
  std::vector<std::vector<double>> readings;
  for (const std::string& name : sim::SampleNames()) {
    if (auto reflectance = sim::FindSample(name)) readings.push_back(sim::DemoSensor().Read(*reflectance));
  }
  return [readings = std::move(readings), next = std::size_t{0}]() mutable {
    if (readings.empty()) return std::vector<double>{};
    const std::vector<double>& reading = readings[next];
    next = (next + 1) % readings.size();
    return reading;
  };
}

}  // namespace

Simulation::Simulation(std::unique_ptr<sim::Simulator> simulator) : simulator_(std::move(simulator)) {}

Simulation::~Simulation() = default;

base::Result<std::unique_ptr<Simulation>> Simulation::Start() {
  auto simulator = std::make_unique<sim::Simulator>(linkOpener());
  sim::AddDemoPeripherals(simulator->tethrin());
  simulator->tethrin().setSenseSource(sim::kDemoLumenoSerial, cycleThroughSamples());
  if (auto err = simulator->start()) return err;
  return std::unique_ptr<Simulation>(new Simulation(std::move(simulator)));
}

std::string Simulation::PortPath() const { return simulator_->path(); }

std::vector<packagestore::FileInfo> Simulation::DemoPackages() {
  std::vector<packagestore::FileInfo> packages;
  auto lumeno = packagestore::ParseFileInfo(sim::MakeDemoPackageText(sim::kDemoLumenoSerial));
  if (lumeno.ok()) packages.push_back(std::move(lumeno).value());
  return packages;
}

base::Result<std::unique_ptr<Simulation>> PrepareSimulation(config::Configuration& config) {
  if (!config.Simulate || !config.SerialPort.empty()) return std::unique_ptr<Simulation>();
  auto simulation = Simulation::Start();
  if (!simulation.ok()) return simulation.error();
  config.SerialPort = (*simulation)->PortPath();
  return simulation;
}

}  // namespace bridge::app
