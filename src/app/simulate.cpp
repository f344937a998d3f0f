// The in-process simulated tethrin of -simulate.
#include "app/simulate.h"

#include <string>

#include "app/memory_port_io.h"
#include "packagestore/file_info.h"
#include "sim/demo.h"
#include "sim/demo_package.h"
#include "sim/demo_walk.h"
#include "sim/memory_link.h"
#include "sim/simulator.h"
#include "usbserial/serial_link.h"

namespace bridge::app {

namespace {

// Lists the simulated tethrin, with the tethrin's USB identity, while it is plugged in.
class SimulatedPortFinder final : public usbserial::PortFinder {
 public:
  explicit SimulatedPortFinder(const sim::Simulator& simulator) : simulator_(simulator) {}
  // Plug state is read afresh on each call; an unplugged tethrin gives an empty list, not an
  // error.
  base::Result<std::vector<usbserial::PortInfo>> ListPorts() override {
    std::vector<usbserial::PortInfo> ports;
    if (simulator_.plugged()) {
      ports.push_back(usbserial::PortInfo{Simulation::kPortName, true, usbserial::TethrinVID,
                                          usbserial::TethrinPID});
    }
    return ports;
  }

 private:
  // Not owned: the Simulation's simulator must outlive this finder, which is handed to the serial
  // link.
  const sim::Simulator& simulator_;
};

// The demo lumeno's sensor, adjustable for a session through -simulate_sensor ("noise=0 seed=7",
// "off"; see sim/README.md); a bad item stops the service rather than run with other numbers.
base::Result<sim::DemoSettings> demoSettings(const std::string& text) {
  sim::DemoSettings settings;
  // ApplyDemoSettings fills `settings` in place. The new Error keeps only the text, prefixed with
  // the option's name, so its code is 0.
  if (auto err = sim::ApplyDemoSettings(text, settings)) return base::Error("-simulate_sensor: " + err.text());
  return settings;
}

}  // namespace

Simulation::Simulation(std::unique_ptr<sim::MemoryLinkOpener> links,
                       std::unique_ptr<sim::Simulator> simulator)
    : links_(std::move(links)), simulator_(std::move(simulator)) {}

// Defined here because the header only forward-declares the types the unique_ptrs delete. Members
// go in reverse order: the simulator before the links whose opener it was built with.
Simulation::~Simulation() = default;

base::Result<std::unique_ptr<Simulation>> Simulation::Start(const std::string& sensorSettings) {
  auto settings = demoSettings(sensorSettings);
  if (!settings.ok()) return settings.error();
  auto links = std::make_unique<sim::MemoryLinkOpener>();
  auto simulator = std::make_unique<sim::Simulator>(links->opener());
  sim::AddDemoPeripherals(simulator->tethrin(), settings->sensor);
  sim::StartDemoWalk(simulator->tethrin(), sim::kDemoLumenoSerial);
  // On failure the locals unwind, simulator first, and no Simulation is created.
  if (auto err = simulator->start()) return err;
  // The constructor is private, so make_unique cannot call it. Moving the pointers leaves both
  // heap objects at their addresses.
  return std::unique_ptr<Simulation>(new Simulation(std::move(links), std::move(simulator)));
}

void Simulation::Attach(usbserial::SerialLink& link) {
  // Finder and opener get the same kPortName, so the port listed is the one that opens.
  link.SetPortFinder(std::make_unique<SimulatedPortFinder>(*simulator_));
  link.SetPortOpener(MemoryPortOpener(link.Io(), *links_, kPortName));
}

std::vector<packagestore::FileInfo> Simulation::DemoPackages() {
  std::vector<packagestore::FileInfo> packages;
  auto lumeno = packagestore::ParseFileInfo(sim::MakeDemoPackageText(sim::kDemoLumenoSerial));
  // A package that fails to parse is left out, which leaves the list empty.
  if (lumeno.ok()) packages.push_back(std::move(lumeno).value());
  return packages;
}

base::Result<std::unique_ptr<Simulation>> PrepareSimulation(const config::Configuration& config) {
  // A null pointer here is still an ok() Result, so callers must test both: Simulate with
  // SerialPort "COM3" gives ok() and null.
  if (!config.Simulate || !config.SerialPort.empty()) return std::unique_ptr<Simulation>();
  return Simulation::Start(config.SimulateSensor);
}

}  // namespace bridge::app
