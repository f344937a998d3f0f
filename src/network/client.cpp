// One client connection: line reassembly with back-pressure, and the bounded writer.
#include "network/client.h"

#include <cstring>

namespace bridge::network {
namespace {

// A write gathers queued messages up to these bounds: fewer system calls under fan-out, while one
// write never holds a very long buffer list.
constexpr std::size_t kMaxMessagesPerWrite = 64;
constexpr std::size_t kMaxBytesPerWrite = std::size_t{256} << 10;

// Lines of nothing but blanks (a lone "\r" from a terminal, stray spaces) carry no command.
bool blank(const std::string& line) {
  return line.find_first_not_of(" \t\r\v\f") == std::string::npos;
}

}  // namespace

Client::Client(ClientHost& host, asio::ip::tcp::socket socket)
    : host_(host), socket_(std::move(socket)), buffer_(host.limits().readBufferBytes) {}

void Client::readMore() {
  if (closed_ || reading_ || !pending_.empty() || in_flight_ >= host_.limits().maxLinesInFlight) return;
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
    host_.log().verboseLine("[SERVER] (Closing Client Connection) Read Error: {}\n",
                            ec == asio::error::eof ? std::string("EOF") : ec.message());
    host_.leave(shared_from_this());
    return;
  }
  takeBytes(buffer_.data(), n);
  runPendingLines();
  readMore();
}

// Splits the bytes into lines. A line over the limit is thrown away up to its newline and answered
// once; the connection stays.
void Client::takeBytes(const char* data, std::size_t n) {
  const std::size_t limit = host_.limits().maxLineBytes;
  while (n > 0 && !closed_) {  // the oversize answer may drop this very client
    const auto* nl = static_cast<const char*>(std::memchr(data, '\n', n));
    const std::size_t chunk = nl != nullptr ? static_cast<std::size_t>(nl - data) : n;
    if (!discarding_) {
      if (partial_.size() + chunk > limit) {
        partial_.clear();
        partial_.shrink_to_fit();
        discarding_ = true;
        host_.broadcastOversizeMessage();
      } else {
        partial_.append(data, chunk);
      }
    }
    if (nl == nullptr) return;
    endLine();
    data = nl + 1;
    n -= chunk + 1;
  }
}

void Client::endLine() {
  if (!discarding_ && !blank(partial_)) pending_.push_back(std::move(partial_));
  partial_.clear();
  discarding_ = false;
}

void Client::runPendingLines() {
  // A line may finish while it is being started (it ran to its end without waiting); its
  // completion comes back here, and this loop, not a nested one, starts the next line.
  if (dispatching_) return;
  dispatching_ = true;
  while (!closed_ && !pending_.empty() && in_flight_ < host_.limits().maxLinesInFlight) {
    ++in_flight_;
    host_.counters().linesReceived.fetch_add(1, std::memory_order_relaxed);
    std::string line = std::move(pending_.front());
    pending_.pop_front();
    host_.runLine(std::move(line), [self = shared_from_this()] { self->lineDone(); });
  }
  dispatching_ = false;
}

void Client::lineDone() {
  --in_flight_;
  runPendingLines();
  readMore();
}

bool Client::enqueue(const std::shared_ptr<const std::string>& message) {
  if (closed_) return true;
  const ServerLimits& limits = host_.limits();
  if (!outgoing_.empty() && (outgoing_.size() >= limits.maxQueuedMessages ||
                             outgoing_bytes_ + message->size() > limits.maxQueuedBytes)) {
    return false;
  }
  outgoing_.push_back(message);
  outgoing_bytes_ += message->size();
  // Start the write once the current handler is done rather than now: the replies to a whole read
  // of lines then leave in one write instead of one system call each.
  if (writing_count_ == 0 && !write_scheduled_) {
    write_scheduled_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->write_scheduled_ = false;
      self->writeNext();
    });
  }
  return true;
}

void Client::writeNext() {
  if (closed_ || writing_count_ > 0 || outgoing_.empty()) return;
  write_buffers_.clear();
  std::size_t bytes = 0;
  for (const auto& message : outgoing_) {
    if (write_buffers_.size() == kMaxMessagesPerWrite || bytes >= kMaxBytesPerWrite) break;
    write_buffers_.emplace_back(asio::buffer(*message));
    bytes += message->size();
  }
  writing_count_ = write_buffers_.size();
  // The messages being written stay at the front of outgoing_ (close() keeps them) until the
  // write completes, so their bytes outlive the operation.
  asio::async_write(socket_, write_buffers_,
                    [self = shared_from_this()](const asio::error_code&, std::size_t) {
                      // A write error is not acted on here: the reader sees the broken connection.
                      for (; self->writing_count_ > 0 && !self->outgoing_.empty(); --self->writing_count_) {
                        self->outgoing_bytes_ -= self->outgoing_.front()->size();
                        self->outgoing_.pop_front();
                      }
                      self->writing_count_ = 0;
                      self->writeNext();
                    });
}

void Client::close() {
  if (closed_) return;
  closed_ = true;
  while (outgoing_.size() > writing_count_) {
    outgoing_bytes_ -= outgoing_.back()->size();
    outgoing_.pop_back();
  }
  pending_.clear();
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace bridge::network
