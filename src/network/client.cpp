// One client connection: line reassembly with back-pressure, and the bounded writer.
#include "network/client.h"

#include "network/server.h"

namespace bridge::network {

Client::Client(Server& server, asio::ip::tcp::socket socket)
    : server_(server), socket_(std::move(socket)), buffer_(server.limits_.readBufferBytes) {}

void Client::readMore() {
  if (closed_ || reading_ || !pending_.empty() || in_flight_ >= server_.limits_.maxLinesInFlight) return;
  reading_ = true;
  socket_.async_read_some(asio::buffer(buffer_),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                            self->reading_ = false;
                            self->onRead(ec, n);
                          });
}

void Client::onRead(const asio::error_code& ec, std::size_t n) {
  if (closed_) return;
  if (ec) {
    server_.log_.verboseLine("[SERVER] (Closing Client Connection) Read Error: {}\n",
                             ec == asio::error::eof ? std::string("EOF") : ec.message());
    server_.unregister(shared_from_this());
    return;
  }
  takeBytes(buffer_.data(), n);
  runPendingLines();
  readMore();
}

// Splits the bytes into lines. A line over the limit is thrown away up to its newline and answered
// once; the connection stays.
void Client::takeBytes(const char* data, std::size_t n) {
  const std::size_t limit = server_.limits_.maxLineBytes;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == '\n') {
      if (!discarding_) pending_.push_back(std::move(partial_));
      partial_.clear();
      discarding_ = false;
      continue;
    }
    if (discarding_) continue;
    partial_ += c;
    if (partial_.size() > limit) {
      partial_.clear();
      partial_.shrink_to_fit();
      discarding_ = true;
      if (!server_.oversize_message_.empty()) server_.Broadcast(server_.oversize_message_);
    }
  }
}

void Client::runPendingLines() {
  while (!closed_ && !pending_.empty() && in_flight_ < server_.limits_.maxLinesInFlight) {
    ++in_flight_;
    server_.counters_.linesReceived.fetch_add(1, std::memory_order_relaxed);
    std::string line = std::move(pending_.front());
    pending_.pop_front();
    server_.tasks_.spawn(server_.io_.get_executor(), "line",
                         [](std::shared_ptr<Client> self, std::string text) -> asio::awaitable<void> {
                           if (self->server_.line_handler_) {
                             co_await self->server_.line_handler_(std::move(text));
                           }
                           self->lineDone();
                         }(shared_from_this(), std::move(line)));
  }
}

void Client::lineDone() {
  --in_flight_;
  runPendingLines();
  readMore();
}

bool Client::enqueue(const std::shared_ptr<const std::string>& message) {
  if (closed_) return true;
  if (outgoing_.size() >= server_.limits_.maxQueuedMessages) return false;
  outgoing_.push_back(message);
  if (!writing_) writeNext();
  return true;
}

void Client::writeNext() {
  if (closed_ || outgoing_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  auto message = outgoing_.front();  // the handler keeps the bytes alive while they are written
  asio::async_write(socket_, asio::buffer(*message),
                    [self = shared_from_this(), message](const asio::error_code&, std::size_t) {
                      // A write error is not acted on here: the reader sees the broken connection.
                      if (!self->outgoing_.empty()) self->outgoing_.pop_front();
                      self->writeNext();
                    });
}

void Client::close() {
  if (closed_) return;
  closed_ = true;
  outgoing_.clear();
  pending_.clear();
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace bridge::network
