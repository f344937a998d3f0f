// Service assembly and the path of a client line.
#include "handlers/service.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "handlers/adapter_commands.h"
#include "handlers/event_forwarding.h"
#include "handlers/get_configuration.h"
#include "utils/errors.h"

namespace bridge::handlers {

Service::Service(config::Configuration config, std::ostream& log_out)
    : config_(std::move(config)),
      log_(log_out, config_.Verbose, config_.IsProcessorLogging),
      work_(asio::make_work_guard(io_)),
      server_(io_, log_, tasks_, counters_),
      link_(config_, log_, tasks_, io_),
      exit_([this](int status) {
        std::fflush(stdout);
        std::cout.flush();
        std::_Exit(status);  // detached tasks may still run: no static destructors
      }) {
  server_.SetLineHandler([this](std::string line) { HandleMessage(std::move(line)); });
  server_.SetOversizeLineMessage(utils::NewErrorResponse("", utils::ErrMalformedJSON).Bytes());
  registerCommands();
}

Service::~Service() {
  // The monitor and every sender waiting on the tethrin end here, before the tasks are awaited.
  link_.Stop();
  Stop();
}

base::Error Service::Start() {
  log_.verboseLine("Starting server... @ {}\n", config::BindAddress(config_));
  if (auto err = server_.Listen(config::BindAddress(config_))) return err;
  // SEAM(packages): load the device package store here; a store that cannot be listed fails Start.
  log_.verboseLine("Server listening for connections");
  // SEAM(adapter): install the callbacks and start the port monitor here.
  RegisterCallback(link_, [this](const utils::Response& response) { Broadcast(response); });
  link_.StartMonitor();
  return {};
}

void Service::Run() { io_.run(); }

void Service::RunInBackground() {
  io_thread_ = std::thread([this] { io_.run(); });
}

void Service::Stop() {
  if (io_thread_.joinable()) {
    asio::post(io_, [this] { server_.Close(); });
    work_.reset();
    io_.stop();
    io_thread_.join();
  } else {
    work_.reset();
    io_.stop();
  }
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
  utils::SocketResponse response(command->CommandName,
                                 [this](std::string bytes) { server_.Broadcast(std::move(bytes)); });
  router_.Execute(*command, response);
}

void Service::registerCommands() {
  router_.Register("GETCONFIGURATION", [this](const Command&, utils::SocketResponse& response) {
    // SEAM(packages): the serials of the package store.
    GetConfiguration(config_, {}, response);
  });
  // SEAM(adapter): GETTETHRIN, STARTBLUETOOTHDISCOVERY, STOPBLUETOOTHDISCOVERY.
  RegisterAdapterCommands(router_, link_);
  // SEAM(peripherals): CONNECT, DISCONNECT, SHUTDOWN.
  // SEAM(scanning): SCAN, SETCALIBRATION.
}

}  // namespace bridge::handlers
