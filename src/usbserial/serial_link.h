// SerialLink: the adapter link of one service. It owns ActiveDevice, the callback slots, the reply
// router and the port monitor, and offers Write, the one way commands reach the tethrin. All of it
// runs on one I/O thread: waiting is done by coroutines and timers, never by threads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/asio.h"

#include "base/error.h"
#include "base/log.h"
#include "base/signal.h"
#include "base/tasks.h"
#include "base/transcript.h"
#include "usbserial/adapter_protocol.h"
#include "usbserial/callbacks.h"
#include "usbserial/device.h"
#include "usbserial/device_host.h"
#include "usbserial/port_finder.h"
#include "usbserial/reply_router.h"
#include "usbserial/serial_port.h"

namespace bridge::usbserial {

// What the link takes from the command line.
struct LinkOptions {
  std::int64_t commandTimeoutMs = 10000;  // the bound on a command's reply, 1..3600000
  bool keepAlive = false;                 // periodic refreshes of connected peripherals
  std::string serialPort;                 // a fixed port instead of the USB search
};

// The link's fixed pauses. Tests shorten them; the service uses the defaults.
struct LinkTiming {
  std::chrono::milliseconds openSettle{500};    // before and after opening a port
  std::chrono::milliseconds idlePause{1000};    // monitor pause without a tethrin
  std::chrono::milliseconds activePause{3000};  // monitor pause with one
};

// What the monitor made of one listed port, for diagnostics.
struct PortVerdict {
  PortInfo Port;
  // "tethrin" (answered the probe; the one in use, or a second one ignored), "left alone" (did
  // not answer; not probed again until it is unplugged), "open failed", "not asked" (listed after
  // the tethrin in use), or "not a tethrin" (other USB ids, or no USB device): never opened.
  std::string Verdict;
  std::string Detail;  // the probe's answer or failure, the open error
};

// What one monitor pass saw and did.
enum class MonitorEvent { NoDevice, Lost, Adopted, Replaced, Present, Stopped };

class SerialLink final : public DeviceHost {
 public:
  // `io` runs the port I/O and every coroutine of the link. All references must outlive the link.
  SerialLink(LinkOptions options, base::Log& log, base::Tasks& tasks, asio::io_context& io,
             LinkTiming timing = {});
  ~SerialLink() override;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Seams: how ports are found and opened. Defaults: MakePortFinder(serialPort), real asio ports.
  // Set them before the monitor starts.
  void SetPortFinder(std::unique_ptr<PortFinder> finder);
  void SetPortOpener(PortOpener opener);
  // The keep-alive pass over the active tethrin's peripherals, run by the monitor on each pass with
  // an active tethrin when keep-alive is on. The peripheral layer installs it before StartMonitor.
  void SetKeepAlive(std::function<asio::awaitable<void>(std::shared_ptr<Device>)> pass);
  // Records every byte on the adapter ports into `transcript` (-record); it must outlive the link.
  // Set before the monitor starts.
  void SetTranscript(base::Transcript* transcript) { transcript_ = transcript; }
  // The bound on a candidate's answer to the version probe (tests lengthen it under sanitizers).
  void SetProbeBound(std::chrono::milliseconds bound) { probe_bound_ = bound; }

  // The reply router; tests stand fake handlers in before the monitor starts.
  ReplyRouter& Router() { return router_; }
  const ReplyRouter& Replies() const override { return router_; }
  Callbacks& GetCallbacks() override { return callbacks_; }

  // The adopted device or null. I/O thread only; a caller keeps the device it got alive.
  std::shared_ptr<Device> ActiveDevice() const { return active_; }

  // Queues the command on the active device, sends it and waits for the reply that answers it
  // (see Device::Submit). "serial port closed" at once without a device.
  // REQUIRES: running on the I/O thread.
  asio::awaitable<base::Result<utils::Response>> Write(SerialCommand command);

  // The active device when its port is still the first tethrin listed; otherwise a newly opened
  // device on that port, or null when none is listed or opening fails.
  asio::awaitable<std::shared_ptr<Device>> FindSerialDevice();

  // One monitor pass without its pause (tests drive passes directly). Passes run one at a time: a
  // pass asked for while another is still at work (the service's first pass, which it stops
  // waiting for after a bound) starts once that one has ended, so two passes never open the port.
  asio::awaitable<MonitorEvent> MonitorPass();
  // Starts the monitor task: passes with their pauses until Stop().
  void StartMonitor();
  // Ends the monitor and closes the active device, which fails every command still waiting.
  // Safe from any thread (the work is done on the I/O thread); idempotent.
  void Stop();

  // Runs a coroutine as a counted task on the I/O thread.
  void Spawn(const char* name, asio::awaitable<void> work) override;
  asio::awaitable<base::Error> Refresh(BluetoothDevice& peripheral) override;

  // The ports of the latest listing with what the monitor made of each, in listing order.
  // I/O thread only.
  std::vector<PortVerdict> Ports() const;

  const LinkOptions& Options() const { return options_; }
  base::Log& Log() override { return log_; }
  asio::io_context& Io() override { return io_; }
  const LinkTiming& Timing() const { return timing_; }
  std::chrono::milliseconds CommandTimeout() const override;
  // The bound on a command's wait for the wire: six command timeouts.
  std::chrono::milliseconds QueueWaitBound() const override { return CommandTimeout() * 6; }

 private:
  asio::awaitable<std::shared_ptr<Device>> openDevice(const PortInfo& port);
  // Notes the listing: forgets ports that are gone (a left-alone port is probed again when it is
  // plugged in again) and keeps the order for Ports().
  void noteListing(const std::vector<PortInfo>& ports);
  // Sets a port's verdict, logging the change in one line.
  void judge(const PortInfo& port, std::string verdict, std::string detail, std::string line);
  asio::awaitable<void> adopt(const std::shared_ptr<Device>& device);
  asio::awaitable<void> loseActive(const std::shared_ptr<Device>& active);
  void setActive(std::shared_ptr<Device> device);
  // Waits `d` unless Stop() comes first; false when stopping.
  asio::awaitable<bool> pause(std::chrono::milliseconds d);
  asio::awaitable<void> runMonitor();
  asio::awaitable<MonitorEvent> monitorPass();
  // The platform's port list, taken on a worker thread: walking the ports (SetupAPI, or the open
  // probe of a fixed port) can take long, and the I/O thread keeps serving meanwhile.
  asio::awaitable<base::Result<std::vector<PortInfo>>> listPorts();
  bool stopping() const { return stopping_.load(); }

  LinkOptions options_;
  base::Log& log_;
  base::Tasks& tasks_;
  asio::io_context& io_;
  LinkTiming timing_;
  ReplyRouter router_;
  Callbacks callbacks_;

  // Set before the monitor starts; used by one enumeration at a time on a worker thread afterwards.
  std::shared_ptr<PortFinder> finder_;
  PortOpener opener_;
  std::function<asio::awaitable<void>(std::shared_ptr<Device>)> keep_alive_;

  std::shared_ptr<Device> active_;  // I/O thread only
  base::Transcript* transcript_ = nullptr;
  std::chrono::milliseconds probe_bound_{500};
  // The latest listing's names in order, and the verdict on every port listed since it came.
  std::vector<std::string> listed_;               // I/O thread only
  std::map<std::string, PortVerdict> verdicts_;   // I/O thread only

  std::atomic<bool> stopping_{false};
  asio::steady_timer pause_timer_;  // I/O thread only
  // One monitor pass at a time (I/O thread only): waiters sleep on pass_done_ until it ends.
  bool pass_running_ = false;
  base::Signal pass_done_;
};

}  // namespace bridge::usbserial
