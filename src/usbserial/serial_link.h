// SerialLink: the adapter link of one service. It owns ActiveDevice, the callback slots, the reply
// router and the port monitor, and offers Write, the one way commands reach the tethrin.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <asio.hpp>

#include "base/error.h"
#include "base/log.h"
#include "base/tasks.h"
#include "config/configuration.h"
#include "usbserial/callbacks.h"
#include "usbserial/device.h"
#include "usbserial/port_finder.h"
#include "usbserial/reply_router.h"
#include "usbserial/serial_command.h"
#include "usbserial/serial_port.h"

namespace bridge::usbserial {

// The link's fixed pauses. Tests shorten them; the service uses the defaults.
struct LinkTiming {
  std::chrono::milliseconds openSettle{500};    // before and after opening a port
  std::chrono::milliseconds idlePause{1000};    // monitor pause without a tethrin
  std::chrono::milliseconds activePause{3000};  // monitor pause with one
};

// What one monitor pass saw and did.
enum class MonitorEvent { NoDevice, Lost, Adopted, Replaced, Present };

class SerialLink {
 public:
  // `io` runs the port I/O. All references must outlive the link; the link must outlive every
  // task it starts (the service destroys its Tasks first, which waits for them, after Stop()).
  SerialLink(const config::Configuration& config, base::Log& log, base::Tasks& tasks,
             asio::io_context& io, LinkTiming timing = {});
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Seams: how ports are found and opened. Defaults: MakePortFinder(config), real asio ports.
  void SetPortFinder(std::unique_ptr<PortFinder> finder);
  void SetPortOpener(PortOpener opener);
  // The keep-alive pass over the active tethrin's peripherals, run by the monitor on each pass with
  // an active tethrin when keep-alive is on. The peripheral layer installs it before StartMonitor.
  void SetKeepAlive(std::function<void(Device&)> pass);

  // Reply handlers are registered here before the monitor starts.
  ReplyRouter& Router() { return router_; }
  Callbacks& GetCallbacks() { return callbacks_; }

  // The adopted device or null. Safe from any thread; a caller keeps the device it got alive.
  std::shared_ptr<Device> ActiveDevice() const;

  // Queues the command on the active device, sends it and waits for the reply that claims it.
  // "serial port closed" at once without a device (nothing queued) and when the device closes
  // meanwhile; "ek-command-timed-out" past the command timeout (see Device::Submit).
  base::Result<utils::Response> Write(SerialCommand command);

  // The active device when its port is still the first tethrin listed; otherwise a newly opened
  // device on that port, or null when none is listed or opening fails.
  std::shared_ptr<Device> FindSerialDevice();

  // One monitor pass without its pause (tests drive passes directly).
  MonitorEvent MonitorPass();
  // Starts the monitor task: passes with their pauses until Stop().
  void StartMonitor();
  // Ends the monitor (its current pass finishes first) and closes the active device, which wakes
  // every sender still waiting. Idempotent.
  void Stop();

  // Runs fn in a counted task (the service's Tasks).
  void Spawn(const char* name, std::function<void()> fn);

  const config::Configuration& Config() const { return config_; }
  base::Log& Log() { return log_; }
  asio::io_context& Io() { return io_; }
  const LinkTiming& Timing() const { return timing_; }
  std::chrono::milliseconds CommandTimeout() const;
  // The bound on waiting for the write lock: six command timeouts.
  std::chrono::milliseconds LockWaitBound() const { return CommandTimeout() * 6; }

 private:
  std::shared_ptr<Device> openDevice(const std::string& port_name);
  void adopt(const std::shared_ptr<Device>& device);
  void loseActive(const std::shared_ptr<Device>& active);
  void setActive(std::shared_ptr<Device> device);
  // Sleeps `d` unless Stop() comes first; false when stopping.
  bool pause(std::chrono::milliseconds d);
  void runMonitor();

  const config::Configuration& config_;
  base::Log& log_;
  base::Tasks& tasks_;
  asio::io_context& io_;
  LinkTiming timing_;
  ReplyRouter router_;
  Callbacks callbacks_;

  std::mutex seams_mu_;
  std::unique_ptr<PortFinder> finder_;  // GUARDED_BY(seams_mu_)
  PortOpener opener_;                   // GUARDED_BY(seams_mu_)
  std::function<void(Device&)> keep_alive_;  // GUARDED_BY(seams_mu_)

  mutable std::mutex active_mu_;
  std::shared_ptr<Device> active_;  // GUARDED_BY(active_mu_)

  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;        // GUARDED_BY(stop_mu_)
  bool monitor_running_ = false;  // GUARDED_BY(stop_mu_)
};

}  // namespace bridge::usbserial
