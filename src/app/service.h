// Service: the whole bridge in one object. It owns the configuration, the diagnostics log, the
// task counter, the io_context that runs all socket and serial-port I/O, the TCP server (the line
// port and the web port) and the command router, and wires the adapter link to them. main() makes one; tests can make several.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <thread>

#include "base/asio.h"

#include "base/error.h"
#include "base/log.h"
#include "base/recent_lines.h"
#include "base/tasks.h"
#include "base/transcript.h"
#include "config/configuration.h"
#include "handlers/command.h"
#include "handlers/router.h"
#include "handlers/get_diagnostics.h"
#include "handlers/link_scan_context.h"
#include "network/counters.h"
#include "network/server.h"
#include "packagestore/file_info.h"
#include "packagestore/package_store.h"
#include "usbserial/serial_link.h"

namespace bridge::app {

class Service {
 public:
  // The diagnostics go to `log_out`, or with -log_file to that file, rotated by size.
  Service(config::Configuration config, std::ostream& log_out);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Start-up after the command line: listen, load the stores, start the manager and the monitor.
  // Fails with the error that stops the process (listening failed, store not listable).
  base::Error Start();

  // Runs the I/O loop on the calling thread until Stop() (main's starting thread does this).
  void Run();
  // Runs the I/O loop on a thread of its own (tests).
  void RunInBackground();
  // Stops the I/O loop and closes every client; tasks still running finish on their own bounds.
  void Stop();

  // SHUTDOWN's path without a client: disconnects the peripherals, then calls the exit function.
  // On the I/O thread.
  asio::awaitable<void> Shutdown();

  // Ends the process with `status` after flushing stdout; set by SHUTDOWN. Tests replace it.
  void SetExit(std::function<void(int)> exit_fn) { exit_ = std::move(exit_fn); }

  std::uint16_t Port() const { return server_.Port(); }
  // The web face's port; 0 when it is off.
  std::uint16_t WebPort() const { return server_.WebPort(); }
  base::Log& Log() { return log_; }
  base::Tasks& Tasks() { return tasks_; }
  network::Counters& Counters() { return counters_; }
  asio::io_context& Io() { return io_; }
  usbserial::SerialLink& Link() { return link_; }
  const packagestore::PackageStore& Packages() const { return store_; }

  // The packages a simulated service starts with when no -packages directory is given. Set before
  // Start().
  void SetDemoPackages(std::vector<packagestore::FileInfo> packages) {
    demo_packages_ = std::move(packages);
  }

  // Encodes a response and sends it to every client.
  void Broadcast(const utils::Response& response);
  // One received line of client connection `connection`: decode, route, run (a coroutine on the
  // I/O thread).
  asio::awaitable<void> HandleMessage(std::string line, std::uint64_t connection = 0);

  // The -record transcript, or null.
  base::Transcript* Transcript() { return transcript_.get(); }

 private:
  // Sends an encoded message to every client (and into the transcript).
  void send(std::string message);
  base::Error loadPackages();
  // With -simulate the simulated tethrin is adopted before the first client can ask for it.
  void adoptSimulatedTethrin();

  config::Configuration config_;
  // The stream or the log file behind log_, and the last lines written to it.
  std::unique_ptr<base::LogSink> log_sink_;
  base::RecentLines recent_lines_;
  base::Log log_;
  // With -record: every adapter byte and client line, in a file of its own.
  std::unique_ptr<base::Transcript> transcript_;
  handlers::DiagnosticsFacts diagnostics_;
  handlers::DiagnosticsSources diagnostics_sources_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  network::Counters counters_;
  network::Server server_;
  // The adapter link: ActiveDevice, the callback slots and the port monitor.
  usbserial::SerialLink link_;
  // The device packages, loaded by Start() before any client is accepted; read-only afterwards.
  packagestore::PackageStore store_;
  std::vector<packagestore::FileInfo> demo_packages_;
  // What SCAN and SETCALIBRATION see of the link and the store.
  handlers::LinkScanContext scan_context_;
  std::function<void(int)> exit_;
  // What the client commands use of the service, and the table that runs them.
  handlers::CommandServices commands_;
  handlers::Router router_;
  std::thread io_thread_;
  // Declared last so it is destroyed first: its destructor waits for the tasks that still use the
  // members above.
  base::Tasks tasks_;
};

}  // namespace bridge::app
