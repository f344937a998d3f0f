// The -profile diagnostics endpoint: a small HTTP server on localhost:6060 serving the process's
// runtime figures (uptime, threads, tasks, resident memory, client counters) as JSON at
// /debug/vars and as a text page at /debug/ (and /). Each reply closes its connection.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/tasks.h"
#include "network/counters.h"

namespace bridge::network {

class ProfileServer {
 public:
  // `log`, when given, is the service's log, whose dropped lines are shown.
  ProfileServer(base::Tasks& tasks, const Counters& counters, const base::Log* log = nullptr);
  ~ProfileServer();
  ProfileServer(const ProfileServer&) = delete;
  ProfileServer& operator=(const ProfileServer&) = delete;

  // Serves on host:port in a task of its own. When the server cannot listen, one line with a date
  // and time prefix goes to standard error and the service runs on without it. Only the first
  // call does anything.
  void Start(const std::string& host, int port);

  // The figures served, as one JSON object (keys sorted).
  std::string Snapshot() const;
  // The same as a text page, one "name value" line each.
  std::string TextPage() const;

 private:
  struct Impl;
  // Each figure's name and its value as JSON text, sorted by name.
  std::vector<std::pair<std::string_view, std::string>> figures() const;

  base::Tasks& tasks_;
  const Counters& counters_;
  const base::Log* log_;
  std::chrono::steady_clock::time_point started_;
  std::unique_ptr<Impl> impl_;  // made by Start
  bool serving_ = false;  // a task runs impl_'s loop
};

}  // namespace bridge::network
