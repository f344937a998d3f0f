// tethrin-bridge: process entry. Reads the command line, then runs the service on this thread, or
// hands -service to the Windows service manager's side.
#include <iostream>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/console.h"
#include "app/runner.h"
#include "app/service_control.h"
#include "config/flags.h"

int main(int argc, char** argv) {
  using namespace bridge;
#ifdef __GLIBC__
  // One allocator arena for the process: its work runs on one thread, and an arena for each helper
  // thread (sixteen package loaders at start-up) would keep that thread's pages for good.
  mallopt(M_ARENA_MAX, 1);
#endif
  config::Configuration config;
  const auto parsed = config::ParseFlags(config, argc, argv, std::cerr);
  if (parsed.version) std::cout << "tethrin-bridge " << BRIDGE_VERSION << std::endl;
  if (parsed.exit) return parsed.status;
  config.IsProcessorLogging = false;
  if (!config.ServiceAction.empty()) return app::ServiceCommand(config, std::cout, std::cerr);
  app::PrepareConsole();
  app::Runner runner;
  return runner.Run(config, std::cout, std::cerr, /*hosted=*/false);
}
