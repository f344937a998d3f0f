// HTTP diagnostics endpoint. Requests are read and answered by Boost.Beast, the HTTP library of the
// client port too: no hand-written parsing of what a client sends.
#include "network/profile_server.h"

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <optional>
#include <iostream>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/asio.h"

#include "base/civil_time.h"
#include "base/json_writer.h"
#include "network/admission.h"
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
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
  long offset = 0;
  (void)base::LocalCivilTime(now, tm, offset);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

namespace beast = boost::beast;
namespace http = beast::http;

struct Reply {
  http::status status = http::status::ok;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

// Every reply is HTTP/1.1 and closes its connection.
http::response<http::string_body> response(const Reply& reply) {
  http::response<http::string_body> out{reply.status, 11};
  out.set(http::field::content_type, reply.contentType);
  out.keep_alive(false);
  out.body() = reply.body;
  out.prepare_payload();
  return out;
}

// One request and its reply.
struct Connection {
  explicit Connection(asio::ip::tcp::socket s) : stream(std::move(s)) {}

  beast::tcp_stream stream;
  beast::flat_buffer buffer{kMaxRequestHead};
  http::request_parser<http::empty_body> parser;
  http::response<http::string_body> response;
  std::optional<http::response_serializer<http::string_body>> serializer;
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
  AdmissionRules admission;  // its port is the endpoint's own; no other origins are listed

  // A page that rebinds its own host name to 127.0.0.1 reaches this port too: like the client
  // port's web face, the endpoint answers only requests that name a loopback host.
  bool admitted(const http::request<http::empty_body>& request) const {
    auto header = [&request](http::field field) -> std::optional<std::string_view> {
      const auto found = request.find(field);
      if (found == request.end()) return std::nullopt;
      return std::string_view(found->value().data(), found->value().size());
    };
    return !AdmissionRefusal(admission, header(http::field::host), header(http::field::origin));
  }

  Reply route(http::verb method, std::string_view target) const {
    if (auto query = target.find('?'); query != std::string_view::npos) target = target.substr(0, query);
    if (method != http::verb::get && method != http::verb::head) return {http::status::method_not_allowed, "text/plain", ""};
    if (target == "/debug/vars") return {http::status::ok, "application/json", owner.Snapshot() + "\n"};
    if (target == "/debug/" || target == "/") return {http::status::ok, "text/plain; charset=utf-8", owner.TextPage()};
    return {http::status::not_found, "text/plain", ""};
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
    conn->parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHead));
    conn->stream.expires_after(kRequestTimeout);
    http::async_read_header(conn->stream, conn->buffer, conn->parser,
                            [this, conn](boost::system::error_code ec, std::size_t) {
      if (ec == beast::error::timeout || ec == http::error::end_of_stream) return finish(*conn);
      bool head_only = false;
      if (ec) {
        conn->response = response({http::status::bad_request, "text/plain", ""});
      } else {
        const auto& request = conn->parser.get();
        const std::string_view target(request.target().data(), request.target().size());
        conn->response = admitted(request) ? response(route(request.method(), target))
                                           : response({http::status::forbidden, "text/plain", ""});
        head_only = request.method() == http::verb::head;
      }
      // HEAD gets the head alone, its Content-Length still the page's size.
      conn->serializer.emplace(conn->response);
      auto done = [this, conn](boost::system::error_code, std::size_t) { finish(*conn); };
      if (head_only) {
        http::async_write_header(conn->stream, *conn->serializer, std::move(done));
      } else {
        http::async_write(conn->stream, *conn->serializer, std::move(done));
      }
    });
  }

  void finish(Connection& conn) {
    boost::system::error_code ignored;
    conn.stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    conn.stream.close();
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

std::vector<std::pair<std::string_view, std::string>> ProfileServer::figures() const {
  const auto uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_);
  const long rss_kb = procStatusValue("VmRSS");
  json::Writer tasks;
  tasks.beginObject();
  for (const auto& [name, n] : tasks_.running()) {  // a std::map: names come sorted
    tasks.key(name);
    tasks.integer(n);
  }
  tasks.endObject();
  auto number = [](auto v) {
    json::Writer w;
    if constexpr (std::is_floating_point_v<decltype(v)>) {
      w.number(v);
    } else if constexpr (std::is_signed_v<decltype(v)>) {
      w.integer(v);
    } else {
      w.unsignedInteger(v);
    }
    return w.take();
  };
  // Sorted by name: readers of the page find a figure where they found it before.
  return {
      {"accept_errors", number(counters_.acceptErrors.load())},
      {"clients", number(counters_.clients.load())},
      {"clients_accepted", number(counters_.clientsAccepted.load())},
      {"clients_dropped", number(counters_.clientsDropped.load())},
      {"connections_open", number(counters_.connectionsOpen.load())},
      {"connections_refused", number(counters_.connectionsRefused.load())},
      {"http_requests", number(counters_.httpRequests.load())},
      {"lines_received", number(counters_.linesReceived.load())},
      {"lines_refused", number(counters_.linesRefused.load())},
      {"log_lines_dropped", number(log_ != nullptr ? log_->droppedLines() : std::uint64_t{0})},
      {"messages_broadcast", number(counters_.messagesBroadcast.load())},
      {"resident_memory_bytes", number(std::int64_t{rss_kb < 0 ? -1 : rss_kb * 1024})},
      {"tasks", tasks.take()},
      {"tasks_running", number(std::int64_t{tasks_.runningTotal()})},
      {"tasks_started", number(std::uint64_t{tasks_.started()})},
      {"threads", number(std::int64_t{procStatusValue("Threads")})},
      {"undecided_closed", number(counters_.undecidedClosed.load())},
      {"uptime_seconds", number(uptime.count())},
      {"web_refused", number(counters_.webRefused.load())},
      {"websockets_accepted", number(counters_.webSocketsAccepted.load())},
  };
}

std::string ProfileServer::Snapshot() const {
  json::Writer w;
  w.beginObject();
  for (const auto& [name, value] : figures()) {
    w.key(name);
    w.raw(value);
  }
  w.endObject();
  return w.take();
}

std::string ProfileServer::TextPage() const {
  std::string out;
  for (const auto& [name, value] : figures()) out += fmt::format("{} {}\n", name, value);
  return out;
}

void ProfileServer::Start(const std::string& host, int port) {
  // The loop and its descriptors exist only once the endpoint is asked for.
  if (impl_) return;
  impl_ = std::make_unique<Impl>(*this);
  impl_->admission.port = static_cast<std::uint16_t>(port);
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
