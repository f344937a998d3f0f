// Runner: the bridge's life from a parsed command line to its exit status, the same from a console
// and under the Windows service manager. Hosted (a service) it differs in three ways: SHUTDOWN and
// the service manager's stop both end the I/O loop cleanly instead of ending the process, the
// start and the stop are logged, and start-up errors go to the log (a service has no console).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>

#include "base/mutex.h"
#include "config/configuration.h"

namespace bridge::app {

class Service;

class Runner {
 public:
  Runner() = default;
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Builds the bridge (and the -simulate tethrin), starts it and runs its I/O loop on the calling
  // thread. `started`, if given, is called on this thread once the port listens. Returns 0 after
  // a clean stop, 1 when start-up failed. Diagnostics go to `out` (or the -log_file), start-up
  // errors to `err` as well.
  int Run(config::Configuration config, std::ostream& out, std::ostream& err, bool hosted,
          std::function<void(std::uint16_t port)> started = {});

  // From any thread, at any time (before Run has a bridge too): the clean stop of a hosted run.
  // Peripherals are disconnected as SHUTDOWN does, then the loop ends and Run returns.
  void RequestStop();

 private:
  void attach(Service* service);
  void beginStop() REQUIRES(mu_);

  base::Mutex mu_;
  Service* service_ GUARDED_BY(mu_) = nullptr;
  bool stop_requested_ GUARDED_BY(mu_) = false;
  bool stop_begun_ GUARDED_BY(mu_) = false;  // a second stop control changes nothing
};

}  // namespace bridge::app
