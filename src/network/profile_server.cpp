// HTTP diagnostics endpoint. Two read-only pages do not need an HTTP library: a few dozen lines
// of Asio answer them, and the process maps no TLS or compression code that nothing would use.
#include "network/profile_server.h"

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string_view>

#include "base/asio.h"
#include <fmt/format.h>

namespace bridge::network {
namespace {

// A request head longer than this is not a browser or curl asking for a page.
constexpr std::size_t kMaxRequestHead = 8 * 1024;
// A client that has not sent its request within this time is dropped, so a stalled connection
// does not hold its socket for ever.
constexpr auto kRequestTimeout = std::chrono::seconds(5);
// Connections served at once; more wait in the listen backlog.
constexpr int kMaxConnections = 16;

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
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

struct Reply {
  int status = 200;
  std::string_view reason = "OK";
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

std::string responseBytes(const Reply& reply, bool head_only) {
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      reply.status, reply.reason, reply.contentType, reply.body.size());
  if (!head_only) out += reply.body;
  return out;
}

// One request and its reply.
struct Connection {
  explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)), deadline(socket.get_executor()) {}

  asio::ip::tcp::socket socket;
  asio::steady_timer deadline;
  asio::streambuf request{kMaxRequestHead};
  std::string response;
};

}  // namespace

// One thread runs a private io_context: the endpoint must work whether or not the service's own
// loop is busy, and it costs one thread only while -profile is given.
struct ProfileServer::Impl {
  explicit Impl(ProfileServer& server) : owner(server) {}

  ProfileServer& owner;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::promise<void> stopped;  // set when the serving task leaves run()
  std::atomic<bool> stopping{false};  // the owner is going away: ending is no news
  int connections = 0;  // touched only on the io thread
  asio::steady_timer retry{io};
  std::chrono::steady_clock::time_point last_report{};

  Reply route(std::string_view method, std::string_view target) const {
    if (auto query = target.find('?'); query != std::string_view::npos) target = target.substr(0, query);
    if (method != "GET" && method != "HEAD") return {405, "Method Not Allowed", "text/plain", ""};
    if (target == "/debug/vars") return {200, "OK", "application/json", owner.Snapshot().dump() + "\n"};
    if (target == "/debug/" || target == "/") return {200, "OK", "text/plain; charset=utf-8", owner.TextPage()};
    return {404, "Not Found", "text/plain", ""};
  }

  void accept() {
    if (connections >= kMaxConnections) return;  // resumed when a connection ends
    acceptor.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        serve(std::move(socket));
        accept();
        return;
      }
      // Out of descriptors and the like: say so now and then, and try again a little later
      // instead of spinning on the error.
      const auto now = std::chrono::steady_clock::now();
      if (now - last_report >= std::chrono::seconds(1)) {
        last_report = now;
        std::cerr << dateTimePrefix() << " diagnostics endpoint: accept: " << ec.message() << std::endl;
      }
      retry.expires_after(std::chrono::milliseconds(100));
      retry.async_wait([this](boost::system::error_code waited) {
        if (!waited) accept();
      });
    });
  }

  // Reads one request head, answers it and closes (every reply says "Connection: close").
  void serve(asio::ip::tcp::socket socket) {
    auto conn = std::make_shared<Connection>(std::move(socket));
    ++connections;
    conn->deadline.expires_after(kRequestTimeout);
    conn->deadline.async_wait([conn](boost::system::error_code ec) {
      if (!ec) conn->socket.close(ec);
    });
    asio::async_read_until(conn->socket, conn->request, "\r\n\r\n", [this, conn](boost::system::error_code ec, std::size_t) {
      if (ec) return finish(*conn);
      std::string head(asio::buffers_begin(conn->request.data()), asio::buffers_end(conn->request.data()));
      const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
      const auto sp1 = line.find(' ');
      const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos) {
        conn->response = responseBytes({400, "Bad Request", "text/plain", ""}, false);
      } else {
        const std::string_view method = line.substr(0, sp1);
        conn->response = responseBytes(route(method, line.substr(sp1 + 1, sp2 - sp1 - 1)), method == "HEAD");
      }
      asio::async_write(conn->socket, asio::buffer(conn->response),
                        [this, conn](boost::system::error_code, std::size_t) { finish(*conn); });
    });
  }

  void finish(Connection& conn) {
    boost::system::error_code ignored;
    conn.deadline.cancel();
    conn.socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    conn.socket.close(ignored);
    if (connections-- == kMaxConnections && acceptor.is_open()) accept();
  }

  // Binds the first address of `host` that accepts the port, as a listener on that name would.
  boost::system::error_code bind(const std::string& host, int port) {
    boost::system::error_code ec;
    asio::ip::tcp::resolver resolver(io);
    const auto results = resolver.resolve(host, std::to_string(port), asio::ip::tcp::resolver::passive, ec);
    if (ec) return ec;
    for (const auto& entry : results) {
      acceptor.open(entry.endpoint().protocol(), ec);
      if (ec) continue;
      acceptor.set_option(asio::socket_base::reuse_address(true), ec);
      acceptor.bind(entry.endpoint(), ec);
      if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
      if (!ec) return {};
      boost::system::error_code ignored;
      acceptor.close(ignored);
    }
    return ec ? ec : asio::error::host_not_found;
  }
};

ProfileServer::ProfileServer(base::Tasks& tasks, const Counters& counters, const base::Log* log)
    : tasks_(tasks), counters_(counters), log_(log), started_(std::chrono::steady_clock::now()) {}

ProfileServer::~ProfileServer() {
  // The Tasks owner outlives this object, so wait here until the serving thread has left run():
  // it must not touch the io_context or the connections once they are gone.
  if (!impl_) return;
  impl_->stopping = true;
  impl_->io.stop();
  if (serving_) impl_->stopped.get_future().wait();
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
  // The loop and its descriptors exist only once the endpoint is asked for.
  if (impl_) return;
  impl_ = std::make_unique<Impl>(*this);
  // Bind here, so a port that is taken is reported before the service goes on without it.
  if (const boost::system::error_code ec = impl_->bind(host, port)) {
    std::cerr << dateTimePrefix() << fmt::format(" listen tcp {}:{}: bind: {}", host, port, ec.message())
              << std::endl;
    return;
  }
  impl_->accept();
  serving_ = true;
  tasks_.spawn("profile", [this] {
    impl_->io.run();
    if (!impl_->stopping) std::cerr << dateTimePrefix() << " diagnostics endpoint stopped serving" << std::endl;
    impl_->stopped.set_value();
  });
}

}  // namespace bridge::network
