// tethrin-bridge: process entry. Reads the command line, then runs the service on this thread.
#include <iostream>

#include "config/flags.h"
#include "app/console.h"
#include "app/service.h"
#include "app/simulate.h"
#include "network/profile_server.h"

int main(int argc, char** argv) {
  using namespace bridge;
  config::Configuration config;
  const auto parsed = config::ParseFlags(config, argc, argv, std::cerr);
  if (parsed.version) std::cout << "tethrin-bridge " << BRIDGE_VERSION << std::endl;
  if (parsed.exit) return parsed.status;
  config.IsProcessorLogging = false;
  app::PrepareConsole();

  // The simulated tethrin must outlive the service that talks to it.
  auto simulation = app::PrepareSimulation(config);
  if (!simulation.ok()) {
    std::cerr << simulation.error().text() << std::endl;
    return 1;
  }
  app::Service service(config, std::cout);
  if (*simulation) (*simulation)->Attach(service.Link());
  if (config.Simulate) service.SetDemoPackages(app::Simulation::DemoPackages());
  network::ProfileServer profile(service.Tasks(), service.Counters(), &service.Log());
  if (config.Profile) profile.Start("localhost", 6060);

  if (auto err = service.Start()) {
    std::cerr << err.text() << std::endl;
    return 1;
  }
  service.Run();
  return 0;
}
