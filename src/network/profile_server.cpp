// HTTP diagnostics endpoint.
#include "network/profile_server.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

namespace bridge::network {
namespace {

// A "Name:  value kB" figure of /proc/self/status, or -1 where there is none (other platforms).
long procStatusValue(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) {
      try {
        return std::stol(line.substr(name.size() + 1));
      } catch (...) {
        return -1;
      }
    }
  }
  return -1;
}

std::string dateTimePrefix() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

struct ProfileServer::Impl {
  httplib::Server http;
};

ProfileServer::ProfileServer(base::Tasks& tasks, const Counters& counters, const base::Log* log)
    : tasks_(tasks), counters_(counters), log_(log), started_(std::chrono::steady_clock::now()),
      impl_(std::make_unique<Impl>()) {}

ProfileServer::~ProfileServer() {
  impl_->http.stop();
}

nlohmann::json ProfileServer::Snapshot() const {
  const auto uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_);
  nlohmann::json tasks = nlohmann::json::object();
  for (const auto& [name, n] : tasks_.running()) tasks[name] = n;
  const long rss_kb = procStatusValue("VmRSS");
  return {
      {"uptime_seconds", uptime.count()},
      {"threads", procStatusValue("Threads")},
      {"tasks_running", tasks_.runningTotal()},
      {"tasks_started", tasks_.started()},
      {"tasks", tasks},
      {"resident_memory_bytes", rss_kb < 0 ? -1 : rss_kb * 1024},
      {"clients", counters_.clients.load()},
      {"clients_accepted", counters_.clientsAccepted.load()},
      {"lines_received", counters_.linesReceived.load()},
      {"messages_broadcast", counters_.messagesBroadcast.load()},
      {"clients_dropped", counters_.clientsDropped.load()},
      {"accept_errors", counters_.acceptErrors.load()},
      {"log_lines_dropped", log_ != nullptr ? log_->droppedLines() : std::uint64_t{0}},
  };
}

std::string ProfileServer::TextPage() const {
  std::ostringstream out;
  const nlohmann::json snapshot = Snapshot();  // the loop below iterates a view into it
  for (const auto& [name, value] : snapshot.items()) out << name << ' ' << value.dump() << '\n';
  return out.str();
}

void ProfileServer::Start(const std::string& host, int port) {
  auto& http = impl_->http;
  http.Get("/debug/vars", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(Snapshot().dump() + "\n", "application/json");
  });
  auto text = [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(TextPage(), "text/plain; charset=utf-8");
  };
  http.Get("/debug/", text);
  http.Get("/", text);
  // Bind here, so a later stop() always finds the socket it has to close.
  if (!http.bind_to_port(host, port)) {
    std::cerr << dateTimePrefix()
              << fmt::format(" listen tcp {}:{}: bind: {}", host, port, std::strerror(errno)) << std::endl;
    return;
  }
  tasks_.spawn("profile", [this] { impl_->http.listen_after_bind(); });
}

}  // namespace bridge::network
