// Service assembly and the path of a client line.
#include "handlers/service.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "colorkit/lab_bucket.h"
#include "handlers/adapter_commands.h"
#include "handlers/calibration.h"
#include "handlers/connection_commands.h"
#include "handlers/event_forwarding.h"
#include "handlers/get_configuration.h"
#include "handlers/scan.h"
#include "packagestore/location.h"
#include "usbserial/connection.h"
#include "utils/errors.h"

namespace bridge::handlers {

// Assembles the service around one io context and carries each client line through it. The server
// passes a line to HandleMessage, which decodes it and lets the router run the registered handler;
// the reply leaves through the server's Broadcast. Handlers share the adapter link and the package
// store, which scan_context_ joins for scanning and calibration. Start must come before clients
// can be served, then either Run drives the loop on the caller's thread or RunInBackground gives
// it a thread of its own. Stop ends both forms.
Service::Service(config::Configuration config, std::ostream& log_out)
    : config_(std::move(config)),
      log_(log_out, config_.Verbose, config_.IsProcessorLogging),
      work_(asio::make_work_guard(io_)),
      server_(io_, log_, tasks_, counters_),
      link_(config_, log_, tasks_, io_),
      store_(log_, tasks_),
      scan_context_(link_, store_),
      exit_([](int status) {
        // std::_Exit need not flush open streams, so buffered output is pushed out first or it
        // could be lost.
        std::fflush(stdout);
        std::cout.flush();
        std::_Exit(status);  // detached tasks may still run: no static destructors
      }) {
  // Until the adapter link waits without blocking, a line still runs synchronously here.
  server_.SetLineHandler([this](std::string line) -> asio::awaitable<void> {
    HandleMessage(std::move(line));
    co_return;
  });
  // Built once as finished bytes. The command name is empty because an oversize line is dropped
  // without being decoded.
  server_.SetOversizeLineMessage(utils::NewErrorResponse("", utils::ErrMalformedJSON).Bytes());
  registerCommands();
}

Service::~Service() {
  // The monitor and every sender waiting on the tethrin end here, before the tasks are awaited.
  link_.Stop();
  Stop();
}

// Stops at the first step that fails and returns its error, so the monitor starts only once the
// address is bound and the packages are loaded.
base::Error Service::Start() {
  log_.verboseLine("Starting server... @ {}\n", config::BindAddress(config_));
  if (auto err = server_.Listen(config::BindAddress(config_))) return err;
  if (auto err = loadPackages()) return err;
  colorkit::GBuckets();  // the Lab bucket grid is built once, before the first client
  log_.verboseLine("Server listening for connections");
  RegisterCallback(link_, [this](const utils::Response& response) { Broadcast(response); },
                   CorrectionFactorHooks(store_, log_));
  // Started after the callback is registered, so what the monitor brings in already has a way to
  // the clients.
  link_.StartMonitor();
  return {};
}

base::Error Service::loadPackages() {
  const packagestore::StoreLocation location = packagestore::ChooseLocation(
      config_.PackagesDir, config_.Simulate, packagestore::ExecutableDir());
  switch (location.kind) {
    case packagestore::StoreLocation::Kind::Directory:
      return store_.Start(location.path);
    case packagestore::StoreLocation::Kind::Demo:
      store_.StartWith(demo_packages_);
      return {};
    case packagestore::StoreLocation::Kind::Empty:
      store_.StartWith({});
      return {};
  }
  // Reached only by a kind outside the cases above; it counts as success and leaves the store
  // unstarted.
  return {};
}

void Service::Run() { io_.run(); }

void Service::RunInBackground() {
  io_thread_ = std::thread([this] { io_.run(); });
}

void Service::Stop() {
  // A joinable thread means RunInBackground was used. After the join it is no longer joinable, so
  // a second call, such as the destructor's after an explicit Stop, takes the other branch.
  if (io_thread_.joinable()) {
    asio::post(io_, [this] { server_.Close(); });
    work_.reset();
    io_.stop();
    io_thread_.join();
  } else {
    work_.reset();
    io_.stop();
  }
  // In the background case the thread has been joined by now, so no handler runs alongside this.
  // It also closes the server when io_.stop() ended the loop before the posted Close had its turn.
  server_.Close();
}

void Service::Broadcast(const utils::Response& response) { server_.Broadcast(response.Bytes()); }

void Service::HandleMessage(std::string line) {
  log_.line(fmt::format("[RX SERVER] {}\n", line));
  auto command = DecodeCommand(line);
  if (!command.ok()) {
    log_.verboseLine("[RX SERVER]{} {}\n", command.error().text(), line);
    Broadcast(utils::NewErrorResponse("", utils::ErrMalformedJSON));
    return;
  }
  // HandleMessage is not told which client sent the line, so the reply goes out as a broadcast
  // that carries the command name.
  utils::SocketResponse response(command->CommandName,
                                 [this](std::string bytes) { server_.Broadcast(std::move(bytes)); });
  router_.Execute(*command, response);
}

void Service::registerCommands() {
  router_.Register("GETCONFIGURATION", [this](const Command&, utils::SocketResponse& response) {
    // Serials is read on each request, so the answer reflects the store at that moment.
    GetConfiguration(config_, store_.Serials(), response);
  });
  RegisterAdapterCommands(router_, link_);
  RegisterConnectionCommands(router_, link_, [this](int status) { exit_(status); });
  // The peripheral replies and the keep-alive pass go in before the monitor can adopt a tethrin.
  usbserial::RegisterPeripheralReplies(link_);
  usbserial::InstallKeepAlive(link_);
  router_.Register("SCAN", [this](const Command& command, utils::SocketResponse& response) {
    Scan(command, response, scan_context_);
  });
  router_.Register("SETCALIBRATION", [this](const Command& command, utils::SocketResponse& response) {
    SetCalibrationScans(command, response, scan_context_);
  });
}

}  // namespace bridge::handlers
