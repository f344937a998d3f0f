// The command table over a test's own link: the services every handler is given, with an empty
// package store and default settings, so a test runs client commands as the service would.
#pragma once

#include <utility>

#include "base/log.h"
#include "base/tasks.h"
#include "config/configuration.h"
#include "handlers/get_diagnostics.h"
#include "handlers/link_scan_context.h"
#include "handlers/router.h"
#include "packagestore/package_store.h"
#include "usbserial/serial_link.h"

namespace bridge::testing {

struct TestCommands {
  TestCommands(usbserial::SerialLink& link, base::Log& log, base::Tasks& tasks, handlers::ExitFunction exit = {})
      : store(log, tasks),
        scans(link, store),
        services{link, scans, config, store, facts, sources, std::move(exit)},
        router(services) {}

  config::Configuration config;
  packagestore::PackageStore store;
  handlers::LinkScanContext scans;
  handlers::DiagnosticsFacts facts;
  handlers::DiagnosticsSources sources;
  handlers::CommandServices services;
  handlers::Router router;
};

// Runs a command through the table to its end, on the caller's coroutine.
inline asio::awaitable<void> RunCommand(const handlers::Router& router, const handlers::Command& command,
                                        utils::SocketResponse& response) {
  if (auto waiting = router.Execute(command, response)) co_await std::move(*waiting);
}

}  // namespace bridge::testing
