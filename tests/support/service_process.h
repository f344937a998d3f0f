// The one way tests start the tethrin-bridge process: on a port that was free a moment ago (never
// the service's default ports), its output captured in files beside the build. POSIX only, like
// ChildProcess.
#pragma once

#ifndef _WIN32

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace bridge::testing {

class ServiceProcess {
 public:
  // Starts `exe` with `args` and the port option added.
  ServiceProcess(const std::string& exe, std::vector<std::string> args, const std::string& log_prefix)
      : port_(freePort()), process_(exe, withPort(std::move(args), port_), log_prefix) {}

  std::uint16_t port() const { return port_; }
  ChildProcess& process() { return process_; }
  // A line client, once the service listens (null when it does not within the timeout).
  std::unique_ptr<LineClient> connect(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return connectWithRetry(port_, timeout);
  }

 private:
  static std::vector<std::string> withPort(std::vector<std::string> args, std::uint16_t port) {
    args.push_back("-port");
    args.push_back(std::to_string(port));
    args.push_back("-web_port");  // no web face: tests run side by side, the default port is fixed
    args.push_back("0");
    return args;
  }

  std::uint16_t port_;
  ChildProcess process_;
};

}  // namespace bridge::testing

#endif
