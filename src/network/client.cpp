// One client connection: line reassembly with back-pressure, and the bounded writer.
#include "network/client.h"

#include <array>
#include <cstring>

namespace bridge::network {
namespace {

// A write gathers queued messages up to these bounds: fewer system calls under fan-out, while one
// write never holds a very long buffer list.
constexpr std::size_t kMaxMessagesPerWrite = 64;
constexpr std::size_t kMaxBytesPerWrite = std::size_t{256} << 10;
// A write that goes out at once copies the queued messages into one buffer on the stack first:
// the kernel takes one contiguous block of a few hundred short lines far more cheaply than as
// many separate pieces, and the copy costs a fraction of that.
constexpr std::size_t kJoinBytes = std::size_t{32} << 10;

// Lines of nothing but blanks (a lone "\r" from a terminal, stray spaces) carry no command.
bool blank(const std::string& line) {
  return line.find_first_not_of(" \t\r\v\f") == std::string::npos;
}

}  // namespace

Client::Client(ClientHost& host, asio::ip::tcp::socket socket)
    : host_(host), socket_(std::move(socket)), connected_(std::chrono::steady_clock::now()),
      buffer_(host.limits().readBufferBytes) {
  // Synchronous writes (flushNow) must never wait; asynchronous operations work either way. Set
  // once here: setting it per write costs a system call each time.
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

void Client::readMore() {
  if (closed_ || reading_ || !pending_.empty() || in_flight_ >= host_.limits().maxLinesInFlight) return;
  reading_ = true;
  socket_.async_read_some(asio::buffer(buffer_),
                          [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                            self->reading_ = false;
                            self->onRead(ec, n);
                          });
}

void Client::onRead(const boost::system::error_code& ec, std::size_t n) {
  if (closed_) return;
  if (ec) {
    host_.log().verboseLine("[SERVER] (Closing Client Connection) Read Error: {}\n",
                            ec == asio::error::eof ? std::string("EOF") : ec.message());
    host_.leave(shared_from_this());
    return;
  }
  if (face_ != Face::Lines) {
    classify(n);
    return;
  }
  takeBytes(buffer_.data(), n);
  runPendingLines();
  readMore();
}

// Adds the n bytes just read to the first bytes and decides the face once they tell: lines take
// every byte so far, HTTP takes the socket.
void Client::classify(std::size_t n) {
  head_.append(buffer_.data(), n);
  face_ = ClassifyFirstBytes(head_, host_.limits().maxRequestLineBytes);
  if (face_ == Face::Undecided) {
    readMore();
    return;
  }
  if (face_ == Face::Http) {
    if (delivering_) {
      // Broadcasts already went out as lines (the connection was silent for a while): it cannot
      // become HTTP any more, and it is not read as lines either.
      boost::system::error_code ec;
      const auto peer = socket_.remote_endpoint(ec);
      host_.refuse(ec ? "unknown peer" : peer.address().to_string(),
                   "HTTP request on a JSON-lines connection");
      host_.leave(shared_from_this());
      return;
    }
    closed_ = true;
    outgoing_.clear();
    outgoing_bytes_ = 0;
    grace_.reset();
    host_.handOver(shared_from_this(), std::move(socket_), std::move(head_));
    return;
  }
  // Lines: every byte so far belongs to the first lines.
  std::string head = std::move(head_);
  head_ = std::string();
  startDelivering();
  takeBytes(head.data(), head.size());
  runPendingLines();
  readMore();
}

bool Client::mayDeliver() {
  if (delivering_) return true;
  if (face_ == Face::Undecided && head_.empty() &&
      std::chrono::steady_clock::now() - connected_ >= host_.limits().silentClientGrace) {
    delivering_ = true;
  }
  return delivering_;
}

void Client::startDelivering() {
  delivering_ = true;
  grace_.reset();
  if (!outgoing_.empty()) scheduleWrite();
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
  if (closed_ || broken_) return true;
  if (overBound(message->size())) {
    // Judge the client by what the kernel will not take either: a burst of replies between two
    // turns of the io loop may pass the bound for a client that reads perfectly well.
    flushNow();
    if (overBound(message->size())) return false;
  }
  outgoing_.push_back(message);
  outgoing_bytes_ += message->size();
  if (mayDeliver()) {
    scheduleWrite();
  } else if (!grace_ && head_.empty()) {
    // A silent new connection: its messages leave when the grace period ends, unless its first
    // bytes tell the face before that.
    grace_ = std::make_unique<asio::steady_timer>(socket_.get_executor());
    grace_->expires_at(connected_ + host_.limits().silentClientGrace);
    grace_->async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec && !self->closed_ && self->mayDeliver()) self->startDelivering();
    });
  }
  return true;
}

// Starts the write once the current handler is done rather than now: the replies to a whole read
// of lines then leave in one write instead of one system call each.
void Client::scheduleWrite() {
  if (writing_ || write_scheduled_) return;
  write_scheduled_ = true;
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->write_scheduled_ = false;
    self->writeNext();
  });
}

bool Client::overBound(std::size_t adding) const {
  const ServerLimits& limits = host_.limits();
  return !outgoing_.empty() && (outgoing_.size() >= limits.maxQueuedMessages ||
                                outgoing_bytes_ + adding > limits.maxQueuedBytes);
}

// The queued bytes from the front (the first message from where the last write stopped), within
// one write's bounds.
void Client::collectBuffers() {
  write_buffers_.clear();
  std::size_t bytes = 0;
  std::size_t skip = front_offset_;
  for (const auto& message : outgoing_) {
    if (write_buffers_.size() == kMaxMessagesPerWrite || bytes >= kMaxBytesPerWrite) break;
    write_buffers_.emplace_back(asio::buffer(*message) + skip);
    bytes += message->size() - skip;
    skip = 0;
  }
}

// Copies the queued bytes from the front, whole messages only, while they fit; the bytes copied.
std::size_t Client::joinFront(std::span<char> into) const {
  std::size_t used = 0;
  std::size_t skip = front_offset_;
  for (const auto& message : outgoing_) {
    const std::size_t size = message->size() - skip;
    if (size > into.size() - used) break;
    std::memcpy(into.data() + used, message->data() + skip, size);
    used += size;
    skip = 0;
  }
  return used;
}

// Forgets the first n queued bytes, which the socket has taken.
void Client::consume(std::size_t n) {
  while (n > 0 && !outgoing_.empty()) {
    const std::size_t size = outgoing_.front()->size();
    const std::size_t left = size - front_offset_;
    if (n < left) {
      front_offset_ += n;
      return;
    }
    n -= left;
    front_offset_ = 0;
    outgoing_bytes_ -= size;
    outgoing_.pop_front();
  }
}

// Hands the kernel what it takes now, without waiting. Only while no write is under way, which
// owns the front of the queue.
void Client::flushNow() {
  if (closed_ || writing_ || broken_ || !delivering_) return;
  boost::system::error_code ec;
  std::array<char, kJoinBytes> joined;
  while (!ec && !outgoing_.empty()) {
    if (const std::size_t used = joinFront(joined)) {
      consume(socket_.write_some(asio::buffer(joined.data(), used), ec));
    } else {  // the first message alone does not fit
      collectBuffers();
      consume(socket_.write_some(write_buffers_, ec));
    }
  }
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) writeFailed();
}

// The connection cannot take bytes any more: forget what is queued and leave, from a handler of
// its own (this may run while the server walks its clients).
void Client::writeFailed() {
  if (broken_) return;
  broken_ = true;
  if (!writing_) {
    outgoing_.clear();
    outgoing_bytes_ = 0;
    front_offset_ = 0;
  }
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->host_.leave(self); });
}

// Writes what the kernel takes at once; only the rest waits for the socket in an async_write, so
// a client that keeps up never has a write under way and its queue stays short.
void Client::writeNext() {
  flushNow();
  if (closed_ || writing_ || broken_ || !delivering_ || outgoing_.empty()) return;
  collectBuffers();
  writing_ = true;
  // The messages being written stay at the front of outgoing_ (close() keeps the queue) until the
  // write completes, so their bytes outlive the operation.
  asio::async_write(socket_, write_buffers_,
                    [self = shared_from_this()](const boost::system::error_code& ec, std::size_t n) {
                      self->writing_ = false;
                      self->consume(n);
                      if (ec) {
                        if (ec != asio::error::operation_aborted) self->writeFailed();
                        return;
                      }
                      self->writeNext();
                    });
}

void Client::close() {
  if (closed_) return;
  closed_ = true;
  if (!writing_) {  // an unfinished write still points into the front of the queue
    outgoing_.clear();
    outgoing_bytes_ = 0;
  }
  pending_.clear();
  grace_.reset();
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace bridge::network
