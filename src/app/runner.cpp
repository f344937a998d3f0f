// The bridge's run, from a console or as a service.
#include "app/runner.h"

#include <ostream>

#include "app/service.h"
#include "app/simulate.h"
#include "network/profile_server.h"
#include "usbserial/device.h"

namespace bridge::app {

int Runner::Run(config::Configuration config, std::ostream& out, std::ostream& err, bool hosted,
                std::function<void(std::uint16_t)> started) {
  // The simulated tethrin must outlive the service that talks to it.
  auto simulation = PrepareSimulation(config);
  if (!simulation.ok()) {
    err << simulation.error().text() << std::endl;
    return 1;
  }
  Service service(config, out);
  if (*simulation) (*simulation)->Attach(service.Link());
  if (config.Simulate) service.SetDemoPackages(Simulation::DemoPackages());
  network::ProfileServer profile(service.Tasks(), service.Counters(), &service.Log());
  if (config.Profile) profile.Start("localhost", 6060);
  if (hosted) {
    service.SetExit([&service](int) {
      service.Log().always("[SERVICE] stopped");
      service.Stop();
    });
  }

  if (auto error = service.Start()) {
    if (hosted) service.Log().always("[ERROR] {}", error.text());
    err << error.text() << std::endl;
    return 1;
  }
  if (hosted) service.Log().always("[SERVICE] running, listening on port {}", service.Port());
  if (started) started(service.Port());
  attach(&service);
  service.Run();
  attach(nullptr);
  return 0;
}

void Runner::attach(Service* service) {
  base::MutexLock lock(mu_);
  service_ = service;
  if (stop_requested_) beginStop();
}

void Runner::RequestStop() {
  base::MutexLock lock(mu_);
  stop_requested_ = true;
  beginStop();
}

// Runs SHUTDOWN's own path on the I/O thread, so the stop disconnects the same way; the exit
// function a hosted Run sets then ends the loop.
void Runner::beginStop() {
  if (service_ == nullptr || stop_begun_) return;
  stop_begun_ = true;
  Service& service = *service_;
  asio::post(service.Io(), [&service] {
    const auto device = service.Link().ActiveDevice();
    const std::size_t peripherals = device ? device->Registry().List().size() : 0;
    // Says what the stop waits for: each disconnect is bounded by the adapter timeout.
    service.Log().always("[SERVICE] stopping: disconnecting {} peripheral(s)", peripherals);
    asio::co_spawn(service.Io(), service.Shutdown(), asio::detached);
  });
}

}  // namespace bridge::app
