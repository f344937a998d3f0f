// Service assembly and the path of a client line.
#include "app/service.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>

#include "base/log_file.h"
#include "base/text.h"
#include "handlers/adapter_commands.h"
#include "handlers/calibration.h"
#include "handlers/connection_commands.h"
#include "handlers/event_forwarding.h"
#include "handlers/get_configuration.h"
#include "handlers/get_diagnostics.h"
#include "handlers/response_json.h"
#include "app/service_command_line.h"
#include "handlers/scan.h"
#include "packagestore/location.h"
#include "usbserial/connection.h"
#include "utils/errors.h"

namespace bridge::app {

namespace {

// The options as they were given, less the defaults (what a supporter needs to reproduce a run).
std::vector<std::string> commandLineOptions(const config::Configuration& config) {
  std::error_code ec;
  std::vector<std::string> args = ServiceArguments(config, std::filesystem::current_path(ec));
  args.erase(args.begin(), args.begin() + 2);  // "-service run"
  return args;
}

// A handful of files: enough history to cover an incident, bounded on disk at 5 x -log_max_mb.
constexpr int kKeptLogFiles = 5;

// How much of a received line its log line shows: a command in full, a megabyte line not.
constexpr std::size_t kLoggedLineBytes = 2048;

network::ServerLimits serverLimits(const config::Configuration& config) {
  network::ServerLimits limits;
  limits.maxConnections = static_cast<std::size_t>(config.MaxClients);
  return limits;
}

std::unique_ptr<base::LogSink> makeLogSink(const config::Configuration& config, std::ostream& out) {
  if (config.LogFile.empty()) return std::make_unique<base::StreamSink>(out);
  base::LogFileOptions options;
  options.path = std::filesystem::path(config.LogFile);
  options.max_bytes = static_cast<std::uint64_t>(config.LogMaxMb) << 20;
  options.kept_files = kKeptLogFiles;
  return std::make_unique<base::LogFile>(std::move(options));
}

std::unique_ptr<base::Transcript> makeTranscript(const config::Configuration& config) {
  if (config.RecordFile.empty()) return nullptr;
  base::LogFileOptions options;
  options.path = std::filesystem::path(config.RecordFile);
  options.max_bytes = static_cast<std::uint64_t>(config.LogMaxMb) << 20;
  options.kept_files = kKeptLogFiles;
  std::string line;
  for (const std::string& arg : commandLineOptions(config)) line += (line.empty() ? "" : " ") + arg;
  return std::make_unique<base::Transcript>(std::move(options), config.Version, line);
}

#ifndef BRIDGE_BUILD_VERSION
#define BRIDGE_BUILD_VERSION "unknown"
#endif

handlers::DiagnosticsFacts diagnosticsFacts(const config::Configuration& config) {
  handlers::DiagnosticsFacts facts;
  facts.version = config.Version;
  facts.build = BRIDGE_BUILD_VERSION;
  facts.options = commandLineOptions(config);
  facts.started = std::chrono::steady_clock::now();
#ifdef _WIN32
  facts.platform = "windows";
#else
  facts.platform = "linux";
#endif
  facts.webPort = config.WebPort;
  facts.allowedOrigins = config.AllowedOrigins;
  facts.logFile = config.LogFile;
  facts.recordFile = config.RecordFile;
  return facts;
}

}  // namespace

Service::Service(config::Configuration config, std::ostream& log_out)
    : config_(std::move(config)),
      log_sink_(makeLogSink(config_, log_out)),
      recent_lines_(*log_sink_),
      // Diagnostics go through a bounded queue to a writer thread: a stalled stdout or a failing
      // log file must never stop the I/O thread.
      log_(recent_lines_, config_.Verbose, config_.IsProcessorLogging, base::LogMode::Queued),
      transcript_(makeTranscript(config_)),
      diagnostics_(diagnosticsFacts(config_)),
      work_(asio::make_work_guard(io_)),
      server_(io_, log_, tasks_, counters_, serverLimits(config_)),
      link_(usbserial::LinkOptions{config_.CommandTimeoutMs, config_.IsKeepAliveEnabled,
                                   config_.SerialPort},
            log_, tasks_, io_),
      store_(log_, tasks_),
      scan_context_(link_, store_),
      exit_([this](int status) {
        if (transcript_) transcript_->flush();
        log_.flush();
        std::fflush(stdout);
        std::cout.flush();
        std::_Exit(status);  // detached tasks may still run: no static destructors
      }),
      commands_{link_, scan_context_, config_, store_, diagnostics_, diagnostics_sources_,
                [this](int status) { exit_(status); }},
      router_(commands_) {
  server_.SetLineHandler([this](std::string line, std::uint64_t connection) {
    return HandleMessage(std::move(line), connection);
  });
  server_.SetCommandCheck([](std::string_view line) { return handlers::IsCommand(line); });
  server_.SetMalformedLineMessage(handlers::EncodeResponse(utils::NewErrorResponse("", utils::ErrMalformedJSON)));
  link_.SetTranscript(transcript_.get());
  diagnostics_sources_.recentLogLines = [this] { return recent_lines_.Lines(); };
  diagnostics_sources_.droppedLogLines = [this] { return log_.droppedLines(); };
  diagnostics_sources_.droppedTranscriptEvents = [this] {
    return transcript_ ? transcript_->DroppedEvents() : std::uint64_t{0};
  };
  server_.SetAllowedOrigins(config_.AllowedOrigins);
  // The keep-alive pass goes in before the monitor can adopt a tethrin.
  usbserial::InstallKeepAlive(link_);
}

Service::~Service() {
  // The monitor and every sender waiting on the tethrin end here, before the tasks are awaited.
  link_.Stop();
  Stop();
}

base::Error Service::Start() {
  log_.verboseLine("Starting server... @ {}\n", config::BindAddress(config_));
  if (transcript_ && !transcript_->ready()) {
    return base::Error("-record: cannot write " + config_.RecordFile);
  }
  handlers::RegisterCallback(link_, [this](const utils::Response& response) { Broadcast(response); },
                             handlers::CorrectionFactorHooks(store_, log_));
  if (auto err = loadPackages()) return err;
  if (config_.Simulate) adoptSimulatedTethrin();
  if (auto err = server_.Listen(config::BindAddress(config_))) return err;
  if (config_.WebPort != 0) {
    if (auto err = server_.ListenWeb(config::WebBindAddress(config_))) return err;
    log_.verboseLine("Dashboard at http://localhost:{}/", server_.WebPort());
  }
  log_.verboseLine("Server listening for connections");
  link_.StartMonitor();
  return {};
}

void Service::adoptSimulatedTethrin() {
  // The first monitor pass, run here on the starting thread before the I/O thread exists.
  auto pass = asio::co_spawn(io_, link_.MonitorPass(), asio::use_future);
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pass.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < bound) {
    io_.run_one_for(std::chrono::milliseconds(50));
  }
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
  return {};
}

void Service::Run() { io_.run(); }

void Service::RunInBackground() {
  io_thread_ = std::thread([this] { io_.run(); });
}

void Service::Stop() {
  if (io_thread_.joinable()) {
    work_.reset();
    io_.stop();
    io_thread_.join();
  } else {
    work_.reset();
    io_.stop();
  }
  server_.Close();
}

asio::awaitable<void> Service::Shutdown() {
  co_await handlers::ShutdownServer(link_, exit_);
}

void Service::Broadcast(const utils::Response& response) { send(handlers::EncodeResponse(response)); }

void Service::send(std::string message) {
  if (transcript_) transcript_->ClientMessage(message);
  server_.Broadcast(std::move(message));
}

asio::awaitable<void> Service::HandleMessage(std::string line, std::uint64_t connection) {
  if (transcript_) transcript_->ClientLine(connection, line);
  // The line is decoded once, into the command that keeps it.
  handlers::Command command;
  const base::Error err = command.Decode(std::move(line));
  // What a client sent reaches the log cut short and escaped, never as raw bytes.
  const std::string& text = command.Text();
  const bool plain = base::LogSafe(text, kLoggedLineBytes);
  const std::string escaped = plain ? std::string() : base::LogSafeText(text, kLoggedLineBytes);
  const std::string_view shown = plain ? std::string_view(text) : std::string_view(escaped);
  log_.always("[RX SERVER] {}", shown);
  if (err) {
    log_.verboseLine("[RX SERVER]{} {}\n", base::LogSafeText(err.text(), kLoggedLineBytes), shown);
    Broadcast(utils::NewErrorResponse("", utils::ErrMalformedJSON));
    co_return;
  }
  utils::SocketResponse response(command.CommandName, command.Id,
                                 [this](const utils::Response& reply) { Broadcast(reply); });
  // A command that answers at once costs no coroutine of its own.
  if (std::optional<asio::awaitable<void>> waiting = router_.Execute(command, response)) {
    co_await std::move(*waiting);
  }
}

}  // namespace bridge::app
