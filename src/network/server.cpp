// The accept loop, the client set and the broadcast.
#include "network/server.h"

#include "network/client.h"
#include "network/listen_address.h"
#include "network/listen_socket.h"
#include "network/web_session.h"

namespace bridge::network {

Server::Server(asio::io_context& io, base::Log& log, base::Tasks& tasks, Counters& counters,
               ServerLimits limits)
    : io_(io), log_(log), tasks_(tasks), counters_(counters), limits_(limits), acceptor_(io),
      accept_retry_(io) {}

Server::~Server() { Close(); }

base::Error Server::Listen(const std::string& bind_address) {
  auto hp = SplitHostPort(bind_address);
  if (!hp.ok()) return base::Error("listen tcp " + hp.error().text());
  boost::system::error_code ec;
  asio::ip::tcp::endpoint endpoint;
  if (hp->host.empty()) {
    endpoint = asio::ip::tcp::endpoint(asio::ip::tcp::v6(), hp->port);
  } else {
    asio::ip::tcp::resolver resolver(io_);
    auto results = resolver.resolve(hp->host, std::to_string(hp->port), ec);
    if (ec || results.empty()) {
      return base::Error("listen tcp " + bind_address + ": lookup " + hp->host + ": " + ec.message());
    }
    endpoint = results.begin()->endpoint();
    for (const auto& r : results) {  // prefer IPv4, as clients of "localhost" expect 127.0.0.1
      if (r.endpoint().address().is_v4()) {
        endpoint = r.endpoint();
        break;
      }
    }
  }
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec && endpoint.address().is_v6()) acceptor_.set_option(asio::ip::v6_only(false), ec);
  if (!ec) SetListenerAddressUse(acceptor_, ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return base::Error("listen tcp " + bind_address + ": " + ec.message());
  }
  port_ = acceptor_.local_endpoint(ec).port();
  admission_.port = port_;
  asio::post(io_, [this] { accept(); });
  return {};
}

void Server::accept() {
  acceptor_.async_accept([this](const boost::system::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
      acceptFailed(ec);
      return;
    }
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto client = std::make_shared<Client>(static_cast<ClientHost&>(*this), std::move(socket));
    clients_.insert(client);
    counters_.clients.fetch_add(1, std::memory_order_relaxed);
    counters_.clientsAccepted.fetch_add(1, std::memory_order_relaxed);
    log_.verboseLine("new connection!");
    client->start();
    accept();
  });
}

// A failed accept (out of descriptors, most often) leaves the connection waiting in the backlog,
// so accepting again at once fails again at once: pause before the next try, and report the
// failure at most once per interval so the log is not flooded either.
void Server::acceptFailed(const boost::system::error_code& ec) {
  counters_.acceptErrors.fetch_add(1, std::memory_order_relaxed);
  const auto now = std::chrono::steady_clock::now();
  if (!accept_error_reported_ || now - *accept_error_reported_ >= limits_.acceptErrorReportInterval) {
    if (accept_errors_unreported_ > 0) {
      log_.always("[SERVER] accept: {} ({} more since the last report)", ec.message(),
                  accept_errors_unreported_);
    } else {
      log_.always("[SERVER] accept: {}", ec.message());
    }
    accept_error_reported_ = now;
    accept_errors_unreported_ = 0;
  } else {
    ++accept_errors_unreported_;
  }
  accept_retry_.expires_after(limits_.acceptRetryDelay);
  accept_retry_.async_wait([this](const boost::system::error_code& wait_ec) {
    if (!wait_ec && acceptor_.is_open()) accept();
  });
}

void Server::runLine(std::string line, std::uint64_t connection, std::function<void()> done) {
  tasks_.spawn(io_.get_executor(), "line",
               lineTask(line_handler_, std::move(line), connection, std::move(done)));
}

// The handler is a copy held by this frame: the coroutine it returns may refer to it until it ends.
asio::awaitable<void> Server::lineTask(LineHandler handler, std::string line,
                                       std::uint64_t connection, std::function<void()> done) {
  try {
    if (handler) co_await handler(std::move(line), connection);
  } catch (const std::exception& e) {
    log_.always("[SERVER] line failed: {}", e.what());
  } catch (...) {
    log_.line("[SERVER] line failed: unknown exception");
  }
  done();
}

void Server::broadcastOversizeMessage() {
  if (!oversize_message_.empty()) Broadcast(oversize_message_);
}

void Server::Broadcast(std::string message) {
  message += '\n';
  auto shared = std::make_shared<const std::string>(std::move(message));
  if (io_.get_executor().running_in_this_thread()) {
    deliver(shared);
  } else {
    asio::post(io_, [this, shared] { deliver(shared); });
  }
}

void Server::deliver(const std::shared_ptr<const std::string>& message) {
  log_.verboseLine("[SERVER TX] broadcasting {}\n", *message);
  counters_.messagesBroadcast.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::shared_ptr<Peer>> slow;
  for (const auto& client : clients_) {
    if (!client->enqueue(message)) slow.push_back(client);
  }
  for (const auto& client : slow) drop(client);
}

void Server::drop(const std::shared_ptr<Peer>& client) {
  log_.line("[SERVER] dropping slow client");
  counters_.clientsDropped.fetch_add(1, std::memory_order_relaxed);
  if (clients_.erase(client) > 0) counters_.clients.fetch_sub(1, std::memory_order_relaxed);
  client->close();
}

void Server::leave(const std::shared_ptr<Peer>& client) {
  if (clients_.erase(client) == 0) return;
  counters_.clients.fetch_sub(1, std::memory_order_relaxed);
  client->close();
  log_.verboseLine("connection terminated!");
}

void Server::handOver(const std::shared_ptr<Client>& client, asio::ip::tcp::socket socket,
                      std::string head) {
  if (clients_.erase(client) > 0) counters_.clients.fetch_sub(1, std::memory_order_relaxed);
  ServeWeb(*this, std::move(socket), std::move(head));
}

void Server::join(const std::shared_ptr<Peer>& peer) {
  if (!acceptor_.is_open()) {  // closing: no new clients
    peer->close();
    return;
  }
  clients_.insert(peer);
  counters_.clients.fetch_add(1, std::memory_order_relaxed);
  log_.verboseLine("new WebSocket connection!");
}

void Server::refuse(const std::string& peer_key, const std::string& reason) {
  constexpr std::size_t kMaxLoggedPeers = 256;
  counters_.webRefused.fetch_add(1, std::memory_order_relaxed);
  if (refused_peers_.size() >= kMaxLoggedPeers || !refused_peers_.insert(peer_key).second) return;
  log_.always("[SERVER] refused a web request from {}: {}", peer_key, reason);
}

void Server::spawn(const char* name, asio::awaitable<void> work) {
  tasks_.spawn(io_.get_executor(), name, std::move(work));
}

void Server::Close() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  accept_retry_.cancel();
  for (const auto& client : clients_) client->close();
  counters_.clients.fetch_sub(static_cast<std::int64_t>(clients_.size()), std::memory_order_relaxed);
  clients_.clear();
}

}  // namespace bridge::network
