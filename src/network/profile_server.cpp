// HTTP diagnostics endpoint.
#include "network/profile_server.h"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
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

// One line on standard error with the date and time in front; the service runs on without the
// endpoint.
void reportEnd(const std::string& message) {
  std::cerr << dateTimePrefix() << ' ' << message << std::endl;
}

}  // namespace

struct ProfileServer::Impl {
  httplib::Server http;
  std::atomic<bool> stopping{false};
  // Whether the serving task is still inside this object: the destructor waits for it, since
  // the task reads `stopping` after the server returns.
  std::mutex mu;
  std::condition_variable ended;
  bool serving = false;  // GUARDED_BY(mu)
};

ProfileServer::ProfileServer(base::Tasks& tasks, const Counters& counters)
    : tasks_(tasks), counters_(counters), started_(std::chrono::steady_clock::now()),
      impl_(std::make_unique<Impl>()) {}

ProfileServer::~ProfileServer() {
  impl_->stopping.store(true);
  // stop() does nothing until the task has entered the server's accept loop, so it is repeated
  // until the task has left.
  std::unique_lock lock(impl_->mu);
  while (impl_->serving) {
    impl_->http.stop();
    impl_->ended.wait_for(lock, std::chrono::milliseconds(20));
  }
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
    // Taken before anything else runs: the time prefix and the write to stderr may set errno.
    const int error = errno;
    reportEnd(fmt::format("listen tcp {}:{}: bind: {}", host, port, std::strerror(error)));
    return;
  }
  {
    std::lock_guard lock(impl_->mu);
    impl_->serving = true;
  }
  tasks_.spawn("profile", [impl = impl_.get(), host, port] {
    impl->http.listen_after_bind();
    // Our destructor stops the server on purpose; any other end (the listening socket failing)
    // would otherwise leave the endpoint gone without a word.
    if (!impl->stopping.load()) {
      reportEnd(fmt::format("diagnostics endpoint on {}:{} stopped serving", host, port));
    }
    std::lock_guard lock(impl->mu);
    impl->serving = false;
    impl->ended.notify_all();
  });
}

}  // namespace bridge::network
